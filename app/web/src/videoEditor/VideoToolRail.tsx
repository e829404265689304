// The video editor's tool rail, and the keys of the drawing tools, the annotations' rows and the
// selected camera.
import { useEffect, useRef } from "react";
import { editorModalOpen } from "../editorChrome/editorChrome";
import type { RecordingLayers } from "../ipc";
import type { AnnotationAction, AnnotationEditorState } from "../keyLetter/editor";
import type { AnnotationTool } from "../keyLetter/model";
import { AnnotationToolRail } from "../keyLetter/rail";
import { videoEditorCommand } from "./keys";
import { logicalFrame, moveCameraBy, panFraming } from "./layers";
import { inspectorId } from "./LayerPanels";
import type { EditingSpace, Span } from "./time";

// The pixelate tool is not offered over a video.
export const videoTools: AnnotationTool[] = ["select", "arrow", "shape", "text", "step", "highlighter", "pen"];

export function VideoToolRail({
  toolkit,
  history,
  dispatch,
}: {
  toolkit: AnnotationEditorState;
  history: { canUndo: boolean; canRedo: boolean };
  dispatch: (action: AnnotationAction) => void;
}) {
  return (
    <AnnotationToolRail
      tool={toolkit.tool}
      style={toolkit.style}
      variants={toolkit.variants}
      dispatch={dispatch}
      tools={videoTools}
      history={history}
    />
  );
}

const typingTarget = (target: EventTarget | null) =>
  target instanceof Element &&
  (target.closest("textarea, select, [contenteditable=''], [contenteditable='true']") !== null ||
    (target instanceof HTMLInputElement && target.type !== "range"));

export interface StageKeyContext {
  toolkit: AnnotationEditorState;
  selection: Span | null;
  cameraOff: number | null;
  layers: RecordingLayers | null;
  // the camera box is showing and selected
  cameraSelected: boolean;
  framing: boolean;
  space: EditingSpace;
  sourceAspect: number;
  annotate: (action: AnnotationAction) => void;
  shiftLane: (step: -1 | 1) => void;
  deleteOverlay: (id: string) => void;
  deselectOverlay: () => void;
  toggleCamera: () => void;
  // turns the camera back on in the selected camera-off range
  showCameraOff: () => void;
  setLayers: (layers: RecordingLayers) => void;
  leaveFraming: () => void;
  deselectCamera: () => void;
}

// Runs before the editor's own key handler and takes only the keys it acts on.
export function useStageKeys(context: StageKeyContext): void {
  const ref = useRef(context);
  ref.current = context;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const c = ref.current;
      const target = e.target;
      const command = videoEditorCommand(e, {
        modal: editorModalOpen(),
        typing: typingTarget(target),
        slider: target instanceof HTMLInputElement && target.type === "range",
        inInspector: target instanceof Element && target.closest(`#${inspectorId}`) !== null,
        cameraSelected: c.cameraSelected,
        hasCamera: !!c.layers?.camera,
      });
      if (!command) return;
      const selectedId = c.toolkit.selectedId;
      const free = !c.selection && c.cameraOff === null;
      switch (command.name) {
        case "setTool":
          c.annotate({ type: "setTool", tool: command.tool });
          break;
        case "lane":
          if (selectedId === null) return;
          c.shiftLane(command.step);
          break;
        case "delete":
          if (!c.selection && c.cameraOff !== null) c.showCameraOff();
          else if (free && selectedId !== null) c.deleteOverlay(selectedId);
          else return;
          break;
        case "camera":
          c.toggleCamera();
          break;
        case "escape":
          if (!free || selectedId === null) return;
          c.deselectOverlay();
          break;
        case "cameraKey": {
          const layers = c.layers;
          const camera = layers?.camera;
          if (!layers || !camera) return;
          if (command.key === "escape") {
            if (c.framing) c.leaveFraming();
            else c.deselectCamera();
          } else if (command.key === "delete") {
            c.setLayers({ ...layers, camera: { ...camera, visible: false } });
            c.deselectCamera();
          } else {
            const moved = c.framing
              ? panFraming(
                  camera,
                  command.dx,
                  command.dy,
                  logicalFrame(camera, c.space, c.sourceAspect),
                  c.sourceAspect,
                )
              : moveCameraBy(camera, command.dx, command.dy, c.space, c.sourceAspect);
            c.setLayers({ ...layers, camera: moved });
          }
          break;
        }
        default:
          return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    // on the document: a camera drag's own keys on the window come first
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
