// Where a flyout panel goes: beside or below its anchor, flipped at the window's edge, clamped
// with the upper bound last, and moved off marked obstacles.
import { describe, expect, it } from "vitest";
import { avoidObstacles, flyoutStyle, placeFlyout, type Box, type FlyoutSide } from "../src/kit/flyout";

const view = { width: 1000, height: 600 };
const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });

describe("placeFlyout", () => {
  const cases: Array<
    [string, FlyoutSide, Box, { width: number; height: number }, Box[], { flipped: boolean; along: number }]
  > = [
    [
      "beside, centred on the anchor",
      "beside",
      box(100, 200, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 166 },
    ],
    [
      "beside, flipped at the right edge",
      "beside",
      box(800, 200, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: true, along: 166 },
    ],
    [
      "beside, exactly fitting is not flipped",
      "beside",
      box(746, 200, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 166 },
    ],
    [
      "beside, clamped to the top margin",
      "beside",
      box(100, 0, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 8 },
    ],
    [
      "beside, clamped to the bottom margin",
      "beside",
      box(100, 580, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 492 },
    ],
    [
      "beside, taller than the window ends at the bottom margin",
      "beside",
      box(100, 10, 32, 32),
      { width: 200, height: 700 },
      [],
      { flipped: false, along: -108 },
    ],
    [
      "beside, moved above an obstacle",
      "beside",
      box(100, 300, 32, 32),
      { width: 200, height: 100 },
      [box(120, 320, 400, 40)],
      { flipped: false, along: 212 },
    ],
    [
      "beside, moved below an obstacle without room above",
      "beside",
      box(100, 60, 32, 32),
      { width: 200, height: 100 },
      [box(120, 60, 400, 40)],
      { flipped: false, along: 108 },
    ],
    [
      "beside, overlapping when neither side has room",
      "beside",
      box(100, 250, 32, 32),
      { width: 200, height: 500 },
      [box(120, 200, 400, 40)],
      { flipped: false, along: 16 },
    ],
    [
      "beside, touching edges are no overlap",
      "beside",
      box(100, 300, 32, 32),
      { width: 200, height: 100 },
      [box(120, 366, 400, 40)],
      { flipped: false, along: 266 },
    ],
    [
      "below, centred under the anchor",
      "below",
      box(400, 100, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 316 },
    ],
    [
      "below, flipped at the bottom edge",
      "below",
      box(400, 500, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: true, along: 316 },
    ],
    [
      "below, clamped to the left margin",
      "below",
      box(0, 100, 32, 32),
      { width: 200, height: 100 },
      [],
      { flipped: false, along: 8 },
    ],
    [
      "below, wider than the window ends at the right margin",
      "below",
      box(400, 100, 32, 32),
      { width: 1200, height: 100 },
      [],
      { flipped: false, along: -208 },
    ],
  ];
  it.each(cases)("%s", (_name, side, anchor, panel, obstacles, expected) => {
    expect(placeFlyout(side, anchor, panel, view, obstacles)).toEqual(expected);
  });

  it("tries the next obstacle when the first leaves no room, in document order", () => {
    const tall = box(150, 250, 200, 340);
    expect(avoidObstacles(tall, [box(100, 240, 400, 20), box(100, 500, 400, 20)], 600)).toBe(152);
    expect(avoidObstacles(tall, [box(100, 240, 400, 20)], 600)).toBe(250);
    expect(avoidObstacles(box(150, 300, 200, 100), [box(100, 350, 400, 20), box(100, 320, 400, 20)], 600)).toBe(242);
  });

  it("styles the panel from the anchor's edge, translated and grown from the flipped side", () => {
    const anchor = box(100, 200, 32, 32);
    expect(flyoutStyle("beside", anchor, { flipped: false, along: 150 })).toEqual({
      position: "fixed",
      left: 146,
      top: 150,
      transformOrigin: "left center",
    });
    expect(flyoutStyle("beside", anchor, { flipped: true, along: 150 })).toEqual({
      position: "fixed",
      left: 86,
      top: 150,
      transform: "translateX(-100%)",
      transformOrigin: "right center",
    });
    expect(flyoutStyle("below", anchor, { flipped: true, along: 40 })).toEqual({
      position: "fixed",
      left: 40,
      top: 186,
      transform: "translateY(-100%)",
      transformOrigin: "center bottom",
    });
  });
});
