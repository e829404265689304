// The video editor's tool rail, and the keys of the drawing tools, the annotations' rows and the
// selected camera, which run the stage's actions.
import { useEffect, useRef } from "react";
import { editorModalOpen } from "../editorChrome/editorChrome";
import type { AnnotationAction, AnnotationEditorState } from "../keyLetter/editor";
import type { AnnotationTool } from "../keyLetter/model";
import { AnnotationToolRail, type ToolRailActions } from "../keyLetter/rail";
import { runKeyCommand, type StageActions } from "./actions";
import { keyTarget, videoEditorCommand } from "./keys";

// The pixelate tool is not offered over a video.
export const videoTools: AnnotationTool[] = ["select", "arrow", "shape", "text", "step", "highlighter", "pen"];

export function VideoToolRail({
  toolkit,
  actions,
  dispatch,
}: {
  toolkit: AnnotationEditorState;
  actions: Required<ToolRailActions>;
  dispatch: (action: AnnotationAction) => void;
}) {
  return (
    <AnnotationToolRail
      tool={toolkit.tool}
      style={toolkit.style}
      variants={toolkit.variants}
      dispatch={dispatch}
      tools={videoTools}
      actions={actions}
    />
  );
}

export interface StageKeyContext {
  actions: StageActions;
  // the camera box is showing and selected
  cameraSelected: boolean;
  hasCamera: boolean;
}

// Runs before the editor's own key handler and takes only the keys whose action runs now.
export function useStageKeys(context: StageKeyContext): void {
  const ref = useRef(context);
  ref.current = context;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const c = ref.current;
      const command = videoEditorCommand(e, {
        ...keyTarget(e.target),
        modal: editorModalOpen(),
        cameraSelected: c.cameraSelected,
        hasCamera: c.hasCamera,
      });
      if (!command || !runKeyCommand(c.actions, command)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    // on the document: a camera drag's own keys on the window come first
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
