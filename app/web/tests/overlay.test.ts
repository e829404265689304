// The overlay's computing parts as tables: the session fence, the selection machine, pointer
// targets, toolbar placement, the key map, the keys' actions and the export geometry.
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Rect } from "../src/ipc/bindings";
import type { Annotation } from "../src/keyLetter/model";
import { runKeyCommand } from "../src/ipc";
import type { OverlayActions } from "../src/overlay/actions";
import { exportPlan } from "../src/overlay/exportPlan";
import { SessionFence } from "../src/overlay/fence";
import { frameArea } from "../src/overlay/frameArea";
import { type KeyKind, type KeyTarget, overlayKeyCommand } from "../src/overlay/keys";
import { placeToolbar } from "../src/overlay/placement";
import { pointerTarget, type TargetContext } from "../src/overlay/routing";
import {
  handlesOf,
  labelPlacement,
  loupePlacement,
  physicalSize,
  type SelectionAction,
  selectionReducer,
  type SelectionState,
  selectionCursor,
} from "../src/overlay/selection";

describe("session fence", () => {
  it("refuses old sessions and lets an end settle older ids", () => {
    const fence = new SessionFence();
    const steps: Array<[string, number, boolean, number, number | null]> = [
      ["begin", 6, true, 6, 6],
      ["begin", 5, false, 6, 6],
      ["end", 5, false, 6, 6],
      ["begin", 6, false, 6, 6],
      ["end", 6, true, 6, null],
      ["begin", 7, true, 7, 7],
      ["end", 9, true, 9, null],
      ["begin", 8, false, 9, null],
    ];
    for (const [op, id, accepted, latest, current] of steps) {
      expect(op === "begin" ? fence.begin(id) : fence.end(id), `${op} ${id}`).toBe(accepted);
      expect([fence.latest, fence.current]).toEqual([latest, current]);
    }
    expect(fence.isCurrent(9)).toBe(false);
  });
});

describe("selection machine", () => {
  const size = { width: 800, height: 600 };
  const run = (actions: SelectionAction[], start: SelectionState = { kind: "idle" }) =>
    actions.reduce((s, a) => selectionReducer(s, a, size), start);
  const down = (x: number, y: number): SelectionAction => ({ type: "pointerDown", point: { x, y } });
  const move = (x: number, y: number, square = false): SelectionAction => ({
    type: "pointerMove",
    point: { x, y },
    square,
  });
  const up: SelectionAction = { type: "pointerUp" };
  const selected = (rect: Rect): SelectionState => ({ kind: "selected", rect });
  const box = { x: 100, y: 100, width: 200, height: 100 };

  it.each<[string, SelectionAction[], SelectionState, SelectionState]>([
    [
      "a drag selects",
      [down(10, 10), move(110, 60), up],
      { kind: "idle" },
      selected({ x: 10, y: 10, width: 100, height: 50 }),
    ],
    ["a click outside clears", [down(10, 10), move(12, 12), up], selected(box), { kind: "idle" }],
    [
      "a thin drag selects",
      [down(10, 10), move(12, 60), up],
      { kind: "idle" },
      selected({ x: 10, y: 10, width: 2, height: 50 }),
    ],
    ["a click inside keeps it", [down(150, 150), up], selected(box), selected(box)],
    [
      "a drag beyond the display is clipped",
      [down(700, 500), move(900, 700), up],
      { kind: "idle" },
      selected({ x: 700, y: 500, width: 100, height: 100 }),
    ],
    [
      "Shift squares the drag",
      [down(100, 100), move(150, 120, true), up],
      { kind: "idle" },
      selected({ x: 100, y: 100, width: 50, height: 50 }),
    ],
    [
      "Shift squares up and left",
      [down(100, 100), move(100, 60, true), up],
      { kind: "idle" },
      selected({ x: 100, y: 60, width: 40, height: 40 }),
    ],
    [
      "a move stops at the edge whole",
      [down(150, 150), move(-500, 150), up],
      selected(box),
      selected({ x: 0, y: 100, width: 200, height: 100 }),
    ],
    [
      "the left handle past the right edge flips",
      [down(100, 150), move(350, 150), up],
      selected(box),
      selected({ x: 300, y: 100, width: 50, height: 100 }),
    ],
    [
      "a cancelled resize snaps back",
      [down(300, 200), move(500, 500), { type: "pointerCancel" }],
      selected(box),
      selected(box),
    ],
    [
      "a cancelled drawing disappears",
      [down(10, 10), move(200, 200), { type: "pointerCancel" }],
      { kind: "idle" },
      { kind: "idle" },
    ],
    [
      "a nudge is clamped",
      [{ type: "nudge", dx: 10, dy: -1000 }],
      selected(box),
      selected({ x: 110, y: 0, width: 200, height: 100 }),
    ],
    ["a nudge does nothing while idle", [{ type: "nudge", dx: 10, dy: 10 }], { kind: "idle" }, { kind: "idle" }],
    [
      "an empty select gives idle",
      [{ type: "select", rect: { x: 900, y: 0, width: 50, height: 50 } }],
      selected(box),
      { kind: "idle" },
    ],
    ["moves and releases while idle change nothing", [move(5, 5), up], { kind: "idle" }, { kind: "idle" }],
  ])("%s", (_name, actions, start, expected) => {
    expect(run(actions, start)).toEqual(expected);
  });

  it("offers edge handles only from 40 points and picks cursors by handle", () => {
    expect(handlesOf({ x: 0, y: 0, width: 39, height: 40 })).toEqual(["nw", "ne", "e", "se", "sw", "w"]);
    expect(handlesOf({ x: 0, y: 0, width: 40, height: 39 })).toEqual(["nw", "n", "ne", "se", "s", "sw"]);
    const s = selected(box);
    expect(
      [
        [100, 100],
        [200, 100],
        [300, 150],
        [150, 150],
        [50, 50],
      ].map(([x, y]) => selectionCursor(s, { x: x!, y: y! })),
    ).toEqual(["nwse-resize", "ns-resize", "ew-resize", "move", "crosshair"]);
    expect(selectionCursor(s, null)).toBe("crosshair");
  });

  it("measures whole pixels and places labels and the loupe", () => {
    expect(physicalSize({ x: 10.3, y: 0, width: 5, height: 5 }, { x: 2, y: 2 })).toEqual({ width: 11, height: 10 });
    expect(labelPlacement({ x: 2, y: 100, width: 10, height: 10 })).toEqual({ x: 8, y: 66 });
    expect(labelPlacement({ x: 2, y: 20, width: 10, height: 10 })).toEqual({ x: 10, y: 28 });
    expect(loupePlacement({ x: 780, y: 590 }, size)).toEqual({ x: 672, y: 456 });
    expect(loupePlacement({ x: 10, y: 10 }, size)).toEqual({ x: 30, y: 30 });
  });
});

describe("pointer target", () => {
  const base: TargetContext = {
    settled: true,
    hit: "inside",
    tool: "select",
    overAnnotation: false,
    annotationsExist: false,
  };
  it.each<[string, Partial<TargetContext>, string]>([
    ["not settled", { settled: false, tool: "pen" }, "selection"],
    ["on a handle with a tool", { hit: "handle", tool: "pen" }, "selection"],
    ["outside, select, no marks", { hit: "outside" }, "selection"],
    ["outside, select, marks", { hit: "outside", annotationsExist: true }, "none"],
    ["outside, another tool", { hit: "outside", tool: "arrow" }, "none"],
    ["inside over a mark", { overAnnotation: true }, "annotation"],
    ["inside, select, no mark", {}, "selection"],
    ["inside, another tool", { tool: "text" }, "annotation"],
  ])("%s", (_name, context, expected) => expect(pointerTarget({ ...base, ...context })).toBe(expected));
});

describe("toolbar placement", () => {
  const view = { width: 1000, height: 800 };
  const rail = { width: 44, height: 400 };
  const bar = { width: 180, height: 44 };
  const label = { width: 80, height: 26 };
  it.each<[string, Rect, { rail: [number, number]; bar: [number, number] }]>([
    [
      "right of a selection in the middle",
      { x: 200, y: 100, width: 300, height: 300 },
      { rail: [508, 100], bar: [320, 408] },
    ],
    [
      "the bar drops to the rail's bottom when it ends a little lower",
      { x: 200, y: 100, width: 300, height: 340 },
      { rail: [508, 100], bar: [320, 456] },
    ],
    [
      "left of a selection at the right edge",
      { x: 600, y: 100, width: 400, height: 300 },
      { rail: [548, 100], bar: [812, 408] },
    ],
    ["inside a full-screen selection", { x: 0, y: 0, width: 1000, height: 800 }, { rail: [948, 8], bar: [812, 748] }],
  ])("%s", (_name, selection, expected) => {
    const placed = placeToolbar(selection, view, rail, bar, label);
    expect([placed.rail.x, placed.rail.y]).toEqual(expected.rail);
    expect([placed.bar.x, placed.bar.y]).toEqual(expected.bar);
  });

  it("moves the bar off a rail that reaches the bottom of a full-screen selection", () => {
    const placed = placeToolbar(
      { x: 0, y: 0, width: 1000, height: 500 },
      { width: 1000, height: 500 },
      { width: 44, height: 480 },
      bar,
      label,
    );
    expect(placed.rail).toEqual({ x: 948, y: 8 });
    expect(placed.bar).toEqual({ x: 948 - 8 - 180, y: 448 });
    // the label clears both
    expect(placed.label.x + label.width <= placed.bar.x || placed.label.y + label.height <= placed.bar.y).toBe(true);
  });
});

describe("overlay keys", () => {
  const key = (k: string, extra: Partial<KeyboardEvent> = {}) => ({
    key: k,
    code: extra.code ?? (k.length === 1 && /[a-z]/i.test(k) ? `Key${k.toUpperCase()}` : k),
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    isComposing: false,
    keyCode: 0,
    defaultPrevented: false,
    ...extra,
  });
  it.each<[string, ReturnType<typeof key>, KeyKind, KeyTarget, unknown]>([
    ["Escape cancels", key("Escape"), "screenshot", "other", [["closeShare", "cancel"]]],
    ["Enter copies", key("Enter"), "screenshot", "other", [["copyLink", "copy"]]],
    ["Enter starts a recording", key("Enter"), "recording", "other", ["start"]],
    ["Enter on a button is the button's", key("Enter"), "screenshot", "button", null],
    ["Space selects all", key(" "), "recording", "other", ["selectAll"]],
    ["Space on a button is the button's", key(" "), "screenshot", "button", null],
    ["Shift+arrow nudges by 10", key("ArrowLeft", { shiftKey: true }), "screenshot", "other", ["nudge", -10, 0]],
    ["arrow down nudges by 1", key("ArrowDown"), "recording", "other", ["nudge", 0, 1]],
    ["Delete deletes the mark", key("Delete"), "screenshot", "other", ["deleteSelected"]],
    ["Backspace does nothing in a recording", key("Backspace"), "recording", "other", null],
    ["a tool letter sets the tool", key("r"), "screenshot", "other", ["setTool", "shape"]],
    ["tool letters are not recording keys", key("r"), "recording", "other", null],
    ["Ctrl+C copies", key("c", { ctrlKey: true }), "screenshot", "other", [["copyLink", "copy"]]],
    [
      "Ctrl+C on a Cyrillic layout copies",
      key("с", { ctrlKey: true, code: "KeyC" }),
      "screenshot",
      "other",
      [["copyLink", "copy"]],
    ],
    ["Ctrl+S saves", key("s", { ctrlKey: true }), "screenshot", "other", ["save"]],
    ["Ctrl+D shares", key("d", { ctrlKey: true }), "screenshot", "other", ["share"]],
    ["Ctrl+Z undoes", key("z", { ctrlKey: true }), "screenshot", "other", ["undo"]],
    ["Ctrl+Shift+Z redoes", key("Z", { ctrlKey: true, shiftKey: true }), "screenshot", "other", ["redo"]],
    ["Ctrl+C in a recording is nothing", key("c", { ctrlKey: true }), "recording", "other", null],
    ["Alt silences the keys", key("Escape", { altKey: true }), "screenshot", "other", null],
    ["composition is left alone", key("Enter", { isComposing: true }), "screenshot", "other", null],
    ["key code 229 is composition", key("Enter", { keyCode: 229 }), "screenshot", "other", null],
    ["already handled", key("Escape", { defaultPrevented: true }), "screenshot", "other", null],
    ["typing in the text editor is no shortcut", key("v"), "screenshot", "textArea", null],
    ["Ctrl+C in the text editor is the editor's", key("c", { ctrlKey: true }), "screenshot", "textArea", null],
    ["Ctrl+S in the text editor saves", key("s", { ctrlKey: true }), "screenshot", "textArea", ["save"]],
    ["a field keeps its keys", key("Escape"), "screenshot", "field", null],
  ])("%s", (_name, event, kind, target, expected) => {
    expect(overlayKeyCommand(event, kind, target)).toEqual(expected);
  });
});

describe("keys run the registered actions", () => {
  // Each action records its id and arguments; `off` lists the ones that cannot run now.
  const registry = (off: string[], ran: unknown[][]): OverlayActions => {
    const plain = (id: string) => ({ enabled: !off.includes(id), run: () => void ran.push([id]) });
    return {
      cancel: plain("cancel"),
      closeShare: plain("closeShare"),
      copy: plain("copy"),
      copyLink: plain("copyLink"),
      save: plain("save"),
      start: plain("start"),
      undo: plain("undo"),
      nudge: { enabled: !off.includes("nudge"), run: (dx, dy) => void ran.push(["nudge", dx, dy]) },
      setTool: { enabled: !off.includes("setTool"), run: (tool) => void ran.push(["setTool", tool]) },
    };
  };
  it.each<[string, string, string[], unknown[] | null, KeyKind?]>([
    ["Escape with the link shown closes it, not the capture", "Escape", [], ["closeShare"]],
    ["Escape while uploading cancels the capture", "Escape", ["closeShare"], ["cancel"]],
    ["Escape while copying does nothing", "Escape", ["closeShare", "cancel"], null],
    ["Enter with the link shown copies the link", "Enter", [], ["copyLink"]],
    ["Enter copies the area otherwise", "Enter", ["copyLink"], ["copy"]],
    ["Ctrl+S does nothing while Save is disabled", "Control+s", ["save"], null],
    ["Shift+arrow nudges by ten", "Shift+ArrowLeft", [], ["nudge", -10, 0]],
    ["a tool letter picks its tool", "a", [], ["setTool", "arrow"]],
    ["no nudge while the selection is busy", "ArrowUp", ["nudge"], null],
    ["a key with no action in the view runs nothing", "Backspace", [], null],
    ["Ctrl+Z does nothing while Undo is disabled", "Control+z", ["undo"], null],
    ["Enter starts the recording", "Enter", [], ["start"], "recording"],
    ["Enter does nothing while Record is disabled", "Enter", ["start"], null, "recording"],
  ])("%s", (_name, chord, off, expected, kind = "screenshot") => {
    const parts = chord.split("+");
    const key = parts.at(-1)!;
    const event = {
      key,
      code: key.length === 1 ? `Key${key.toUpperCase()}` : key,
      ctrlKey: parts.includes("Control"),
      metaKey: false,
      altKey: false,
      shiftKey: parts.includes("Shift"),
      isComposing: false,
      keyCode: 0,
      defaultPrevented: false,
    };
    const command = overlayKeyCommand(event, kind, "other")!;
    const ran: unknown[][] = [];
    expect(runKeyCommand(registry(off, ran), command)).toBe(expected !== null);
    expect(ran).toEqual(expected === null ? [] : [expected]);
  });
});

describe("export geometry", () => {
  const arrow: Annotation = {
    kind: "arrow",
    id: "a1",
    color: "#FF3B30",
    size: "m",
    from: { x: 110, y: 50 },
    to: { x: 150, y: 60 },
    head: "filled",
  };
  const cases: Array<
    [string, Rect, { x: number; y: number }, { width: number; height: number }, Rect | null, [number, number] | null]
  > = [
    [
      "scale 1",
      { x: 10, y: 20, width: 100, height: 50 },
      { x: 1, y: 1 },
      { width: 800, height: 600 },
      { x: 10, y: 20, width: 100, height: 50 },
      [100, 50],
    ],
    [
      "scale 2, fractional start",
      { x: 10.3, y: 20, width: 5, height: 5 },
      { x: 2, y: 2 },
      { width: 1600, height: 1200 },
      { x: 20, y: 40, width: 11, height: 10 },
      [5.5, 5],
    ],
    [
      "exact pixel edges at 1.5",
      { x: 2, y: 2, width: 4, height: 2 },
      { x: 1.5, y: 1.5 },
      { width: 1200, height: 900 },
      { x: 3, y: 3, width: 6, height: 3 },
      [4, 2],
    ],
    [
      "x and y scales differ",
      { x: 1, y: 1, width: 3, height: 3 },
      { x: 2, y: 1.25 },
      { width: 1600, height: 750 },
      { x: 2, y: 1, width: 6, height: 4 },
      [3, 3.2],
    ],
    [
      "past the frame's edge",
      { x: 780, y: 580, width: 50, height: 50 },
      { x: 1, y: 1 },
      { width: 800, height: 600 },
      { x: 780, y: 580, width: 20, height: 20 },
      [20, 20],
    ],
    ["empty area", { x: 900, y: 0, width: 10, height: 10 }, { x: 1, y: 1 }, { width: 800, height: 600 }, null, null],
  ];
  it.each(cases)("%s", (_name, selection, scale, frame, area, logical) => {
    const plan = exportPlan(selection, scale, frame, []);
    if (area === null) {
      expect(plan).toBeNull();
      return;
    }
    expect(plan!.metadata.sourceArea).toEqual(area);
    expect([plan!.metadata.logicalWidth, plan!.metadata.logicalHeight]).toEqual(logical);
    expect(Object.keys(plan!.metadata)).toEqual(["sourceArea", "logicalWidth", "logicalHeight", "edit"]);
  });

  it("moves the edit document to the area's corner", () => {
    const plan = exportPlan(
      { x: 10.3, y: 20, width: 200, height: 100 },
      { x: 2, y: 2 },
      { width: 1600, height: 1200 },
      [arrow],
    )!;
    const edit = plan.metadata.edit as { annotations: object[] };
    expect(edit).toEqual({ version: 1, annotations: [{ ...arrow, from: { x: 100, y: 30 }, to: { x: 140, y: 40 } }] });
    expect(Object.keys(edit.annotations[0])).toEqual(["kind", "id", "color", "size", "from", "to", "head"]);
  });

  it.each([
    ["the whole frame", { x: 0, y: 0, width: 4, height: 3 }],
    ["an inner block", { x: 1, y: 1, width: 2, height: 2 }],
    ["one full row", { x: 0, y: 2, width: 4, height: 1 }],
    ["the last pixel", { x: 3, y: 2, width: 1, height: 1 }],
  ] as Array<[string, Rect]>)("reads %s from the frame's bytes", (_name, area) => {
    // every pixel says where it is: red its column, green its row
    const frame = { width: 4, height: 3, data: new Uint8Array(4 * 3 * 4) };
    for (let y = 0; y < 3; y += 1) for (let x = 0; x < 4; x += 1) frame.data.set([x, y, 7, 255], (y * 4 + x) * 4);
    const expected: number[] = [];
    for (let y = area.y; y < area.y + area.height; y += 1)
      for (let x = area.x; x < area.x + area.width; x += 1) expected.push(x, y, 7, 255);
    expect([...frameArea(frame, area)]).toEqual(expected);
  });

  // The core's reader checks the same metadata (app/tests/overlay_export_test.cpp).
  it("matches the metadata fixture the core reads", () => {
    const fixture = resolve(__dirname, "../../tests/fixtures/overlay_export_metadata.jsonl");
    const lines = cases
      .map(([, selection, scale, frame]) => exportPlan(selection, scale, frame, [arrow]))
      .filter((plan) => plan !== null)
      .map((plan) => JSON.stringify(plan.metadata));
    const text = `${lines.join("\n")}\n`;
    if (process.env.PIMO_UPDATE_FIXTURES) writeFileSync(fixture, text);
    expect(readFileSync(fixture, "utf8")).toBe(text);
  });
});
