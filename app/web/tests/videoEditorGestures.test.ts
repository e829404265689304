// The timeline gestures' arithmetic: press or select, a trim handle's cut and frame, a dragged
// clip's snapped shift, and scrolling at the edges or after the playhead.
import { describe, expect, it } from "vitest";
import {
  edgeScroll,
  followScroll,
  moveShift,
  pressBecomesSelect,
  shiftedSpan,
  trimPreview,
} from "../src/videoEditor/gestures";

const kept = [
  { start: 0, end: 10_000 },
  { start: 20_000, end: 30_000 },
];

describe("timeline gestures", () => {
  it("turns a press into a selection only past 3 px", () => {
    expect([pressBecomesSelect(3), pressBecomesSelect(-3), pressBecomesSelect(4), pressBecomesSelect(-4)]).toEqual([
      false,
      false,
      true,
      true,
    ]);
  });

  it("previews a trim's cut and the frame that would become the new edge", () => {
    expect(trimPreview(kept, "start", 40, 20_000)).toEqual({ cut: { start: 0, end: 40 }, frame: 40 });
    // the end handle at the cut boundary shows the last frame before the cut
    expect(trimPreview(kept, "end", 10_000, 20_000)).toEqual({ cut: { start: 10_000, end: 20_000 }, frame: 9999 });
  });

  it.each([
    ["snaps the nearer end", { start: 1000, end: 4000 }, 2050, [6000, 3000], 100, false, { shift: 2000, guide: 3000 }],
    [
      "snaps the end when it is nearer",
      { start: 1000, end: 4000 },
      1960,
      [2900, 6000],
      100,
      false,
      { shift: 2000, guide: 6000 },
    ],
    ["nothing while Ctrl is held", { start: 1000, end: 4000 }, 2050, [3000], 100, true, { shift: 2050, guide: null }],
    ["held at the start", { start: 1000, end: 4000 }, -5000, [], 100, false, { shift: -1000, guide: null }],
    ["held at the end", { start: 1000, end: 4000 }, 50_000, [], 100, false, { shift: 16_000, guide: null }],
  ] as const)("moving a clip: %s", (_, piece, shift, targets, threshold, held, expected) => {
    expect(moveShift(piece, shift, [...targets], threshold, held, 20_000)).toEqual(expected);
  });

  it("maps a shifted piece back to source time across a cut", () => {
    expect(shiftedSpan(kept, { start: 1000, end: 4000 }, 8000)).toEqual({ start: 9000, end: 22_000 });
    expect(shiftedSpan(kept, { start: 7000, end: 10_000 }, 0)).toEqual({ start: 7000, end: 10_000 });
  });

  it("scrolls toward an edge by the time since the last frame, and follows the playhead", () => {
    expect(edgeScroll(110, 100, 800, null)).toBeCloseTo(-16);
    expect(edgeScroll(890, 100, 800, 20)).toBeCloseTo(19.2);
    expect(edgeScroll(890, 100, 800, 500)).toBeCloseTo(48);
    expect(edgeScroll(500, 100, 800, 20)).toBe(0);
    expect(followScroll(1500, 0, 1000)).toBe(1400);
    expect(followScroll(500, 0, 1000)).toBe(0);
    expect(followScroll(50, 400, 1000)).toBe(0);
  });
});
