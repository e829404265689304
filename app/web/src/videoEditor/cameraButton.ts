// What the transport bar's camera button does for the current selection.
import { cameraCoverage, sourcePieces } from "./cuts";
import { shownProject, type VideoEditorState } from "./editorState";

export interface CameraButton {
  label: "Turn camera on here" | "Turn camera off in the selection";
  icon: "video" | "videoOff";
  // null: nothing selected, so the button is disabled
  action: "showCamera" | "hideCamera" | null;
}

// Null when the project has no camera layer: then there is no button.
export function cameraButtonOf(state: VideoEditorState): CameraButton | null {
  const project = shownProject(state);
  const camera = project.layers?.camera;
  if (!camera) return null;
  const hidden = camera.hidden ?? [];
  const on: CameraButton = { label: "Turn camera on here", icon: "video", action: "showCamera" };
  if (state.cameraOff !== null && hidden[state.cameraOff]) return on;
  if (!state.selection) return { label: "Turn camera off in the selection", icon: "videoOff", action: null };
  if (cameraCoverage(hidden, sourcePieces(project.segments, state.selection)) === "off") return on;
  return { label: "Turn camera off in the selection", icon: "videoOff", action: "hideCamera" };
}
