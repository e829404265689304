// The export's plain parts: the destination's folder and name, the name rules, the folder as
// shown, the upload body, the route's answers, the status the dialogs show and the page's state.
import { describe, expect, it } from "vitest";
import type { VideoExportSnapshot } from "../src/ipc/bindings";
import {
  destinationOf,
  exportStatus,
  folderLeaf,
  initialVideoExport,
  isBusy,
  isValidName,
  nameError,
  progressText,
  exportRequest,
  shownFolder,
  splitDestination,
  startMessage,
  typedName,
  uploadBody,
  type VideoExportEvent,
  videoExportReducer,
  type VideoExportState,
} from "../src/videoEditor/exporting";

describe("destination and name", () => {
  it.each([
    ["/home/ana/Videos/Demo.mp4", "/home/ana/Videos/", "Demo"],
    ["/home/ana/Videos/Demo.MP4", "/home/ana/Videos/", "Demo"],
    ["/tmp/clip.mp4.mov", "/tmp/", "clip.mp4.mov"],
    ["C:\\Videos\\a.mp4", "C:\\Videos\\", "a"],
    ["", "", ""],
  ])("%s splits into %s and %s", (path, folder, name) => {
    expect(splitDestination(path)).toEqual({ folder, name });
  });

  it("drops a typed extension in any case and puts the fixed one back", () => {
    expect(typedName("Launch.MP4")).toBe("Launch");
    expect(typedName("Launch.mp4.mp4")).toBe("Launch.mp4");
    expect(destinationOf("/home/ana/Videos/", typedName("Launch.Mp4"))).toBe("/home/ana/Videos/Launch.mp4");
    expect(nameError).toBe("Enter a file name without / or \\.");
  });

  it.each([
    ["", false],
    ["   ", false],
    ["a/b", false],
    ["a\\b", false],
    [".", false],
    ["..", false],
    ["...", true],
    [" Demo ", true],
  ])("name %j valid: %s", (name, valid) => {
    expect(isValidName(name)).toBe(valid);
  });

  it.each([
    ["/home/ana/Videos/", "~/Videos", "Videos"],
    ["/home/ana/", "~", "ana"],
    ["/homework/x/", "/homework/x", "x"],
    ["/srv/media", "/srv/media", "media"],
    ["/", "/", "/"],
  ])("folder %s shows as %s, named %s", (folder, shown, leaf) => {
    expect(shownFolder(folder)).toBe(shown);
    expect(folderLeaf(folder)).toBe(leaf);
  });
});

describe("upload body", () => {
  const input = {
    segments: [{ start: 0, end: 1000.4 }],
    placements: [
      { x: 1, y: 2, width: 1, height: 1, ranges: [{ startMs: 0, endMs: 500 }] },
      { x: 3, y: 4, width: 2, height: 1, ranges: [{ startMs: 100, endMs: 900 }] },
    ],
    settings: { quality: "high" as const, includeAudio: true },
    layers: null,
  };

  it("writes the request with its keys in the order the core reads", () => {
    const request = JSON.parse(JSON.stringify(exportRequest(input, "/tmp/é.mp4"))) as {
      plan: Record<string, unknown>;
      destination: string;
    };
    expect(Object.keys(request)).toEqual(["plan", "destination"]);
    expect(Object.keys(request.plan)).toEqual(["segments", "overlays", "settings", "layers"]);
    expect(request.plan.segments).toEqual([{ startMs: 0, endMs: 1000 }]);
  });

  it("is the length and the JSON alone without drawings", () => {
    const request = exportRequest({ ...input, placements: [] }, "/tmp/é.mp4");
    const json = JSON.stringify(request);
    const body = uploadBody(request, []);
    const length = new DataView(body.buffer).getUint32(0, true);
    // the length counts UTF-8 bytes, not characters
    expect(length).toBe(new TextEncoder().encode(json).length);
    expect(length).toBe(json.length + 1);
    expect(body.length).toBe(4 + length);
    expect(new TextDecoder().decode(body.subarray(4))).toBe(json);
  });

  it("puts the pixel blocks after the JSON in placement order", () => {
    const request = exportRequest(input, "/tmp/a.mp4");
    const json = JSON.stringify(request);
    const first = new Uint8Array([1, 2, 3, 4]);
    const second = new Uint8Array([5, 6, 7, 8, 9, 10, 11, 12]);
    const body = uploadBody(request, [first, second]);
    const end = 4 + new TextEncoder().encode(json).length;
    expect([...body.subarray(end)]).toEqual([...first, ...second]);
  });
});

describe("export status", () => {
  it.each([
    [202, "", null],
    [409, "busy", "Another export is still running."],
    [410, "", "This video is no longer open."],
    [500, "disk full", "Couldn't start the export: disk full"],
    [500, "", "Couldn't start the export: the program had a problem with it"],
    [400, "", "Couldn't start the export: the program refused it"],
  ])("answer %i %j", (status, text, message) => {
    expect(startMessage(status, text)).toBe(message);
  });

  const snapshot = (fields: Partial<VideoExportSnapshot>): VideoExportSnapshot => ({
    revision: 1,
    session: 1,
    job: 1,
    phase: "idle",
    progress: 0,
    path: null,
    error: null,
    ...fields,
  });
  it.each([
    ["preparing wins", true, "x", snapshot({ phase: "exporting" }), { kind: "preparing" }],
    [
      "a start error",
      false,
      "Another export is still running.",
      snapshot({ phase: "completed" }),
      { kind: "failed", message: "Another export is still running." },
    ],
    ["exporting", false, null, snapshot({ phase: "exporting", progress: 0.42 }), { kind: "exporting", progress: 0.42 }],
    ["completed without a path", false, null, snapshot({ phase: "completed" }), { kind: "completed", path: "" }],
    [
      "failed without a text",
      false,
      null,
      snapshot({ phase: "failed" }),
      { kind: "failed", message: "The export failed." },
    ],
    ["cancelled", false, null, snapshot({ phase: "cancelled" }), { kind: "cancelled" }],
    ["nothing yet", false, null, null, { kind: "idle" }],
  ] as const)("%s", (_, preparing, error, snap, status) => {
    expect(exportStatus(preparing, error, snap)).toEqual(status);
  });

  it("counts preparing and exporting as busy and shows whole percents", () => {
    expect(isBusy({ kind: "preparing" })).toBe(true);
    expect(isBusy({ kind: "exporting", progress: 0 })).toBe(true);
    expect(isBusy({ kind: "failed", message: "" })).toBe(false);
    expect(progressText(0.426)).toBe("43%");
  });
});

describe("the page's export state", () => {
  const shown = { revision: 4, session: 1, job: 1, phase: "exporting", progress: 0, path: null, error: null } as const;
  const at = (fields: Partial<VideoExportState>): VideoExportState => ({ ...initialVideoExport, ...fields });
  it.each<[string, VideoExportState, VideoExportEvent, Partial<VideoExportState>]>([
    [
      "an export under way shows its status on opening",
      at({}),
      { type: "snapshot", snapshot: shown, show: true },
      { snapshot: shown, slot: "status" },
    ],
    [
      "but does not take the place of open options",
      at({ slot: "options" }),
      { type: "snapshot", snapshot: shown, show: true },
      { snapshot: shown, slot: "options" },
    ],
    ["a cancelled export closes its status", at({ slot: "status" }), { type: "cancelled" }, { slot: "none" }],
    ["and leaves open options open", at({ slot: "options" }), { type: "cancelled" }, { slot: "options" }],
    [
      "a new start forgets the last start's error and revision",
      at({ startError: "x", startedAfter: 3 }),
      { type: "preparing" },
      { preparing: true, startError: null, startedAfter: null },
    ],
    [
      "a start counts only snapshots after the newest before it",
      at({ preparing: true }),
      { type: "started", message: null, before: 7 },
      { preparing: false, startError: null, startedAfter: 7 },
    ],
    [
      "a refused start keeps its message and counts no snapshot as its own",
      at({ preparing: true }),
      { type: "started", message: "Another export is still running.", before: 7 },
      { preparing: false, startError: "Another export is still running.", startedAfter: null },
    ],
    [
      "Try Again opens the options again",
      at({ slot: "status", startError: "x" }),
      { type: "retry", reopen: true },
      { slot: "options", startError: null },
    ],
    [
      "or, while a file action holds the editor, only closes",
      at({ slot: "status", startError: "x" }),
      { type: "retry", reopen: false },
      { slot: "none", startError: null },
    ],
  ])("%s", (_, state, event, changed) => {
    expect(videoExportReducer(state, event)).toEqual({ ...state, ...changed });
  });
});
