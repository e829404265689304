// What the image editor shows beside the annotations: the background frame, the open panel, the
// state of Copy, Export and reveal, and the Move to Trash question; one reducer moves it.
import type { BackgroundFrame } from "./frame";

// A running output remembers what the status bar said before, for an export whose destination
// the user declines.
export type ActionState =
  { kind: "idle" } | { kind: "running"; before: ActionState } | { kind: "done"; message: string } | { kind: "failed" };
// The Move to Trash question: closed, asked, asked again after a refused move, or moving.
export type TrashState = "closed" | "confirm" | "failed" | "trashing";

export interface ImageEditorState {
  background: BackgroundFrame;
  panel: string | null;
  action: ActionState;
  trash: TrashState;
}

export type ImageEditorEvent =
  | { type: "background"; background: BackgroundFrame }
  | { type: "togglePanel"; id: string }
  | { type: "closePanel" }
  | { type: "outputStarted" }
  | { type: "outputDeclined" }
  | { type: "outputDone"; message: string }
  | { type: "failed" }
  | { type: "askTrash" }
  | { type: "trashing" }
  | { type: "trashFailed" }
  | { type: "closeTrash" };

export function imageEditorReducer(state: ImageEditorState, event: ImageEditorEvent): ImageEditorState {
  switch (event.type) {
    case "background":
      return { ...state, background: event.background };
    case "togglePanel":
      return { ...state, panel: state.panel === event.id ? null : event.id };
    case "closePanel":
      return { ...state, panel: null };
    case "outputStarted":
      return { ...state, action: { kind: "running", before: state.action } };
    case "outputDeclined":
      return state.action.kind === "running" ? { ...state, action: state.action.before } : state;
    case "outputDone":
      return { ...state, action: { kind: "done", message: event.message } };
    case "failed":
      return { ...state, action: { kind: "failed" } };
    case "askTrash":
      return { ...state, trash: "confirm" };
    case "trashing":
      return { ...state, trash: "trashing" };
    case "trashFailed":
      return { ...state, trash: "failed" };
    case "closeTrash":
      return { ...state, trash: "closed" };
  }
}
