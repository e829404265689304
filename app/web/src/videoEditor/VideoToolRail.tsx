// The video editor's tool rail.
import type { AnnotationAction, AnnotationEditorState } from "../keyLetter/editor";
import type { AnnotationTool } from "../keyLetter/model";
import { AnnotationToolRail, type ToolRailActions } from "../keyLetter/rail";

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
