// @vitest-environment jsdom
// The video editor's keyboard as the page listens to it: the stage's actions take a key before
// anything on the page sees it, the editor's take what reaches the window, and a modal, a field or
// a key already taken leaves each registry out in its own way.
import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type StageActions, useVideoEditorKeys, type VideoActions } from "../src/videoEditor/actions";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Setup {
  // the actions of either registry that can run now
  enabled: string[];
  cameraSelected?: boolean;
  hasCamera?: boolean;
  reverting?: boolean;
  modal?: boolean;
  // the element the key comes from
  from?: "button" | "field";
  // what a handler on that element does with the key
  onTarget?: "preventDefault" | "stopPropagation";
  // a listener on the window that sees the key first and marks it taken
  takenFirst?: boolean;
}

interface Outcome {
  ran: string[];
  prevented: boolean;
  // the element's own handler got the key
  targetSaw: boolean;
}

const ran: string[] = [];
const stageIds = ["setTool", "shiftLane", "showCameraOff", "deleteOverlay", "deselectOverlay", "toggleCamera"];
const cameraIds = ["releaseCamera", "hideCamera", "moveCamera"];
const editorIds = ["save", "undo", "redo", "export", "togglePlay", "step", "toStart", "toEnd", "cut", "clearSelection"];
const registry = <T>(ids: string[], enabled: string[]) =>
  Object.fromEntries(ids.map((id) => [id, { enabled: enabled.includes(id), run: () => void ran.push(id) }])) as T;

function Keys({ setup }: { setup: Setup }) {
  useVideoEditorKeys({
    actions: registry<VideoActions>(editorIds, setup.enabled),
    stage: registry<StageActions>([...stageIds, ...cameraIds], setup.enabled),
    cameraSelected: setup.cameraSelected ?? false,
    hasCamera: setup.hasCamera ?? false,
    reverting: setup.reverting ?? false,
  });
  return null;
}

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  ran.length = 0;
  host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.replaceChildren();
});

function press(setup: Setup, key: string, mods: KeyboardEventInit = {}): Outcome {
  act(() => root.render(createElement(Keys, { setup })));
  if (setup.modal) document.body.appendChild(document.createElement("div")).setAttribute("data-editor-modal", "");
  const target = document.body.appendChild(document.createElement(setup.from === "field" ? "input" : "button"));
  let targetSaw = false;
  target.addEventListener("keydown", (e) => {
    targetSaw = true;
    if (setup.onTarget === "preventDefault") e.preventDefault();
    if (setup.onTarget === "stopPropagation") e.stopPropagation();
  });
  const first = (e: Event) => e.preventDefault();
  if (setup.takenFirst) window.addEventListener("keydown", first, true);
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  window.removeEventListener("keydown", first, true);
  return { ran: [...ran], prevented: event.defaultPrevented, targetSaw };
}

describe("the video editor's key listeners", () => {
  const all = ["deleteOverlay", "cut", "togglePlay", "save", "releaseCamera", "clearSelection", "toggleCamera"];
  it.each<[string, Setup, string, KeyboardEventInit, Outcome]>([
    [
      "a stage action takes its key before the page sees it",
      { enabled: all },
      "Delete",
      {},
      { ran: ["deleteOverlay"], prevented: true, targetSaw: false },
    ],
    [
      "a key no stage action runs goes on to the editor's",
      { enabled: ["cut"] },
      "Delete",
      {},
      { ran: ["cut"], prevented: true, targetSaw: true },
    ],
    [
      "a key nothing can run stays with the page",
      { enabled: [] },
      "Delete",
      {},
      { ran: [], prevented: false, targetSaw: true },
    ],
    [
      "a key taken before the stage skips the stage but not the editor",
      { enabled: all, takenFirst: true },
      "Delete",
      {},
      { ran: ["cut"], prevented: true, targetSaw: true },
    ],
    [
      "the element's own prevention comes after the stage",
      { enabled: all, onTarget: "preventDefault" },
      "Delete",
      {},
      { ran: ["deleteOverlay"], prevented: true, targetSaw: false },
    ],
    [
      "the element's own prevention does not stop the editor",
      { enabled: ["cut"], onTarget: "preventDefault" },
      "Delete",
      {},
      { ran: ["cut"], prevented: true, targetSaw: true },
    ],
    [
      "a key the element keeps from the window never reaches the editor",
      { enabled: all, onTarget: "stopPropagation" },
      " ",
      {},
      { ran: [], prevented: false, targetSaw: true },
    ],
    [
      "an open editor modal leaves both out",
      { enabled: all, modal: true },
      "s",
      { ctrlKey: true },
      { ran: [], prevented: false, targetSaw: true },
    ],
    [
      "the revert dialog leaves the editor out",
      { enabled: ["cut"], reverting: true },
      "Delete",
      {},
      { ran: [], prevented: false, targetSaw: true },
    ],
    [
      "but not the stage",
      { enabled: all, reverting: true },
      "Delete",
      {},
      { ran: ["deleteOverlay"], prevented: true, targetSaw: false },
    ],
    [
      "a field keeps its keys from both",
      { enabled: all, from: "field" },
      "Delete",
      {},
      { ran: [], prevented: false, targetSaw: true },
    ],
    [
      "Ctrl+S saves from a field",
      { enabled: all, from: "field" },
      "s",
      { ctrlKey: true },
      { ran: ["save"], prevented: true, targetSaw: true },
    ],
    [
      "Escape lets go of the selected camera",
      { enabled: all, cameraSelected: true },
      "Escape",
      {},
      { ran: ["releaseCamera"], prevented: true, targetSaw: false },
    ],
    [
      "Escape with the camera stuck goes on as the editor's Escape",
      { enabled: ["clearSelection"], cameraSelected: true },
      "Escape",
      {},
      { ran: ["clearSelection"], prevented: true, targetSaw: true },
    ],
    [
      "C toggles the camera where there is one",
      { enabled: all, hasCamera: true },
      "c",
      {},
      { ran: ["toggleCamera"], prevented: true, targetSaw: false },
    ],
    ["C does nothing without one", { enabled: all }, "c", {}, { ran: [], prevented: false, targetSaw: true }],
  ])("%s", (_, setup, key, mods, expected) => {
    expect(press(setup, key, mods)).toEqual(expected);
  });

  it("lets go of the window and the document when the editor goes", () => {
    act(() => root.render(createElement(Keys, { setup: { enabled: ["cut", "deleteOverlay"] } })));
    act(() => root.unmount());
    root = createRoot(host);
    const event = new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect([ran, event.defaultPrevented]).toEqual([[], false]);
  });
});
