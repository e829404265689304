// The page client beside the generated calls, events and scheme routes: the call wrapper, the
// attempt function, the answers of the three uploads and the window functions.
import {
  commands,
  type ExportAction,
  type ImageCaptureMetadata,
  type ImagePurpose,
  type Rect,
  type Unlisten,
  type VideoExportRequest,
} from "./bindings";
import { framework, invoke } from "./framework";
import { describe, pageLog } from "./log";
import { scheme } from "./scheme";

export type Attempt<T> = { ok: true; value: T } | { ok: false; error: unknown };

export async function attempt<T>(promise: Promise<T>): Promise<Attempt<T>> {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error };
  }
}

// A call that throws before it returns a promise counts as one that did not resolve.
export const settle = <T>(call: () => Promise<T>) => attempt(Promise.resolve().then(call));

type Calls = typeof commands;
type CallName = keyof Calls & string;

// Fires a call without waiting and only logs its failure.
export function callAndLog<K extends CallName>(name: K, ...args: Parameters<Calls[K]>): void {
  let pending: Promise<unknown>;
  try {
    pending = (commands[name] as (...a: Parameters<Calls[K]>) => Promise<unknown>)(...args);
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(
    (result) => {
      if (result && typeof result === "object" && (result as { status?: unknown }).status === "error") {
        pageLog.error(`${name} failed: ${JSON.stringify((result as { error: unknown }).error)}`);
      }
    },
    (error) => pageLog.error(`${name} threw: ${describe(error)}`),
  );
}

export interface PixelImage {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

// What a failed answer of a route tells a person: the program's own text, else what the status
// means in words (never the bare status).
export function routeFailure(status: number, text: string): string {
  const said = text.trim();
  if (said) return said;
  return status >= 500 ? "the program had a problem with it" : "the program refused it";
}

export async function postExport(
  session: number,
  display: number,
  rect: Rect,
  action: ExportAction,
  image: PixelImage | null,
  meta: ImageCaptureMetadata,
): Promise<"cancelled" | "finished"> {
  const response = await scheme.export(session, display, action, rect, meta, image ? [image.data] : []);
  if (response.status === 205) return "cancelled";
  if (response.ok || response.status === 410) return "finished";
  throw new Error(routeFailure(response.status, await response.text().catch(() => "")));
}

export async function postVideoExport(
  session: number,
  request: VideoExportRequest,
  overlays: Array<Uint8Array | Uint8ClampedArray>,
): Promise<"started" | "busy" | "ended"> {
  const response = await scheme.videoExport(session, request, overlays);
  if (response.status === 202) return "started";
  if (response.status === 409) return "busy";
  if (response.status === 410) return "ended";
  throw new Error(routeFailure(response.status, await response.text().catch(() => "")));
}

export async function postImageOutput(session: number, output: ImagePurpose, image: PixelImage): Promise<void> {
  const response = await scheme.imageOutput(session, output, image.width, image.height, image.data);
  if (!response.ok) throw new Error(routeFailure(response.status, await response.text().catch(() => "")));
}

// Window functions.
export function currentWindowLabel(): string {
  return framework().windowLabel;
}

export function overlayDisplayOf(label: string): number | undefined {
  const digits = /^overlay-(\d+)$/.exec(label)?.[1];
  return digits === undefined ? undefined : Number(digits);
}

export function overlayDisplay(): number | undefined {
  return overlayDisplayOf(currentWindowLabel());
}

export function nativeBackdrop(): boolean {
  return new URLSearchParams(window.location.search).get("backdrop") === "native";
}

export function closeCurrentWindow(): void {
  invoke("plugin:window|close", { label: currentWindowLabel() }).catch((error) =>
    pageLog.error(`closing the window failed: ${describe(error)}`),
  );
}

// The window's close button asks the editor first; a request that arrives while one is being
// answered is only prevented.
export function guardEditorClose(mayClose: () => Promise<boolean>): Promise<Unlisten> {
  let busy = false;
  return framework().onCloseRequested((event) => {
    event.preventDefault();
    if (busy) return;
    busy = true;
    void (async () => {
      const answer = await attempt(mayClose());
      if (answer.ok && answer.value) {
        await invoke("plugin:window|destroy", { label: currentWindowLabel() }).catch((error) =>
          pageLog.error(`Editor close failed: ${describe(error)}`),
        );
      }
      busy = false;
    })();
  });
}
