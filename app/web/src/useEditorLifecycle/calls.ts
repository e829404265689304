// The editors' calls and events, from the generated bindings, answered as envelopes: the leave
// handshake and the image editor read a refusal as a value, and their handlers take payloads.
import {
  commands,
  events,
  type EditorLeaveRequested,
  type ImageEditorChanged,
  type IpcError,
  type Result,
} from "../ipc";

export type {
  EditorLeaveReason,
  EditorLeaveRequested,
  ImageEditorChanged,
  ImageEditorPhase,
  ImageSessionView,
} from "../ipc";

// A refusal (an error record or the framework's text) becomes the envelope's error; an `Error`
// is a failure of the call itself and is thrown on.
export async function envelope<T>(call: () => Promise<T>): Promise<Result<T, IpcError | string>> {
  try {
    return { status: "ok", data: await call() };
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

export const editorCalls = {
  editorLeaveRequest: () => envelope(() => commands.editorLeaveRequest()),
  imageEditorState: () => envelope(() => commands.imageEditorState()),
  onEditorLeaveRequested: (handler: (payload: EditorLeaveRequested) => void) =>
    events.editorLeaveRequested.listen((message) => handler(message.payload)),
  onEditorLeaveCancelled: (handler: () => void) => events.editorLeaveCancelled.listen(() => handler()),
  onImageEditorChanged: (handler: (payload: ImageEditorChanged) => void) =>
    events.imageEditorChanged.listen((message) => handler(message.payload)),
};
