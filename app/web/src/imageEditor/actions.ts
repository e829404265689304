// The image editor's user commands, one registry: the keys, the title bar, the zoom controls and
// the tool rail all run these, so a key does what its button does, and nothing while it is disabled.
import type { UserAction } from "../ipc";
import type { AnnotationTool } from "../keyLetter/model";

export type ImageActions = Record<
  | "save"
  | "zoomIn"
  | "zoomOut"
  | "fit"
  | "actualSize"
  | "undo"
  | "redo"
  | "export"
  | "copy"
  | "deleteSelected"
  | "escape",
  UserAction
> & {
  setTool: UserAction<[tool: AnnotationTool]>;
};
