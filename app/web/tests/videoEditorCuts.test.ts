// Editing in time: where a new timed annotation shows and on which row, moving, resizing and
// shifting rows, cuts and restores of kept ranges, mark in/out, and camera-off ranges.
import { describe, expect, it } from "vitest";
import type { Annotation } from "../src/keyLetter/model";
import {
  cameraCoverage,
  deleteRange,
  hideCamera,
  markIn,
  markOut,
  restoreCut,
  selectRange,
  showCamera,
  snapTargets,
  sourcePieces,
  stepTarget,
  trimCameraOff,
} from "../src/videoEditor/cuts";
import {
  addOverlay,
  clipLabel,
  compactLanes,
  newSpan,
  placeOverlay,
  shiftLane,
  trimOverlay,
  visibleAt,
  type TimedOverlay,
} from "../src/videoEditor/overlays";

const arrow = (id: string): Annotation => ({
  kind: "arrow",
  id,
  color: "#FF3B30",
  size: "m",
  from: { x: 0, y: 0 },
  to: { x: 40, y: 40 },
  head: "filled",
});
const timed = (id: string, start: number, end: number, lane: number): TimedOverlay => ({
  annotation: arrow(id),
  span: { start, end },
  lane,
});
const lanes = (overlays: TimedOverlay[]) => Object.fromEntries(overlays.map((o) => [o.annotation.id, o.lane]));

describe("new timed annotations", () => {
  it.each([
    ["at 10 s in 60 s", 10_000, 60_000, { start: 10_000, end: 13_000 }],
    ["at 58.5 s in 60 s", 58_500, 60_000, { start: 57_000, end: 60_000 }],
    ["in a 2-s video", 1500, 2000, { start: 0, end: 2000 }],
    ["past the end", 90_000, 60_000, { start: 57_000, end: 60_000 }],
    ["a fractional playhead", 1234.7, 60_000, { start: 1234, end: 4234 }],
  ])("%s", (_, playhead, duration, span) => {
    expect(newSpan(playhead, duration)).toEqual(span);
  });

  it("takes lane 0 when nothing shows, else the free row above the topmost it overlaps, else pushes rows down", () => {
    expect(addOverlay([timed("a1", 20_000, 23_000, 0)], arrow("a9"), { start: 0, end: 3000 }).at(-1)!.lane).toBe(0);
    // lanes 0 and 1 busy: the new one on 0, the others down to 1 and 2
    const busy = addOverlay([timed("a1", 0, 5000, 0), timed("a2", 0, 5000, 1)], arrow("a9"), {
      start: 1000,
      end: 4000,
    });
    expect(lanes(busy)).toEqual({ a1: 1, a2: 2, a9: 0 });
    // only lane 1 busy then: lane 0 above it is free
    const above = addOverlay([timed("a1", 8000, 9000, 0), timed("a2", 0, 5000, 1)], arrow("a9"), {
      start: 1000,
      end: 4000,
    });
    expect(lanes(above)).toEqual({ a1: 0, a2: 1, a9: 0 });
  });

  it("shows the annotations at the playhead, higher rows drawn last", () => {
    const overlays = [
      timed("a1", 0, 5000, 0),
      timed("a2", 0, 5000, 1),
      timed("a3", 6000, 9000, 0),
      timed("a4", 0, 5000, 1),
    ];
    expect(visibleAt(overlays, 4999, 60_000).map((a) => a.id)).toEqual(["a2", "a4", "a1"]);
    expect(visibleAt(overlays, 5000, 60_000).map((a) => a.id)).toEqual([]);
  });
});

describe("moving, resizing and rows", () => {
  const row = [timed("a1", 0, 3000, 0), timed("a2", 0, 3000, 1), timed("a3", 5000, 8000, 0)];

  it("puts a moved clip on the nearest free row, the one below first, or on a new row", () => {
    // a3 moved to 1000–4000: lane 0 holds a1 then and lane 1 below it a2, so a new row
    expect(lanes(placeOverlay(row, "a3", { start: 1000, end: 4000 }, 0, 60_000)).a3).toBe(2);
    // a1 moved to 5500: lane 0 holds a3 there, so the row below (1) is tried first
    expect(lanes(placeOverlay(row, "a1", { start: 5500, end: 8500 }, 0, 60_000)).a1).toBe(1);
    // dragged far below the last row: a new row just after it
    expect(lanes(placeOverlay(row, "a3", { start: 1000, end: 4000 }, 9, 60_000)).a3).toBe(2);
  });

  it("normalises a moved span to at least 100 ms inside the video", () => {
    const moved = placeOverlay(row, "a3", { start: 59_000.4, end: 62_000.4 }, 0, 60_000);
    expect(moved.find((o) => o.annotation.id === "a3")!.span).toEqual({ start: 57_000, end: 60_000 });
  });

  it("stops a resized edge at the next clip on its row and at 100 ms", () => {
    const span = (list: TimedOverlay[], id: string) => list.find((o) => o.annotation.id === id)!.span;
    expect(span(trimOverlay(row, "a1", "end", 7000, 60_000), "a1")).toEqual({ start: 0, end: 5000 });
    expect(span(trimOverlay(row, "a1", "end", 50, 60_000), "a1")).toEqual({ start: 0, end: 100 });
    expect(span(trimOverlay(row, "a3", "start", 1000.6, 60_000), "a3")).toEqual({ start: 3000, end: 8000 });
    expect(span(trimOverlay(row, "a3", "start", 7990, 60_000), "a3")).toEqual({ start: 7900, end: 8000 });
  });

  it("shifts rows with Alt+↑ ↓", () => {
    expect(shiftLane(row, "a1", -1)).toBe(row);
    // a2 up into lane 0, where a1 shows at the same time: a row of its own above it
    expect(lanes(shiftLane(row, "a2", -1))).toEqual({ a1: 1, a2: 0, a3: 1 });
    // a1 down into lane 1 (a2 there): a row of its own below it
    expect(lanes(shiftLane(row, "a1", 1))).toEqual({ a1: 2, a2: 1, a3: 0 });
    // a3 down into lane 1: free at 5000–8000
    expect(lanes(shiftLane(row, "a3", 1))).toEqual({ a1: 0, a2: 1, a3: 1 });
  });

  it("compacts lanes without gaps and labels clips", () => {
    const spread = [timed("a1", 0, 1000, 2), timed("a2", 0, 1000, 5)];
    expect(lanes(compactLanes(spread))).toEqual({ a1: 0, a2: 1 });
    const compact = [timed("a1", 0, 1000, 0)];
    expect(compactLanes(compact)).toBe(compact);
    expect(clipLabel({ ...arrow("a1"), head: "none" } as Annotation)).toBe("Line");
    expect(clipLabel({ kind: "text", id: "a1", at: { x: 0, y: 0 }, text: "", color: "#FF3B30", size: "m" })).toBe(
      "Text",
    );
    expect(
      clipLabel({ kind: "text", id: "a1", at: { x: 0, y: 0 }, text: "Hi\nthere", color: "#FF3B30", size: "m" }),
    ).toBe("Hi");
  });
});

describe("cuts", () => {
  const whole = [{ start: 0, end: 60_000 }];

  it("removes a trimmed start, and the slivers a cut leaves", () => {
    expect(deleteRange(whole, [], { start: 0, end: 40 }, 0)?.segments).toEqual([{ start: 40, end: 60_000 }]);
    const sliver = deleteRange([{ start: 0, end: 10_000 }], [], { start: 5000, end: 9940 }, 0);
    expect(sliver?.segments).toEqual([{ start: 0, end: 5000 }]);
  });

  it("cuts in source time across an earlier gap and merges nothing that does not touch", () => {
    const kept = [
      { start: 0, end: 10_000 },
      { start: 20_000, end: 30_000 },
    ];
    // output 12 000–14 000 is source 22 000–24 000
    expect(deleteRange(kept, [], { start: 12_000, end: 14_000 }, 0)?.segments).toEqual([
      { start: 0, end: 10_000 },
      { start: 20_000, end: 22_000 },
      { start: 24_000, end: 30_000 },
    ]);
    expect(sourcePieces(kept, { start: 9000, end: 11_000 })).toEqual([
      { start: 9000, end: 10_000 },
      { start: 20_000, end: 21_000 },
    ]);
  });

  it.each([
    ["the whole output", { start: 0, end: 60_000 }],
    ["all but a sliver", { start: 0, end: 59_950 }],
    ["an empty range", { start: 100.2, end: 100.4 }],
  ])("makes no edit for %s", (_, range) => {
    expect(deleteRange(whole, [], range, 0)).toBeNull();
  });

  it("removes annotations the cut hides entirely and keeps those hidden already", () => {
    const kept = [
      { start: 0, end: 10_000 },
      { start: 20_000, end: 60_000 },
    ];
    const overlays = [timed("a1", 2000, 3000, 1), timed("a2", 2500, 6000, 2), timed("a3", 12_000, 15_000, 0)];
    const cut = deleteRange(kept, overlays, { start: 1000, end: 4000 }, 2500)!;
    expect(lanes(cut.overlays)).toEqual({ a2: 1, a3: 0 });
    // the playhead was inside the cut: it goes to where the cut began
    expect(cut.at).toBe(4000);
    expect(deleteRange(kept, overlays, { start: 1000, end: 4000 }, 8000)!.at).toBe(8000);
  });

  it("restores a gap by its number, counting one at the start first", () => {
    const kept = [
      { start: 1000, end: 2000 },
      { start: 3000, end: 5000 },
    ];
    expect(restoreCut(kept, 0, 6000)).toEqual([
      { start: 0, end: 2000 },
      { start: 3000, end: 5000 },
    ]);
    expect(restoreCut(kept, 1, 6000)).toEqual([{ start: 1000, end: 5000 }]);
    expect(restoreCut(kept, 2, 6000)).toEqual([
      { start: 1000, end: 2000 },
      { start: 3000, end: 6000 },
    ]);
    expect(restoreCut(kept, 3, 6000)).toBe(kept);
  });

  it("collects the snap targets of a gesture", () => {
    const kept = [
      { start: 0, end: 10_000 },
      { start: 20_000, end: 30_000 },
    ];
    expect(snapTargets(kept, 30_000, 1234.6, [{ start: 5000, end: 25_000 }])).toEqual([
      0, 20_000, 1235, 10_000, 5000, 15_000,
    ]);
  });
});

describe("selection, marks and stepping", () => {
  it("orders the ends, holds them inside the output and drops an empty selection", () => {
    expect(selectRange(5000, -20, 10_000)).toEqual({ start: 0, end: 5000 });
    expect(selectRange(12_000, 11_000, 10_000)).toBeNull();
  });

  it("marks in to the end and then out at a later playhead", () => {
    const marked = markIn(null, 2000, 10_000);
    expect(marked).toEqual({ start: 2000, end: 10_000 });
    expect(markOut(marked, 6000, 10_000)).toEqual({ start: 2000, end: 6000 });
    expect(markOut(marked, 1000, 10_000)).toEqual({ start: 0, end: 1000 });
    expect(markIn({ start: 0, end: 3000 }, 1000, 10_000)).toEqual({ start: 1000, end: 3000 });
  });

  it("steps from the output position and stops at the ends", () => {
    const kept = [
      { start: 1000, end: 2000 },
      { start: 3000, end: 5000 },
    ];
    expect(stepTarget(kept, 0, -1000 / 30)).toBe(1000);
    expect(stepTarget(kept, 2990, 1000)).toBe(4999);
    // a frame forward across the cut lands just after it
    expect(stepTarget(kept, 990, 1000 / 30)).toBeCloseTo(3000 + 1000 / 30 - 10, 6);
  });
});

describe("camera off", () => {
  const range = (startMs: number, endMs: number) => ({ startMs, endMs });
  const piece = (start: number, end: number) => ({ start, end });

  it.each([
    ["an 80 ms selection adds nothing", [], [piece(1000, 1080)], null],
    [
      "two selections 50 ms apart stay two",
      [range(1000, 2000)],
      [piece(2050, 3000)],
      [range(1000, 2000), range(2050, 3000)],
    ],
    ["touching selections merge", [range(1000, 2000)], [piece(2000, 3000)], [range(1000, 3000)]],
    ["inside an off range changes nothing", [range(1000, 5000)], [piece(2000, 3000)], null],
  ] as const)("hiding: %s", (_, hidden, pieces, expected) => {
    expect(hideCamera([...hidden], [...pieces])).toEqual(expected);
  });

  it("shows the camera in a selection, dropping what shrinks below 100 ms", () => {
    expect(showCamera([range(1000, 5000)], [piece(2000, 3000)])).toEqual([range(1000, 2000), range(3000, 5000)]);
    expect(showCamera([range(1000, 5000)], [piece(1050, 5000)])).toEqual([]);
    expect(showCamera([range(1000, 5000)], [piece(6000, 7000)])).toBeNull();
  });

  it("tells whether a selection is on, off or mixed", () => {
    expect(cameraCoverage([range(1000, 5000)], [piece(2000, 3000)])).toBe("off");
    expect(cameraCoverage([range(1000, 5000)], [piece(6000, 7000)])).toBe("on");
    expect(cameraCoverage([range(1000, 5000)], [piece(4000, 6000)])).toBe("mixed");
  });

  it("holds a dragged edge 1 ms from its neighbour and 100 ms from its other edge", () => {
    const hidden = [range(1000, 2000), range(3000, 4000)];
    expect(trimCameraOff(hidden, 1, "start", 500, 10_000)[1]).toEqual(range(2001, 4000));
    expect(trimCameraOff(hidden, 0, "end", 3500, 10_000)[0]).toEqual(range(1000, 2999));
    expect(trimCameraOff(hidden, 1, "start", 3990.4, 10_000)[1]).toEqual(range(3900, 4000));
    expect(trimCameraOff(hidden, 1, "end", 20_000, 10_000)[1]).toEqual(range(3000, 10_000));
  });
});
