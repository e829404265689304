// The editors' commands and events that the generated bindings do not list yet, called by name
// through the page client with their payloads typed here. Once the core's catalogue carries them
// they move to the bindings and this file goes.
import { framework, invoke, type Result, type IpcError, type Unlisten } from "../ipc";

export type EditorLeaveReason = "switch" | "quit" | "close";

export type EditorLeaveRequested = { request: number; reason: EditorLeaveReason };

export type ImageSessionView = {
  id: number;
  name: string;
  width: number;
  height: number;
  logicalWidth: number;
  logicalHeight: number;
  project: string;
};

export type ImageEditorPhase =
  | { kind: "empty" }
  | { kind: "loading" }
  | { kind: "ready"; session: ImageSessionView }
  | { kind: "failed"; message: string };

export type ImageEditorChanged = { revision: number; phase: ImageEditorPhase };

export async function enveloped<T>(command: string, args?: Record<string, unknown>): Promise<Result<T, IpcError | string>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as IpcError | string };
  }
}

// The error of a failed command as the page raises it: its message, else the error as JSON.
export function errorText(error: IpcError | string): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown }).message;
  return typeof message === "string" ? message : JSON.stringify(error);
}

// A file chooser's answer: the chosen path, or null when the person cancelled; a failure raises
// its text.
export function chosenPath(answer: Result<string | null, IpcError | string>): string | null {
  if (answer.status === "error") throw new Error(errorText(answer.error));
  return answer.data;
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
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

export const editorCalls = {
  editorLeaveRequest: () => enveloped<EditorLeaveRequested | null>("editor_leave_request"),
  imageEditorState: () => enveloped<ImageEditorChanged>("image_editor_state"),
  onEditorLeaveRequested: (handler: (payload: EditorLeaveRequested) => void) => listen("editor-leave-requested", handler),
  onEditorLeaveCancelled: (handler: () => void) => listen<null>("editor-leave-cancelled", () => handler()),
  onImageEditorChanged: (handler: (payload: ImageEditorChanged) => void) => listen("image-editor-changed", handler),
};
