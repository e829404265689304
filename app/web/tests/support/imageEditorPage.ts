// Opening the built image editor page in Chromium with the fake backend: a session fixture, its
// original served as a PNG from the private scheme (with the cross-origin header the program
// sends), and helpers to read what the page asked for and posted.
import { deflateSync, crc32 } from "node:zlib";
import type { Browser, Page } from "playwright-core";
import type { ImageSessionView } from "../../src/useEditorLifecycle/calls";
import { distFolder, type OpenedPage, openPage } from "./browser";

export type SessionFixture = ImageSessionView;

export const emptyProject = '{"version":1,"annotations":[]}';

export function sessionFixture(extra: Partial<SessionFixture> = {}): SessionFixture {
  return {
    id: 3,
    name: "Screenshot 2026-12-15",
    width: 64,
    height: 48,
    logicalWidth: 32,
    logicalHeight: 24,
    project: emptyProject,
    ...extra,
  };
}

export const ready = (session: SessionFixture, revision = 1) => ({ revision, phase: { kind: "ready", session } });

// Four colours in 8-pixel squares.
const colours: Array<[number, number, number]> = [
  [200, 40, 40],
  [40, 160, 60],
  [30, 60, 200],
  [230, 200, 40],
];
export const patternAt = (x: number, y: number) => colours[((x >> 3) + 2 * (y >> 3)) % 4]!;

export function patternPng(width: number, height: number): Buffer {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const at = y * (width * 4 + 1);
    rows[at] = 0;
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = patternAt(x, y);
      rows.set([r, g, b, 255], at + 1 + x * 4);
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export interface EditorOptions {
  // what `image_editor_state` answers; the default is a ready session
  state?: unknown;
  // the original's size as served, when it should differ from the session's
  source?: { width: number; height: number } | { status: number };
  // what `editor_leave_request` answers
  earlyLeave?: unknown;
}

const answered = [
  "window_title_bar",
  "complete_editor_leave",
  "present_editor",
  "save_image_project",
  "image_file_action",
  "plugin:window|destroy",
  "plugin:event|emit",
];

export async function openImageEditor(
  browser: Browser,
  options: EditorOptions = {},
): Promise<OpenedPage & { serveSource: (source: EditorOptions["source"]) => void }> {
  const folder = distFolder("PIMO_PAGES_DIST", "dist");
  const init = [
    'window.pimoFake.hold("image_editor_state");',
    `window.pimoFake.answer("editor_leave_request", ${JSON.stringify(options.earlyLeave ?? null)});`,
    ...answered.map((command) => `window.pimoFake.answer(${JSON.stringify(command)}, null);`),
    'window.pimoFake.route("/image-output", { status: 200 });',
  ].join("\n");
  const opened = await openPage(browser, folder, "image-editor.html", "image-editor", { init });
  const state = (options.state ?? ready(sessionFixture())) as { phase?: { session?: SessionFixture } };
  const shown = state.phase?.session ?? sessionFixture();
  let source = options.source;
  await opened.page.route(/^http:\/\/pimo-capture\.localhost\/image-source\//, (route) => {
    if (source && "status" in source) return route.fulfill({ status: source.status, body: "" });
    const size = source ?? { width: shown.width, height: shown.height };
    return route.fulfill({
      status: 200,
      headers: { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" },
      body: patternPng(size.width, size.height),
    });
  });
  await opened.page.waitForFunction(
    () => (window as unknown as { pimoFake: Fake }).pimoFake.callsOf("image_editor_state").length > 0,
  );
  await opened.page.evaluate(
    (value) => {
      const fake = (window as unknown as { pimoFake: { callsOf(c: string): Array<{ settle(a: unknown): void }> } })
        .pimoFake;
      fake.callsOf("image_editor_state")[0]?.settle({ kind: "value", value });
    },
    options.state ?? ready(sessionFixture()),
  );
  return { ...opened, serveSource: (next) => (source = next) };
}

type Fake = {
  callsOf(c: string): Array<{ args: unknown; settled: boolean; settle(a: unknown): void }>;
  calls: Array<{ command: string; args: unknown }>;
  requests: Array<{ method: string; path: string; body: Uint8Array }>;
  logs: Array<{ message: string }>;
  emit(event: string, payload: unknown): number;
  listenerCount(event: string): number;
  answer(c: string, v: unknown): void;
  fail(c: string, e: unknown): void;
  hold(c: string): void;
  route(path: string, answer: { status: number }): void;
  requestClose(): boolean;
};

export const callsOf = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as { pimoFake: Fake }).pimoFake.callsOf(name).map((c) => c.args), command);

export const logsOf = (page: Page) =>
  page.evaluate(() => (window as unknown as { pimoFake: Fake }).pimoFake.logs.map((l) => l.message));

export const postsOf = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { pimoFake: Fake }).pimoFake.requests
      .filter((r) => r.path.startsWith("/image-output/"))
      .map((r) => ({ path: r.path, length: r.body.length })),
  );

// The RGBA bytes of the n-th posted output.
export async function postedPixels(page: Page, index: number): Promise<{ path: string; bytes: Buffer }> {
  const posted = await page.evaluate((i) => {
    const r = (window as unknown as { pimoFake: Fake }).pimoFake.requests.filter((q) =>
      q.path.startsWith("/image-output/"),
    )[i]!;
    let text = "";
    for (let at = 0; at < r.body.length; at += 8192) text += String.fromCharCode(...r.body.subarray(at, at + 8192));
    return { path: r.path, text };
  }, index);
  return { path: posted.path, bytes: Buffer.from(posted.text, "latin1") };
}

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { pimoFake: Fake }).pimoFake.emit(e as string, p), [
    event,
    payload,
  ] as const);

export const answer = (page: Page, command: string, value: unknown) =>
  page.evaluate(([c, v]) => (window as unknown as { pimoFake: Fake }).pimoFake.answer(c as string, v), [
    command,
    value,
  ] as const);

export const failCommand = (page: Page, command: string, error: unknown) =>
  page.evaluate(([c, e]) => (window as unknown as { pimoFake: Fake }).pimoFake.fail(c as string, e), [
    command,
    error,
  ] as const);

export const holdCommand = (page: Page, command: string) =>
  page.evaluate((c) => (window as unknown as { pimoFake: Fake }).pimoFake.hold(c), command);

// Settles every held call of `command` that is still open.
export const settleHeld = (page: Page, command: string, value: unknown, error = false) =>
  page.evaluate(
    ([c, v, e]) => {
      for (const call of (window as unknown as { pimoFake: Fake }).pimoFake.callsOf(c as string)) {
        if (!call.settled) call.settle(e ? { kind: "error", error: v } : { kind: "value", value: v });
      }
    },
    [command, value, error] as const,
  );

export const routeOutput = (page: Page, status: number) =>
  page.evaluate(
    (s) => (window as unknown as { pimoFake: Fake }).pimoFake.route("/image-output", { status: s }),
    status,
  );

export const requestClose = (page: Page) =>
  page.evaluate(() => (window as unknown as { pimoFake: Fake }).pimoFake.requestClose());
