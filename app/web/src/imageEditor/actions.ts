// The image editor's user commands, one registry: the keys, the title bar, the zoom controls and
// the tool rail all run these, so a key does what its button does, and nothing while it is disabled.
import { runFirstEnabled, type UserAction } from "../ipc";
import type { AnnotationTool } from "../keyLetter/model";
import type { ImageEditorCommand } from "./keys";

export type ImageActions = Record<Exclude<ImageEditorCommand["name"], "setTool">, UserAction> & {
  setTool: UserAction<[tool: AnnotationTool]>;
};

// Runs the action a key stands for; false when it cannot run now.
export function runImageCommand(actions: ImageActions, command: ImageEditorCommand): boolean {
  return command.name === "setTool"
    ? runFirstEnabled([actions.setTool], command.tool)
    : runFirstEnabled([actions[command.name]]);
}
