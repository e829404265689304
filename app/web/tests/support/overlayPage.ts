// Opening the built overlay page in Chromium for one display, with a session fixture, a frozen
// frame served from a pattern, and helpers to read what the fake backend recorded.
import type { Browser, Page } from "playwright-core";
import type { SessionInfo } from "../../src/ipc/bindings";
import { distFolder, type OpenedPage, openPage } from "./browser";

export interface DisplayFixture {
  id: number;
  x: number;
  width: number;
  height: number;
  scale: number;
}

export const displayA: DisplayFixture = { id: 1, x: 0, width: 800, height: 600, scale: 1 };
export const displayB: DisplayFixture = { id: 2, x: 800, width: 800, height: 600, scale: 2 };

export function sessionInfo(
  id: number,
  displays: DisplayFixture[] = [displayA, displayB],
  extra: Partial<SessionInfo> = {},
): SessionInfo {
  return {
    id,
    recording: null,
    recordingMode: null,
    frames: displays.map((d) => ({
      display: { id: d.id, bounds: { x: d.x, y: 0, width: d.width, height: d.height }, scale: d.scale },
      pixelWidth: d.width * d.scale,
      pixelHeight: d.height * d.scale,
    })),
    windows: [],
    selection: null,
    ...extra,
  };
}

// The frame's colour at a frame pixel: 16-pixel squares of four colours.
const patternColours: Array<[number, number, number]> = [
  [200, 40, 40],
  [40, 160, 60],
  [30, 60, 200],
  [230, 200, 40],
];

export function patternAt(x: number, y: number): [number, number, number] {
  return patternColours[((x >> 4) + 2 * (y >> 4)) % 4]!;
}

// Serves `frame/...` from the pattern; `hold` keeps answers back until `releaseFrames`.
async function serveFrames(page: Page, options: { hold?: boolean; status?: number }): Promise<void> {
  await page.evaluate(
    ({ hold, status, colours }) => {
      // patternAt, inside the page (the page's policy allows no eval)
      const at = (x: number, y: number) => colours[((x >> 4) + 2 * (y >> 4)) % 4]!;
      const state = window as unknown as {
        __frameGate?: Promise<void>;
        __releaseFrames?: () => void;
        __frameRequests: string[];
      };
      state.__frameRequests = [];
      if (hold) state.__frameGate = new Promise<void>((resolve) => (state.__releaseFrames = resolve));
      const original = window.fetch.bind(window);
      window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
        const request = new Request(input, init);
        const match = /\/frame\/(\d+)\/(\d+)$/.exec(request.url);
        if (!match) return original(input, init);
        state.__frameRequests.push(`${match[1]}/${match[2]}`);
        await state.__frameGate;
        if (status !== 200) return new Response("", { status });
        const fake = (
          window as unknown as {
            pimoFake: {
              lastSession?: { frames: Array<{ display: { id: number }; pixelWidth: number; pixelHeight: number }> };
            };
          }
        ).pimoFake;
        const frame = fake.lastSession!.frames.find((f) => f.display.id === Number(match[2]))!;
        const bytes = new Uint8Array(frame.pixelWidth * frame.pixelHeight * 4);
        for (let y = 0; y < frame.pixelHeight; y += 1) {
          for (let x = 0; x < frame.pixelWidth; x += 1) {
            const [r, g, b] = at(x, y);
            bytes.set([r!, g!, b!, 255], (y * frame.pixelWidth + x) * 4);
          }
        }
        return new Response(bytes, { status: 200 });
      };
    },
    { hold: options.hold ?? false, status: options.status ?? 200, colours: patternColours },
  );
}

export interface OverlayOptions {
  display?: DisplayFixture;
  native?: boolean;
  hold?: boolean;
  frameStatus?: number;
  clock?: boolean;
  session?: SessionInfo | null;
  // Commands answered before the session arrives, beyond the overlay's own.
  answers?: Record<string, unknown>;
  fail?: Record<string, unknown>;
  held?: string[];
}

// Opens `overlay-<display>`; `session` is what `active_session` answers (none: no session yet).
export async function openOverlay(browser: Browser, options: OverlayOptions = {}): Promise<OpenedPage> {
  const display = options.display ?? displayA;
  const folder = distFolder("PIMO_PAGES_DIST", "dist");
  const opened = await openPage(
    browser,
    folder,
    "overlay.html" + (options.native === false ? "" : "?backdrop=native"),
    `overlay-${display.id}`,
    {
      clock: options.clock,
      // The page waits for `active_session`: held until the frames are served.
      init: 'window.pimoFake.hold("active_session");',
    },
  );
  await opened.page.setViewportSize({ width: display.width, height: display.height });
  await serveFrames(opened.page, { hold: options.hold, status: options.frameStatus });
  await opened.page.evaluate(
    ([session, answers, fail, held]) => {
      const fake = (window as unknown as { pimoFake: FakeLike }).pimoFake;
      fake.answer("plugin:event|emit", null);
      for (const command of ["overlay_rendered", "focus_overlay", "cancel_capture", "finish_share", "custom_colors"])
        fake.answer(command, command === "custom_colors" ? [] : null);
      for (const [command, value] of Object.entries(answers)) fake.answer(command, value);
      for (const [command, error] of Object.entries(fail)) fake.fail(command, error);
      for (const command of held) fake.hold(command);
      fake.route("/export", { status: 200 });
      fake.lastSession = session ?? undefined;
      const call = fake.callsOf("active_session")[0];
      call?.settle({ kind: "value", value: session });
    },
    [options.session ?? null, options.answers ?? {}, options.fail ?? {}, options.held ?? []] as const,
  );
  return opened;
}

interface FakeLike {
  answer(command: string, value: unknown): void;
  fail(command: string, error: unknown): void;
  hold(command: string): void;
  route(path: string, answer: { status: number }): void;
  callsOf(command: string): Array<{ args: unknown; settle(answer: unknown): void }>;
  lastSession?: SessionInfo;
}

export async function announce(page: Page, session: SessionInfo): Promise<void> {
  await page.evaluate((info) => {
    const fake = (window as unknown as { pimoFake: FakeLike & { emit(e: string, p: unknown): number } }).pimoFake;
    fake.lastSession = info;
    fake.emit("capture-ready", { session: info });
  }, session);
}

export async function endSession(page: Page, id: number): Promise<void> {
  await page.evaluate(
    (session) =>
      (window as unknown as { pimoFake: { emit(e: string, p: unknown): number } }).pimoFake.emit("capture-ended", {
        session,
      }),
    id,
  );
}

export async function releaseFrames(page: Page): Promise<void> {
  await page.evaluate(() => (window as unknown as { __releaseFrames?: () => void }).__releaseFrames?.());
}

export const callsOf = (page: Page, command: string) =>
  page.evaluate(
    (name) =>
      (window as unknown as { pimoFake: { callsOf(c: string): Array<{ args: unknown }> } }).pimoFake
        .callsOf(name)
        .map((c) => c.args),
    command,
  );

export const logsOf = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { pimoFake: { logs: Array<{ message: string }> } }).pimoFake.logs.map((l) => l.message),
  );

export interface PostedExport {
  path: string;
  metadata: {
    sourceArea: { x: number; y: number; width: number; height: number };
    logicalWidth: number;
    logicalHeight: number;
    edit: { version: number; annotations: Array<{ kind: string; text?: string; [key: string]: unknown }> };
  };
  pixels: number[] | null;
}

export async function exportsOf(page: Page): Promise<PostedExport[]> {
  const posted = await page.evaluate(() => {
    const fake = (window as unknown as { pimoFake: { requests: Array<{ path: string; body: Uint8Array }> } }).pimoFake;
    return fake.requests
      .filter((r) => r.path.startsWith("/export/"))
      .map((r) => {
        const length = new DataView(r.body.buffer, r.body.byteOffset).getUint32(0, true);
        const metadata = JSON.parse(new TextDecoder().decode(r.body.subarray(4, 4 + length)));
        const rest = r.body.subarray(4 + length);
        // bytes cross as one Latin-1 string: an array of numbers is far slower to send
        let text = "";
        for (let i = 0; i < rest.length; i += 8192) text += String.fromCharCode(...rest.subarray(i, i + 8192));
        return { path: r.path, metadata, pixels: rest.length > 0 ? text : null };
      });
  });
  return posted.map((p) => ({ ...p, pixels: p.pixels === null ? null : [...Buffer.from(p.pixels, "latin1")] }));
}

// Drags with the mouse from one page point to another in a few steps.
export async function drag(
  page: Page,
  from: [number, number],
  to: [number, number],
  options: { shift?: boolean } = {},
): Promise<void> {
  await page.mouse.move(from[0], from[1]);
  if (options.shift) await page.keyboard.down("Shift");
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 2 });
  await page.mouse.move(to[0], to[1], { steps: 2 });
  await page.mouse.up();
  if (options.shift) await page.keyboard.up("Shift");
}

export async function answerExports(page: Page, status: number): Promise<void> {
  await page.evaluate(
    (s) => (window as unknown as { pimoFake: FakeLike }).pimoFake.route("/export", { status: s }),
    status,
  );
}

export async function emitEvent(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(
    ([e, p]) =>
      (window as unknown as { pimoFake: { emit(e: string, p: unknown): number } }).pimoFake.emit(e as string, p),
    [event, payload] as const,
  );
}

export async function failCommand(page: Page, command: string, error: unknown): Promise<void> {
  await page.evaluate(
    ([c, e]) =>
      (window as unknown as { pimoFake: { fail(c: string, e: unknown): void } }).pimoFake.fail(c as string, e),
    [command, error] as const,
  );
}

export async function answerCommand(page: Page, command: string, value: unknown): Promise<void> {
  await page.evaluate(([c, v]) => (window as unknown as { pimoFake: FakeLike }).pimoFake.answer(c as string, v), [
    command,
    value,
  ] as const);
}
