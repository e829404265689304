// The video editor's time and timeline geometry: mappings between source and output time with
// gaps, the time text, the editing space, zoom, ruler steps, snapping and the stored height.
import { describe, expect, it } from "vitest";
import {
  anchoredScroll,
  builtStretch,
  defaultHeight,
  draggedHeight,
  heightKey,
  maxZoomOf,
  minorStep,
  pointerToTime,
  positionToZoom,
  snap,
  snapThreshold,
  storedHeight,
  storeHeight,
  tickStep,
  ticksBetween,
  zoomText,
  zoomToPosition,
} from "../src/videoEditor/timeline";
import {
  editingSpace,
  formatTime,
  gapsOf,
  lastPlayable,
  outputToSource,
  outputToSourceEnd,
  sourceToOutput,
  totalOf,
  visiblePieces,
} from "../src/videoEditor/time";

// kept 1000–2000 and 3000–5000 of a 6000 ms video: gaps before, between and after
const kept = [
  { start: 1000, end: 2000 },
  { start: 3000, end: 5000 },
];

describe("source and output time", () => {
  it.each([
    [0, 0], // in the leading gap: where the first range begins
    [1000, 0],
    [1500, 500],
    [2000, 1000], // the gap's start is the next range's start
    [2500, 1000],
    [3000, 1000],
    [4999, 2999],
    [5000, 3000],
    [6000, 3000],
  ])("source %i → output %i", (source, output) => {
    expect(sourceToOutput(kept, source)).toBe(output);
  });

  it.each([
    // output, start edge, end edge
    [-5, 1000, 1000],
    [0, 1000, 1000],
    [500, 1500, 1500],
    [1000, 3000, 2000], // the boundary: later range for a start, earlier for an end
    [2999, 4999, 4999],
    [3000, 5000, 5000],
    [9000, 5000, 5000],
  ])("output %i → source %i (start edge), %i (end edge)", (output, start, end) => {
    expect(outputToSource(kept, output)).toBe(start);
    expect(outputToSourceEnd(kept, output)).toBe(end);
  });

  it("gives the total, the last playable position, gaps and the visible pieces of a span", () => {
    expect(totalOf(kept)).toBe(3000);
    expect(lastPlayable(kept)).toBe(4999);
    expect(lastPlayable([{ start: 400, end: 400 }])).toBe(400);
    expect(gapsOf(kept, 6000)).toEqual([
      { start: 0, end: 1000, at: 0 },
      { start: 2000, end: 3000, at: 1000 },
      { start: 5000, end: 6000, at: 3000 },
    ]);
    // a span across the middle gap plays as one piece; one inside a gap plays nowhere
    expect(visiblePieces(kept, { start: 1500, end: 3500 })).toEqual([{ start: 500, end: 1500 }]);
    expect(visiblePieces(kept, { start: 2100, end: 2900 })).toEqual([]);
  });
});

describe("time text", () => {
  it.each([
    [65_300, "1:05.3"],
    [65_399, "1:05.3"], // tenths are cut, not rounded
    [3_725_300, "1:02:05.3"],
    [-1500, "0:00.0"],
    [Number.NaN, "0:00.0"],
    [0, "0:00.0"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatTime(ms)).toBe(text);
  });

  it("leaves the tenths out for ruler labels", () => {
    expect(formatTime(120_000, false)).toBe("2:00");
  });
});

describe("editing space", () => {
  it.each([
    ["larger than 1280 × 800", 2560, 1600, { width: 1280, height: 800, scale: 2 }],
    ["wide, held by its width", 3840, 1080, { width: 1280, height: 360, scale: 3 }],
    ["smaller", 1000, 500, { width: 1000, height: 500, scale: 1 }],
  ])("%s", (_, width, height, space) => {
    expect(editingSpace({ width, height })).toEqual(space);
  });
});

describe("zoom", () => {
  it("lets one second span 400 px at most; a short video cannot zoom", () => {
    expect(maxZoomOf(60_000, 800)).toBe(30);
    expect(maxZoomOf(2000, 800)).toBe(1);
    expect(maxZoomOf(60_000, 0)).toBe(1);
    expect(zoomToPosition(1, 1)).toBe(0); // the page disables the slider when the maximum is 1
  });

  it("maps zoom to the slider position and back", () => {
    for (const zoom of [1, 2.5, 30]) expect(positionToZoom(zoomToPosition(zoom, 30), 30)).toBeCloseTo(zoom, 9);
    expect(zoomToPosition(30, 30)).toBe(1);
    expect(positionToZoom(2, 30)).toBe(30);
    expect(positionToZoom(-1, 30)).toBe(1);
  });

  it.each([
    [1, "Fit"],
    [1.005, "Fit"],
    [1.006, "1.0×"],
    [2.46, "2.5×"],
    [9.94, "9.9×"],
    [10, "10×"],
    [12.6, "13×"],
  ])("zoom %d reads %s", (zoom, text) => {
    expect(zoomText(zoom)).toBe(text);
  });

  it("keeps the time under the anchor in place", () => {
    // the time at viewport x 300 with no scroll at zoom 1 sits at 300 again at zoom 2
    const scroll = anchoredScroll({ zoom: 1, scroll: 0 }, 2, 300, 800);
    expect(scroll).toBe(300);
    // never before the start or past the end
    expect(anchoredScroll({ zoom: 2, scroll: 0 }, 1, 0, 800)).toBe(0);
  });
});

describe("ruler", () => {
  it.each([
    ["the first step of 72 px", 60_000, 800, 10_000], // 800/60000 px per ms: 5 s = 66 px, 10 s = 133 px
    ["a short video", 2000, 800, 200],
    ["none long enough", 10_000_000, 800, 300_000],
    ["nothing laid out", 0, 800, 300_000],
    ["no width", 60_000, 0, 300_000],
  ])("%s", (_, total, width, step) => {
    expect(tickStep(total, width)).toBe(step);
  });

  it.each([
    ["fifths of 10 px", 10_000, 60_000, 800, 2000],
    ["halves when fifths are too small", 1000, 60_000, 2000, 500], // 1 s = 33 px: 200 ms = 6.7 px, 500 ms = 16.7 px
    ["none", 1000, 60_000, 1000, null],
  ])("minor step: %s", (_, step, total, width, minor) => {
    expect(minorStep(step, total, width)).toBe(minor);
  });

  it("builds ticks near the view only, marking the major ones", () => {
    const ticks = ticksBetween(500, 1000, 4000, 400, 0, 200);
    expect(ticks.map((t) => [t.ms, t.major])).toEqual([
      [0, true],
      [500, false],
      [1000, true],
      [1500, false],
      [2000, true],
    ]);
    expect(builtStretch(450, 800)).toEqual({ from: 240, to: 1760 });
    expect(builtStretch(799, 800)).toEqual(builtStretch(450, 800));
  });
});

describe("pointer and snapping", () => {
  it.each([
    [100, 0],
    [400, 30_000],
    [50, 0],
    [700, 60_000],
  ])("pointer x %i over a timeline from 100 to 700 → %i ms", (x, time) => {
    expect(pointerToTime(x, 100, 600, 60_000)).toBe(time);
  });

  it("snaps to the nearest target within 8 px, the first on a tie, nothing while Ctrl is held", () => {
    const threshold = snapThreshold(60_000, 600); // 8 px = 800 ms
    expect(threshold).toBe(800);
    expect(snap(10_500, [0, 11_200, 10_000], threshold, false)).toEqual({ time: 10_000, target: 10_000 });
    expect(snap(10_500, [9_800, 11_200], threshold, false).time).toBe(9_800);
    expect(snap(10_500, [9_600, 20_000], threshold, false)).toEqual({ time: 10_500, target: null });
    expect(snap(10_500, [11_200], threshold, true)).toEqual({ time: 10_500, target: null });
  });
});

describe("timeline height", () => {
  const store = (value: string | null, throws = false) => {
    const written: string[] = [];
    return {
      written,
      getItem: (key: string) => {
        if (throws) throw new Error("denied");
        return key === heightKey ? value : null;
      },
      setItem: (_: string, v: string) => {
        if (throws) throw new Error("denied");
        written.push(v);
      },
    };
  };

  it.each([
    ["nothing stored, a tall window", null, 1000, 196],
    ["nothing stored, a 600 px window", null, 600, 180],
    ["a stored value", "240", 1000, 240],
    ["held at the upper bound", "400", 600, 260],
    ["held at the lower bound", "20", 1000, 156],
    ["a window too short for the upper bound", "300", 450, 156],
    ["zero", "0", 600, 180],
    ["text", "tall", 600, 180],
    ["empty", "", 600, 180],
    ["rounded", "200.6", 1000, 201],
  ])("%s", (_, stored, inner, height) => {
    expect(storedHeight(store(stored), inner)).toBe(height);
  });

  it("ignores a storage that refuses and stores the height as text", () => {
    expect(storedHeight(store("240", true), 1000)).toBe(defaultHeight(1000));
    expect(() => storeHeight(store(null, true), 200)).not.toThrow();
    const s = store(null);
    storeHeight(s, 210);
    expect(s.written).toEqual(["210"]);
  });

  it("grows when the divider is dragged up, within the bounds", () => {
    expect(draggedHeight(196, 500, 450, 1000)).toBe(246);
    expect(draggedHeight(196, 500, 900, 1000)).toBe(156);
  });
});
