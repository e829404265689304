// @vitest-environment jsdom
// The page client against the fake backend: envelopes, events, logging and its locations, the
// call wrapper, private-scheme addresses and uploads, and the window functions.
import { beforeEach, describe, expect, it } from "vitest";
import {
  attempt,
  callAndLog,
  callerLocation,
  closeCurrentWindow,
  commands,
  events,
  forwardPageErrors,
  guardEditorClose,
  type ImageCaptureMetadata,
  nativeBackdrop,
  overlayDisplayOf,
  pageLog,
  postExport,
  postImageOutput,
  postVideoExport,
  scheme,
  type VideoExportRequest,
} from "../src/ipc";
import { type FakeBackend, installFakeBackend, privateBase } from "./support/fakeBackend";

let backend: FakeBackend;
const ticks = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  backend = installFakeBackend(window, "video-editor");
});

// The commands that answer plainly and reject with the error; every other is enveloped.
const plainCalls = new Set([
  "captureLauncherState",
  "openSettingsSection",
  "inputMonitoringGranted",
  "requestInputMonitoring",
  "activeSession",
  "customColors",
  "screenCaptureGranted",
  "requestScreenCapture",
  "imageEditorState",
  "presentEditor",
  "editorLeaveRequest",
  "accountState",
  "cancelSignIn",
  "shareResult",
  "videoEditorSession",
  "videoExportState",
  "updateState",
]);

describe("commands", () => {
  it("wrap answers and errors in envelopes and throw page faults on", async () => {
    backend.answer("set_capture_tool", null);
    expect(await commands.setCaptureTool("screenshot")).toEqual({ status: "ok", data: null });
    expect(backend.callsOf("set_capture_tool")[0]!.json).toBe('{"tool":"screenshot"}');
    backend.fail("set_capture_tool", { kind: "invalidArgument", message: "no such tool" });
    expect(await commands.setCaptureTool("screenshot")).toEqual({
      status: "error",
      error: { kind: "invalidArgument", message: "no such tool" },
    });
    backend.fail("set_capture_tool", "Command set_capture_tool not allowed by ACL");
    expect(await commands.setCaptureTool("screenshot")).toEqual({
      status: "error",
      error: "Command set_capture_tool not allowed by ACL",
    });
    backend.fault("set_capture_tool", "the arguments cannot be written as JSON");
    await expect(commands.setCaptureTool("screenshot")).rejects.toThrow("the arguments cannot be written as JSON");
  });

  it("answer plainly for the plain calls and in envelopes for every other", async () => {
    const refusal = { kind: "internal", message: "refused" };
    let plain = 0;
    let enveloped = 0;
    for (const [name, call] of Object.entries(commands)) {
      const before = backend.calls.length;
      const outcome = await (call as (...args: unknown[]) => Promise<unknown>)(1, 2, 3, 4).then(
        (value) => ({ resolved: value }),
        (error) => ({ rejected: error }),
      );
      const command = backend.calls[before]!.command;
      backend.fail(command, refusal);
      const failed = await (call as (...args: unknown[]) => Promise<unknown>)(1, 2, 3, 4).then(
        (value) => ({ resolved: value }),
        (error) => ({ rejected: error }),
      );
      expect(command, name).toBe(name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
      if (plainCalls.has(name)) {
        plain += 1;
        expect(failed, name).toEqual({ rejected: refusal });
      } else {
        enveloped += 1;
        expect(failed, name).toEqual({ resolved: { status: "error", error: refusal } });
        expect(outcome, name).toEqual({
          resolved: { status: "error", error: `Command ${command} not allowed by ACL` },
        });
      }
    }
    // The generated calls so far; every one of them is on the right side of the split.
    expect(plain + enveloped).toBe(Object.keys(commands).length);
    expect(plain).toBe([...plainCalls].filter((name) => name in commands).length);
  });

  it("send lower-camel-case keys, leave out undefined ones and keep null", async () => {
    backend.fail("start_recording", { kind: "busy", message: "already recording" });
    const options = { quality: "high" } as unknown as Parameters<typeof commands.startRecording>[2];
    const target = { kind: "display", display: 1 } as unknown as Parameters<typeof commands.startRecording>[1];
    expect(await commands.startRecording(7, target, options)).toEqual({
      status: "error",
      error: { kind: "busy", message: "already recording" },
    });
    expect(JSON.parse(backend.callsOf("start_recording")[0]!.json)).toEqual({ session: 7, target, options });
    await commands.videoPreviewTransport(3, 9, true);
    expect(backend.callsOf("video_preview_transport")[0]!.json).toBe('{"session":3,"sequence":9,"playing":true}');
    await commands.recordingCameraPreview(null);
    expect(backend.callsOf("recording_camera_preview")[0]!.json).toBe('{"camera":null}');
    await commands.openCameraSettings();
    expect(backend.callsOf("open_camera_settings")[0]!.args).toBeUndefined();
  });

  it("log a fired call's failure once, by the function's name", async () => {
    backend.fail("overlay_rendered", { kind: "internal", message: "gone" });
    callAndLog("overlayRendered", 1);
    await ticks();
    backend.fault("overlay_rendered", "broken");
    callAndLog("overlayRendered", 1);
    await ticks();
    backend.answer("overlay_rendered", null);
    callAndLog("overlayRendered", 1);
    backend.answer("active_session", null);
    callAndLog("activeSession");
    await ticks();
    expect(backend.logs.map((log) => [log.level, log.message])).toEqual([
      [5, 'overlayRendered failed: {"kind":"internal","message":"gone"}'],
      [5, "overlayRendered threw: Error: broken"],
    ]);
  });

  it("turn promises into attempts that never reject", async () => {
    expect(await attempt(Promise.resolve(3))).toEqual({ ok: true, value: 3 });
    expect(await attempt(Promise.reject("no"))).toEqual({ ok: false, error: "no" });
  });
});

describe("events", () => {
  it("deliver the message unchanged until unsubscribed, once only once, bound to a window", async () => {
    const seen: unknown[] = [];
    const captureReady = events.captureReady;
    const unlisten = await captureReady.listen((message) => seen.push(message));
    await captureReady.once((message) => seen.push(["once", message.payload]));
    expect(backend.callsOf("plugin:event|listen").map((call) => call.args!.target)).toEqual([
      { kind: "Any" },
      { kind: "Any" },
    ]);
    backend.emit("capture-ready", { session: 4 });
    await ticks();
    backend.emit("capture-ready", { session: 5 });
    unlisten();
    await ticks();
    expect(backend.emit("capture-ready", { session: 6 })).toBe(0);
    expect(seen).toEqual([
      { event: "capture-ready", id: 1, payload: { session: 4 } },
      ["once", { session: 4 }],
      { event: "capture-ready", id: 1, payload: { session: 5 } },
    ]);
    expect(backend.callsOf("plugin:event|unlisten").map((call) => call.args)).toEqual([
      { event: "capture-ready", eventId: 2 },
      { event: "capture-ready", eventId: 1 },
    ]);
    await captureReady({ label: "overlay-2" }).listen(() => undefined);
    expect(backend.callsOf("plugin:event|listen").at(-1)!.args!.target).toEqual({
      kind: "WebviewWindow",
      label: "overlay-2",
    });
    backend.answer("plugin:event|emit", null);
    await events.selectionStarted.emit({ session: 1, display: 2 });
    expect(backend.callsOf("plugin:event|emit")[0]!.args).toEqual({
      event: "selection-started",
      payload: { session: 1, display: 2 },
    });
  });
});

describe("logging", () => {
  it("reads the caller from both stack forms", () => {
    const cases: Array<[string | undefined, string | undefined]> = [
      [undefined, undefined],
      [
        "Error\n    at send (a.js:1:1)\n    at info (a.js:2:2)\n    at refresh (http://x/settings.js:40:12)",
        "refresh@http://x/settings.js:40:12",
      ],
      [
        "Error\n    at send (a.js:1:1)\n    at info (a.js:2:2)\n    at http://x/main.js:7:3",
        "<anonymous>@http://x/main.js:7:3",
      ],
      ["Error\n    at send (a.js:1:1)\n    at info (a.js:2:2)", undefined],
      ["Error\n    at a\n    at b\n    at weird frame", undefined],
      [
        "send@pimo-app://localhost/assets/ipc.js:1:10\ninfo@pimo-app://localhost/assets/ipc.js:1:20\n@pimo-app://localhost/x.js:1:1\nrefresh@pimo-app://localhost/assets/settings.js:3:14\nforEach@[native code]",
        "refresh@pimo-app://localhost/assets/settings.js:3:14",
      ],
      ["send@a.js:1:1\nmap@[native code]\ninfo@a.js:2:2\nload@b.js:9:9", "load@b.js:9:9"],
      ["send@a.js:1:1\ninfo@a.js:2:2", undefined],
    ];
    for (const [stack, location] of cases) expect(callerLocation(stack), String(stack)).toBe(location);
  });

  it("sends one record per message at its level with this file as the location", async () => {
    pageLog.info("ready");
    pageLog.warn("slow");
    pageLog.error("failed");
    expect(backend.logs.map((log) => [log.level, log.message])).toEqual([
      [3, "ready"],
      [4, "slow"],
      [5, "failed"],
    ]);
    expect(backend.logs[0]!.location).toMatch(/client\.test\.ts:\d+:\d+$/);
    expect(Object.keys(backend.callsOf("plugin:log|log")[0]!.args!).sort()).toEqual(["level", "location", "message"]);
  });

  it("forwards uncaught errors and rejections with the page name first", async () => {
    forwardPageErrors("settings");
    window.dispatchEvent(
      new ErrorEvent("error", { message: "boom", filename: "pimo-app://localhost/assets/settings.js", lineno: 12 }),
    );
    const rejection = Object.assign(new Event("unhandledrejection"), { reason: new TypeError("nope") });
    window.dispatchEvent(rejection);
    expect(backend.logs.slice(-2).map((log) => [log.level, log.message])).toEqual([
      [5, "[settings] boom at pimo-app://localhost/assets/settings.js:12"],
      [5, "[settings] unhandled rejection: TypeError: nope"],
    ]);
  });

  it("drops a failing log call instead of logging its failure again", async () => {
    forwardPageErrors("main");
    backend.fail("plugin:log|log", "Command plugin:log|log not allowed by ACL");
    pageLog.error("first");
    await ticks();
    await ticks();
    // A rejection left unhandled would reach the forwarding, which would log again, and so on.
    expect(backend.callsOf("plugin:log|log")).toHaveLength(1);
  });
});

describe("private scheme", () => {
  it("makes the addresses of the routes", () => {
    expect([
      scheme.frame(3, 1),
      scheme.accountPicture("7"),
      scheme.recentThumbnail(12),
      scheme.shareThumbnail("a b/c"),
      scheme.shareResult(2),
      scheme.imageSource(9),
    ]).toEqual([
      `${privateBase}frame/3/1`,
      `${privateBase}account-picture/7`,
      `${privateBase}recent-thumbnail/12`,
      `${privateBase}share-thumbnail/a%20b%2Fc`,
      `${privateBase}share-result/2`,
      `${privateBase}image-source/9`,
    ]);
  });

  it("posts exports with the length-prefixed JSON and pixels, and reads their statuses", async () => {
    const image = { width: 2, height: 1, data: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]) };
    const meta: ImageCaptureMetadata = {
      sourceArea: { x: 0, y: 0, width: 40, height: 30 },
      logicalWidth: 20,
      logicalHeight: 15,
      edit: { version: 1, annotations: [] },
    };
    const path = "/export/3/1/copy/10,20,30,40";
    const cases: Array<[number, string]> = [
      [200, "finished"],
      [205, "cancelled"],
      [410, "finished"],
      [500, "the program had a problem with it"],
    ];
    for (const [status, outcome] of cases) {
      backend.route(path, { status });
      const result = await postExport(3, 1, { x: 10, y: 20, width: 30, height: 40 }, "copy", image, meta).catch(
        (e: Error) => e.message,
      );
      expect(result, String(status)).toBe(outcome);
    }
    const sent = backend.requests.at(-1)!;
    expect(sent.method).toBe("POST");
    const json = new TextEncoder().encode(JSON.stringify(meta));
    expect(new DataView(sent.body.buffer).getUint32(0, true)).toBe(json.length);
    expect([...sent.body.subarray(4, 4 + json.length)]).toEqual([...json]);
    expect([...sent.body.subarray(4 + json.length)]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);

    expect(new TextDecoder().decode(sent.body.subarray(4, 4 + json.length))).toContain(
      ',"edit":{"version":1,"annotations":[]}}',
    );

    backend.route("/export/3/1/save/0,0,40,30", { status: 204 });
    expect(await postExport(3, 1, { x: 0, y: 0, width: 40, height: 30 }, "save", null, meta)).toBe("finished");
    expect(backend.requests.at(-1)!.body.length).toBe(4 + json.length);
  });

  it("posts video exports and image outputs and reads their statuses", async () => {
    const cases: Array<[number, string, string]> = [
      [202, "", "started"],
      [409, "", "busy"],
      [410, "", "ended"],
      [500, "disk full", "disk full"],
      [500, "", "the program had a problem with it"],
    ];
    for (const [status, body, outcome] of cases) {
      backend.route("/video-export/4", { status, body });
      expect(
        await postVideoExport(4, { destination: "/x.mp4" } as unknown as VideoExportRequest, [
          new Uint8Array([9]),
          new Uint8Array([8, 7]),
        ]).catch((e: Error) => e.message),
      ).toBe(outcome);
    }
    const body = backend.requests.at(-1)!.body;
    expect([...body.subarray(body.length - 3)]).toEqual([9, 8, 7]);

    backend.route("/image-output/5/copy/1/1", { status: 200 });
    await postImageOutput(5, "copy", { width: 1, height: 1, data: new Uint8Array([1, 2, 3, 4]) });
    expect([...backend.requests.at(-1)!.body]).toEqual([1, 2, 3, 4]);
    backend.route("/image-output/5/export/1/1", { status: 403 });
    await expect(postImageOutput(5, "export", { width: 1, height: 1, data: new Uint8Array(4) })).rejects.toThrow(
      "the program refused it",
    );
  });
});

describe("window functions", () => {
  it("read the overlay's display from its label only when it is all digits", () => {
    const cases: Array<[string, number | undefined]> = [
      ["overlay-2", 2],
      ["overlay-12", 12],
      ["overlay-", undefined],
      ["overlay-2a", undefined],
      ["overlay", undefined],
      ["main", undefined],
    ];
    for (const [label, display] of cases) expect(overlayDisplayOf(label), label).toBe(display);
  });

  it("read the native backdrop from the address", () => {
    window.history.replaceState(null, "", "/overlay.html?backdrop=native");
    expect(nativeBackdrop()).toBe(true);
    window.history.replaceState(null, "", "/overlay.html?backdrop=frame");
    expect(nativeBackdrop()).toBe(false);
  });

  it("logs a failed close of the current window", async () => {
    backend.fail("plugin:window|close", "Command plugin:window|close not allowed by ACL");
    closeCurrentWindow();
    await ticks();
    expect(backend.callsOf("plugin:window|close")[0]!.args).toEqual({ label: "video-editor" });
    expect(backend.logs.at(-1)!.message).toBe(
      "closing the window failed: Command plugin:window|close not allowed by ACL",
    );
  });

  it("asks the editor once for two quick close requests and destroys the window on yes", async () => {
    let asked = 0;
    let agree: (value: boolean) => void = () => undefined;
    await guardEditorClose(() => {
      asked += 1;
      return new Promise<boolean>((resolve) => (agree = resolve));
    });
    backend.answer("plugin:window|destroy", null);
    expect(backend.requestClose()).toBe(true);
    expect(backend.requestClose()).toBe(true);
    expect(asked).toBe(1);
    agree(false);
    await ticks();
    expect(backend.callsOf("plugin:window|destroy")).toHaveLength(0);
    backend.requestClose();
    expect(asked).toBe(2);
    agree(true);
    await ticks();
    await ticks();
    expect(backend.callsOf("plugin:window|destroy").map((call) => call.args)).toEqual([{ label: "video-editor" }]);
  });

  it("keeps the window open and logs when destroying it fails", async () => {
    await guardEditorClose(async () => true);
    backend.fail("plugin:window|destroy", "Command plugin:window|destroy not allowed by ACL");
    backend.requestClose();
    await ticks();
    await ticks();
    expect(backend.logs.at(-1)!.message).toBe("Editor close failed: Command plugin:window|destroy not allowed by ACL");
  });
});
