// The video editor's session commands and events that the generated bindings do not list yet,
// called by name with their payloads typed here; they move to the bindings once the core has them.
import { framework, invoke, type IpcError, type RecordingLayers, type Result, type Unlisten } from "../ipc";
import type { VideoPreviewChanged } from "../videoEditor/transport";

export type VideoInfo = { durationMs: number; width: number; height: number };

export type RecordingLayerInfo = {
  defaults: RecordingLayers;
  keyboardCaptured: boolean;
  warnings: string[];
  cameraSourceSize: { width: number; height: number } | null;
};

export type EditorSessionView = {
  id: number;
  name: string;
  video: VideoInfo;
  project: string | null;
  recordingLayers: RecordingLayerInfo | null;
};

export type EditorWindowPhase =
  | { kind: "empty" }
  | { kind: "loading" }
  | { kind: "ready"; session: EditorSessionView }
  | { kind: "failed"; message: string };

export type EditorWindowState = { revision: number; phase: EditorWindowPhase };

async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const page = framework();
  const callback = page.registerCallback((message) => handler((message as { payload: T }).payload));
  try {
    const eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
    return () => {
      page.unregisterCallback(callback);
      void invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
    };
  } catch (error) {
    page.unregisterCallback(callback);
    throw error;
  }
}

async function ask<T>(command: string): Promise<Result<T, IpcError | string>> {
  try {
    return { status: "ok", data: await invoke<T>(command) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as IpcError | string };
  }
}

export const sessionCalls = {
  videoEditorSession: () => ask<EditorWindowState>("video_editor_session"),
  onVideoEditorOpened: (handler: (state: EditorWindowState) => void) => listen<{ state: EditorWindowState }>("video-editor-opened", (p) => handler(p.state)),
  onVideoPreviewChanged: (handler: (report: VideoPreviewChanged) => void) => listen("video-preview-changed", handler),
};

// The error of a failed command as the page raises it: its message, else the error as JSON.
export function errorText(error: IpcError | string): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown }).message;
  return typeof message === "string" ? message : JSON.stringify(error);
}
