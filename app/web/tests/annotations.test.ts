// The annotation toolkit's editing, geometry and colour conversions, with a fixed text measure.
import { describe, expect, it } from "vitest";
import type { Rect } from "../src/ipc/bindings";
import {
  type Annotation,
  type AnnotationAction,
  type AnnotationEditorState,
  annotationAtPoint,
  annotationBounds,
  annotationReducer,
  arrowGeometry,
  canRedo,
  canUndo,
  contrastColor,
  hexToHsv,
  hsvOfTyped,
  hsvToHex,
  initialEditorState,
  nextIdAfter,
  parseHexInput,
  pixelArea,
  settledAnnotations,
  visibleAnnotations,
} from "../src/keyLetter/keyLetter";
import { keyLetter } from "../src/keyLetter/tools";
import { pixelateArea } from "../src/keyLetter/render";
import { PointerGesture } from "../src/keyLetter/components";

const measure = (text: string, size: number) => text.length * size * 0.6;
const clip: Rect = { x: 0, y: 0, width: 400, height: 300 };

function run(
  actions: AnnotationAction[],
  start = initialEditorState(),
  area: Rect | undefined = clip,
): AnnotationEditorState {
  return actions.reduce((state, action) => annotationReducer(state, action, measure, area), start);
}

const tool = (t: AnnotationEditorState["tool"]): AnnotationAction => ({ type: "setTool", tool: t });
const down = (x: number, y: number): AnnotationAction => ({ type: "pointerDown", point: { x, y } });
const move = (x: number, y: number, constrain = false): AnnotationAction => ({
  type: "pointerMove",
  point: { x, y },
  constrain,
});
const up: AnnotationAction = { type: "pointerUp" };
const drag = (x0: number, y0: number, x1: number, y1: number, constrain = false) => [
  down(x0, y0),
  move(x1, y1, constrain),
  up,
];
const list = (s: AnnotationEditorState) => s.history.present;

describe("editing", () => {
  it("keeps an arrow from 6 points on, not shorter", () => {
    expect(list(run([tool("arrow"), ...drag(100, 100, 105, 100)]))).toEqual([]);
    const kept = list(run([tool("arrow"), ...drag(100, 100, 106, 100)]));
    expect(kept).toEqual([
      {
        kind: "arrow",
        id: "a1",
        color: "#FF3B30",
        size: "m",
        from: { x: 100, y: 100 },
        to: { x: 106, y: 100 },
        head: "filled",
      },
    ]);
    expect(Object.keys(kept[0]!)).toEqual(["kind", "id", "color", "size", "from", "to", "head"]);
  });

  it("numbers steps after the largest and renumbers after a delete", () => {
    const steps = (s: AnnotationEditorState) => list(s).map((a) => (a.kind === "step" ? a.number : 0));
    let s = run([tool("step"), ...drag(50, 50, 50, 50), ...drag(100, 50, 100, 50), ...drag(150, 50, 150, 50)]);
    s = {
      ...s,
      history: {
        ...s.history,
        present: list(s).map((a, i) => (i === 2 && a.kind === "step" ? { ...a, number: 5 } : a)),
      },
    };
    s = run([...drag(200, 50, 200, 50)], s);
    expect(steps(s)).toEqual([1, 2, 5, 6]);
    s = run([{ type: "deleteAt", point: { x: 100, y: 50 } }], s);
    expect(steps(s)).toEqual([1, 2, 3]);
  });

  it("undoes 100 steps of 101 changes, and redoes them", () => {
    let s = run([tool("step")]);
    for (let i = 0; i < 101; i += 1) s = run(drag(10 + i, 10, 10 + i, 10), s);
    let undone = 0;
    while (canUndo(s)) {
      s = run([{ type: "undo" }], s);
      undone += 1;
    }
    expect(undone).toBe(100);
    expect(list(s)).toHaveLength(1);
    s = run([{ type: "redo" }, { type: "redo" }], s);
    expect(list(s)).toHaveLength(3);
    expect(canRedo(s)).toBe(true);
  });

  it("commits a typed text as one step, selected, and drops a blank one", () => {
    let s = run([tool("text"), down(100, 100), { type: "typeText", text: "H" }, { type: "typeText", text: "Hi" }]);
    expect(canUndo(s)).toBe(true);
    expect(visibleAnnotations(s)).toEqual([]);
    s = run([{ type: "commitText" }], s);
    expect(list(s)).toHaveLength(1);
    expect(Object.keys(list(s)[0]!)).toEqual(["kind", "id", "at", "text", "color", "size"]);
    expect(s.selectedId).toBe(list(s)[0]!.id);
    expect(s.history.past).toHaveLength(1);
    // the click falls in the middle of the first line
    expect(list(s)[0]).toMatchObject({ at: { x: 100, y: 100 - (20 * 1.25) / 2 } });
    // emptied to spaces: removed
    s = run(
      [{ type: "editTextAt", point: { x: 105, y: 100 } }, { type: "typeText", text: "   " }, { type: "commitText" }],
      s,
    );
    expect(list(s)).toEqual([]);
    expect(s.selectedId).toBeNull();
    // a new blank text is not stored at all
    const blank = run([down(50, 50), { type: "typeText", text: "  " }, { type: "commitText" }], s);
    expect(blank.history).toBe(s.history);
  });

  it("restores an edited text on Escape and keeps it selected; a press elsewhere commits", () => {
    let s = run([tool("text"), down(100, 100), { type: "typeText", text: "Hi" }, { type: "commitText" }]);
    const stored = list(s);
    s = run(
      [
        { type: "editTextAt", point: { x: 105, y: 100 } },
        { type: "typeText", text: "Changed" },
        { type: "cancelText" },
      ],
      s,
    );
    expect(list(s)).toBe(stored);
    expect(s.selectedId).toBe(stored[0]!.id);
    s = run(
      [
        { type: "editTextAt", point: { x: 105, y: 100 } },
        { type: "typeText", text: "Two" },
        tool("select"),
        down(390, 290),
      ],
      s,
    );
    expect(list(s)[0]).toMatchObject({ text: "Two" });
    expect(s.text).toBeNull();
    expect(s.selectedId).toBeNull();
  });

  it("pushes a text back inside the clip as it grows", () => {
    const s = run([tool("text"), down(380, 100), { type: "typeText", text: "Long text" }]);
    expect(s.text!.at.x).toBe(400 - 9 * 20 * 0.6);
    expect(s.text!.anchor.x).toBe(380);
  });

  it("recolours a selected mark in one step; without a selection only the style; never a pixelated area", () => {
    let s = run([tool("shape"), ...drag(10, 10, 60, 60), tool("select"), down(10, 30), up]);
    expect(s.selectedId).toBe("a1");
    s = run([{ type: "setStyle", style: { color: "#0A84FF" } }], s);
    expect(list(s)[0]).toMatchObject({ color: "#0A84FF" });
    expect(s.history.past).toHaveLength(2);
    const plain = run([{ type: "deselect" }, { type: "setStyle", style: { color: "#34C759" } }], s);
    expect(plain.history).toBe(s.history);
    expect(plain.style.color).toBe("#34C759");
    let p = run([tool("pixelate"), ...drag(100, 100, 150, 150), tool("select"), down(125, 125), up]);
    expect(p.selectedId).toBe("a1");
    const before = p.history;
    p = run([{ type: "setStyle", style: { color: "#0A84FF" } }], p);
    expect(p.history).toBe(before);
  });

  it("keeps a Shift rectangle square at a clip corner and snaps a Shift arrow to 45 degrees", () => {
    const square = list(run([tool("shape"), ...drag(380, 280, 460, 330, true)]))[0] as Annotation & { kind: "rect" };
    expect(square.rect.width).toBeCloseTo(square.rect.height);
    expect(square.rect.x + square.rect.width).toBeLessThanOrEqual(398);
    const arrow = list(run([tool("arrow"), ...drag(100, 100, 150, 140, true)]))[0] as Annotation & { kind: "arrow" };
    expect(arrow.to.x - 100).toBeCloseTo(arrow.to.y - 100);
  });

  it("keeps a moved mark with its stroke inside the clip, and drops a cancelled move", () => {
    let s = run([tool("shape"), ...drag(10, 10, 60, 60), tool("select"), down(10, 30), move(-100, -100), up]);
    expect(list(s)[0]).toMatchObject({ rect: { x: 2, y: 2 } });
    s = run([down(2, 30), move(200, 200), { type: "pointerCancel" }], s);
    expect(list(s)[0]).toMatchObject({ rect: { x: 2, y: 2 } });
  });

  it("keeps the selection on a matching tool and drops it on another", () => {
    const s = run([tool("shape"), ...drag(10, 10, 60, 60), tool("select"), down(10, 30), up]);
    expect(run([tool("shape")], s).selectedId).toBe("a1");
    expect(run([tool("arrow")], s).selectedId).toBeNull();
  });

  it("discards a pen click and a press outside the clip", () => {
    expect(list(run([tool("pen"), ...drag(50, 50, 50.5, 50)]))).toEqual([]);
    expect(run([tool("pen"), down(500, 50)]).gesture.kind).toBe("none");
    const s = run([tool("step"), ...drag(50, 50, 50, 50)]);
    expect(
      run([{ type: "deleteAt", point: { x: 50, y: 50 } }], s, { x: 100, y: 100, width: 10, height: 10 }).history,
    ).toBe(s.history);
  });

  it("settles a running drawing and a text draft for export", () => {
    const s = run([tool("shape"), down(10, 10), move(50, 50)]);
    expect(settledAnnotations(s)).toHaveLength(1);
    const t = run([tool("text"), down(100, 100), { type: "typeText", text: "x" }]);
    expect(settledAnnotations(t)).toMatchObject([{ kind: "text", text: "x" }]);
  });

  it("continues ids after the largest counted one", () => {
    expect(
      nextIdAfter([
        { kind: "pixelate", id: "a7", rect: clip },
        { kind: "pixelate", id: "note", rect: clip },
      ]),
    ).toBe(8);
    expect(nextIdAfter([{ kind: "pixelate", id: "a1234567890", rect: clip }])).toBe(1);
    expect(nextIdAfter([])).toBe(1);
  });
});

describe("hit testing", () => {
  const rect = (x: number, y: number, w: number, h: number, size: "m" | "xs" = "m"): Annotation => ({
    kind: "rect",
    id: "r",
    color: "#FF3B30",
    size,
    rect: { x, y, width: w, height: h },
  });
  const ellipse: Annotation = {
    kind: "ellipse",
    id: "e",
    color: "#FF3B30",
    size: "m",
    rect: { x: 0, y: 0, width: 100, height: 50 },
  };
  const tinyEllipse: Annotation = {
    kind: "ellipse",
    id: "e",
    color: "#FF3B30",
    size: "m",
    rect: { x: 0, y: 0, width: 8, height: 8 },
  };
  const arrow: Annotation = {
    kind: "arrow",
    id: "ar",
    color: "#FF3B30",
    size: "m",
    from: { x: 0, y: 0 },
    to: { x: 100, y: 0 },
    head: "filled",
  };
  const hl: Annotation = {
    kind: "highlighter",
    id: "h",
    color: "#FF3B30",
    size: "m",
    points: [
      { x: 0, y: 0 },
      { x: 100, y: 0 },
    ],
  };
  const cases: Array<[string, Annotation, number, number, boolean]> = [
    ["rectangle band", rect(0, 0, 100, 100), 5, 50, true],
    ["rectangle outside band", rect(0, 0, 100, 100), -7, 50, false],
    ["rectangle inside", rect(0, 0, 100, 100), 50, 50, false],
    ["tiny rectangle centre", rect(0, 0, 6, 6), 3, 3, true],
    ["ellipse outline", ellipse, 100, 25, true],
    ["ellipse centre", ellipse, 50, 25, false],
    ["small ellipse centre", tinyEllipse, 4, 4, true],
    ["arrow shaft", arrow, 50, 5, true],
    ["arrow head corner", arrow, 86, 6, true],
    ["arrow beyond head", arrow, 120, 0, false],
    ["highlighter no extra tolerance", hl, 50, 10, true],
    ["highlighter beyond half width", hl, 50, 11, false],
  ];
  it.each(cases)("%s", (_name, a, x, y, expected) => {
    expect(annotationAtPoint([a], { x, y }, measure) !== null).toBe(expected);
  });

  it("finds a rectangle's outline over a pixelated area, else the area", () => {
    const area: Annotation = { kind: "pixelate", id: "p", rect: { x: 0, y: 0, width: 100, height: 100 } };
    const over = rect(20, 20, 60, 60);
    expect(annotationAtPoint([over, area], { x: 20, y: 50 }, measure)?.id).toBe("r");
    expect(annotationAtPoint([over, area], { x: 50, y: 50 }, measure)?.id).toBe("p");
    expect(annotationAtPoint([area, over], { x: 20, y: 50 }, measure)?.id).toBe("r");
  });
});

describe("geometry", () => {
  it("gives a short double arrow heads of half its length", () => {
    const shape = arrowGeometry({ x: 0, y: 0 }, { x: 20, y: 0 }, 4, "double")!;
    expect(shape.heads.map((h) => h.base.x)).toEqual([10, 10]);
    expect(shape.shaft).toEqual([
      { x: 10, y: 0 },
      { x: 10, y: 0 },
    ]);
    expect(arrowGeometry({ x: 1, y: 1 }, { x: 1, y: 1 }, 4, "filled")).toBeNull();
    const open = arrowGeometry({ x: 0, y: 0 }, { x: 100, y: 0 }, 4, "open")!;
    expect(open.shaft[1]).toEqual({ x: 100, y: 0 });
    expect(open.heads[0]!.left).toEqual({ x: 86, y: 6.3 });
  });

  it("bounds a multi-line text by its widest line and a step by its radius", () => {
    expect(
      annotationBounds(
        { kind: "text", id: "t", at: { x: 5, y: 6 }, text: "ab\nabcd", color: "#FF3B30", size: "m" },
        measure,
      ),
    ).toEqual({ x: 5, y: 6, width: 48, height: 50 });
    expect(
      annotationBounds(
        { kind: "step", id: "s", color: "#FF3B30", size: "xl", at: { x: 50, y: 50 }, number: 1 },
        measure,
      ),
    ).toEqual({ x: 28, y: 28, width: 44, height: 44 });
  });

  it.each([
    [
      "exact pixel edges",
      { x: 10, y: 10, width: 5, height: 5 },
      { x: 2, y: 2 },
      { x: 20, y: 20, width: 10, height: 10 },
    ],
    [
      "fractional edges snap outward",
      { x: 10.3, y: 0, width: 5, height: 1 },
      { x: 2, y: 2 },
      { x: 20, y: 0, width: 11, height: 2 },
    ],
    [
      "past the image edge",
      { x: 90, y: 90, width: 50, height: 50 },
      { x: 1, y: 1 },
      { x: 90, y: 90, width: 10, height: 10 },
    ],
    ["outside the image", { x: 150, y: 0, width: 5, height: 5 }, { x: 1, y: 1 }, null],
    [
      "different scales per axis",
      { x: 1, y: 1, width: 2, height: 2 },
      { x: 1.5, y: 2 },
      { x: 1, y: 2, width: 4, height: 4 },
    ],
  ])("pixel area: %s", (_name, r, scale, expected) => {
    expect(pixelArea(r, scale, { width: 100, height: 100 })).toEqual(expected);
  });

  it("pixelates blocks by the rounded mean, narrower at the edges", () => {
    // 3 x 1 image: values 0, 10, 21 in red; blocks of 2 give 5 (rounded 5) and 21
    const data = new Uint8Array([0, 0, 0, 255, 10, 0, 0, 255, 21, 0, 0, 255]);
    expect([...pixelateArea({ width: 3, height: 1, data }, { x: 0, y: 0, width: 3, height: 1 }, 2)]).toEqual([
      5, 0, 0, 255, 5, 0, 0, 255, 21, 0, 0, 255,
    ]);
  });

  it.each([
    ["#FFCC00", "#000000"],
    ["#0A84FF", "#FFFFFF"],
    ["#FFFFFF", "#000000"],
  ])("contrast of %s is %s", (color, expected) => expect(contrastColor(color)).toBe(expected));
});

describe("colours and keys", () => {
  it.each([
    ["ff3b30", "#FF3B30"],
    [" #abc ", "#AABBCC"],
    ["#12345", null],
    ["ggg", null],
  ])("hex input %s", (text, expected) => expect(parseHexInput(text)).toBe(expected));

  it("converts between hex and hue, saturation, brightness both ways", () => {
    for (const hex of ["#FF3B30", "#34C759", "#0A84FF", "#5856D6", "#8E8E93", "#000000", "#FFFFFF"])
      expect(hsvToHex(hexToHsv(hex))).toBe(hex);
    expect(hexToHsv("#00FF00")).toEqual({ h: 120, s: 1, v: 1 });
    expect(hsvOfTyped("#808080", 200).h).toBe(200);
  });

  it.each([
    [{ key: "c", code: "KeyC" }, "C"],
    [{ key: "с", code: "KeyC" }, "C"],
    [{ key: "z", code: "KeyY" }, "Z"],
    [{ key: "Enter", code: "Enter" }, "ENTER"],
  ])("keyLetter %o", (event, expected) => expect(keyLetter(event)).toBe(expected));
});

describe("pointer gesture", () => {
  const event = (
    pointerId: number,
    button: number,
    buttons: number,
    x: number,
    extra: { isPrimary?: boolean; shiftKey?: boolean } = {},
  ) => ({
    pointerId,
    isPrimary: extra.isPrimary ?? true,
    button,
    buttons,
    shiftKey: extra.shiftKey ?? false,
    clientX: x,
    clientY: 0,
    target: null,
  });
  it("takes the primary pointer's main button only, one gesture at a time, and cancels a lost release", () => {
    const sent: AnnotationAction[] = [];
    const gesture = new PointerGesture(
      (a) => sent.push(a),
      (e) => (e.clientX < 0 ? null : { x: e.clientX, y: 0 }),
    );
    expect(gesture.press(event(1, 0, 1, 5, { isPrimary: false }))).toBe(false);
    expect(gesture.press(event(1, 2, 2, 5))).toBe(false);
    expect(gesture.press(event(1, 0, 1, -1))).toBe(false);
    expect(gesture.press(event(1, 0, 1, 5))).toBe(true);
    expect(gesture.press(event(2, 0, 1, 9))).toBe(false);
    gesture.move(event(2, -1, 1, 7));
    gesture.move(event(1, -1, 1, 8, { shiftKey: true }));
    gesture.release(event(1, 0, 0, 10));
    expect(gesture.isDragging()).toBe(false);
    gesture.press(event(3, 0, 1, 1));
    gesture.move(event(3, -1, 0, 2));
    expect(
      sent.map((a) => a.type + ("point" in a ? a.point.x : "") + ("constrain" in a && a.constrain ? "+" : "")),
    ).toEqual(["pointerDown5", "pointerMove8+", "pointerMove10", "pointerUp", "pointerDown1", "pointerCancel"]);
  });
});
