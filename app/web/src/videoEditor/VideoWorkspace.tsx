// What the video editor adds around and over its stage: the tool rail, the layers' panels and dock,
// the drawing layer and the camera box, with the keys and presses that go with them.
import { type ReactNode, useEffect, useRef } from "react";
import type { EditorWorkspaceProps } from "../editorChrome/EditorWorkspace";
import type { AnnotationAction } from "../keyLetter/editor";
import { HudIconButton, IconGlyph, press, type RecordingLayerInfo } from "../ipc";
import { type StageActions, type VideoAction, videoStageActions } from "./actions";
import { cameraButtonOf } from "./cameraButton";
import { CameraBox } from "./CameraBox";
import { shownProject, type VideoEditorAction, type VideoEditorState } from "./editorState";
import { inspectorId, type LayerEdits, LayerInspector, layerPanelEntries, useLayerUi } from "./LayerPanels";
import { sourceAspectOf } from "./layers";
import { TimedAnnotationStage } from "./TimedAnnotationStage";
import type { EditingSpace } from "./time";
import { VideoToolRail } from "./VideoToolRail";

export interface VideoWorkspaceInput {
  state: VideoEditorState;
  edit: (action: VideoEditorAction) => void;
  pause: () => void;
  info: RecordingLayerInfo | null;
  space: EditingSpace;
  fit: number;
  // the preview is ready and reports the camera showing
  cameraShowing: boolean;
  // the editor's own undo and redo, which the rail's buttons run
  history: { undo: VideoAction; redo: VideoAction };
}

export interface VideoWorkspace {
  frame: Omit<EditorWorkspaceProps, "children">;
  stage: ReactNode;
  // the transport bar's camera button, when the project has a camera layer
  cameraButton: ReactNode;
  // the stage's actions, which take their keys before the editor's
  keys: { stage: StageActions; cameraSelected: boolean; hasCamera: boolean };
}

export function useVideoWorkspace({
  state,
  edit,
  pause,
  info,
  space,
  fit,
  cameraShowing,
  history,
}: VideoWorkspaceInput): VideoWorkspace {
  const { ui, choosePanel, selectCamera, deselectCamera, leaveFraming, toggleFraming } = useLayerUi();
  const layers = shownProject(state).layers;
  const toolkit = state.annotation;
  const sourceAspect = sourceAspectOf(info?.cameraSourceSize);
  const annotate = (action: AnnotationAction) => edit({ type: "annotation", action });
  const edits: LayerEdits = {
    set: (next) => edit({ type: "layers", layers: next }),
    drag: (next) => edit({ type: "dragLayers", layers: next }),
    commit: () => edit({ type: "endDrag" }),
    cancel: () => edit({ type: "cancelDrag" }),
  };
  const camera = layers?.camera ?? null;
  const showBox = !!camera && camera.visible && cameraShowing && toolkit.tool === "select" && fit > 0;
  const cameraSelected = showBox && ui.cameraSelected;
  const cameraButton = cameraButtonOf(state);
  const actions = videoStageActions({
    toolkit,
    selection: state.selection,
    cameraOff: state.cameraOff,
    layers,
    cameraButton,
    framing: ui.framing,
    space,
    sourceAspect,
    edit,
    leaveFraming,
    deselectCamera,
  });

  // A press anywhere but on the camera, its panel or the dock lets go of the camera.
  const selectedRef = useRef(ui.cameraSelected || ui.framing);
  selectedRef.current = ui.cameraSelected || ui.framing;
  const deselectRef = useRef(deselectCamera);
  deselectRef.current = deselectCamera;
  useEffect(() => {
    const press = (event: PointerEvent) => {
      if (!selectedRef.current || !(event.target instanceof Element)) return;
      if (event.target.closest(`[data-camera-box], #${inspectorId}, [role=toolbar][aria-label=Panels]`)) return;
      deselectRef.current();
    };
    window.addEventListener("pointerdown", press, true);
    return () => window.removeEventListener("pointerdown", press, true);
  }, []);

  const adjustFraming = () => {
    pause();
    if (toolkit.tool !== "select") annotate({ type: "setTool", tool: "select" });
    toggleFraming();
  };
  const frame: VideoWorkspace["frame"] = {
    tools: <VideoToolRail toolkit={toolkit} actions={{ setTool: actions.setTool, ...history }} dispatch={annotate} />,
    panels: layerPanelEntries(layers),
    panel: layers ? ui.panel : null,
    panelId: inspectorId,
    onPanel: (id) => {
      edit({ type: "settle" });
      choosePanel(id);
    },
    inspector:
      layers && ui.panel ? (
        <LayerInspector
          panel={ui.panel}
          layers={layers}
          info={info}
          sourceAspect={sourceAspect}
          framing={ui.framing}
          edits={edits}
          onAdjustFraming={adjustFraming}
          onClose={() => choosePanel(null)}
        />
      ) : null,
  };
  const stage = (
    <>
      <TimedAnnotationStage
        toolkit={toolkit}
        space={space}
        fit={fit}
        dispatch={annotate}
        onPress={() => {
          pause();
          deselectCamera();
        }}
      />
      {showBox && layers && camera ? (
        <div data-camera-box="">
          <CameraBox
            camera={camera}
            space={space}
            sourceAspect={sourceAspect}
            fit={fit}
            selected={cameraSelected}
            framing={ui.framing}
            onPress={() => {
              pause();
              if (toolkit.selectedId !== null) edit({ type: "selectOverlay", id: null });
            }}
            onSelect={selectCamera}
            onDrag={(next) => edits.drag({ ...layers, camera: next })}
            onCommit={edits.commit}
            onCancel={edits.cancel}
          />
        </div>
      ) : null}
    </>
  );
  const cameraButtonNode = cameraButton ? (
    <HudIconButton
      label={cameraButton.label}
      shortcut="C"
      icon={<IconGlyph name={cameraButton.icon} size={16} />}
      disabled={!actions.toggleCamera.enabled}
      onClick={press(actions.toggleCamera)}
    />
  ) : null;
  return {
    frame,
    stage,
    cameraButton: cameraButtonNode,
    keys: { stage: actions, cameraSelected, hasCamera: camera !== null },
  };
}
