// The Camera, Mouse and Keyboard inspector panels over the recording's layers, and the dock
// entries that open them.
import { type ReactNode, useState } from "react";
import { Inspector, InspectorRow, InspectorSlider, type PanelEntry } from "../editorChrome/editorChrome";
import {
  HudButton,
  IconGlyph,
  type CameraAspect,
  type CameraLayer,
  type CameraShape,
  type LayerCorner,
  type RecordingLayerInfo,
  type RecordingLayers,
  Select,
  Switch,
} from "../ipc";
import { corners, framingSliders, resetLayout } from "./layers";
import {
  cameraSizes,
  canResetLayout,
  cornerLabels,
  cursorSizes,
  framingValueText,
  inspectorId,
  keyboardSizes,
  layoutHint,
  positionChoice,
  roundnessText,
  sizeChoices,
  zoomValueText,
} from "./panels";

export { inspectorId };
import styles from "./videoEditorPanels.module.css";

export type PanelId = "camera" | "mouse" | "keyboard";
const panelNames: Record<PanelId, string> = { camera: "Camera", mouse: "Mouse", keyboard: "Keyboard" };

// A plain movie has no layers, so no panels.
export const layerPanelEntries = (layers: RecordingLayers | null): PanelEntry[] =>
  layers
    ? [
        { id: "camera", label: "Camera", icon: <IconGlyph name="video" size={16} /> },
        { id: "mouse", label: "Mouse", icon: <IconGlyph name="pointer" size={16} /> },
        { id: "keyboard", label: "Keyboard", icon: <IconGlyph name="keyboard" size={16} /> },
      ]
    : [];

// The stage's camera selection and mode, and the open panel.
export interface LayerUi {
  panel: PanelId | null;
  cameraSelected: boolean;
  framing: boolean;
}

export function useLayerUi() {
  const [ui, setUi] = useState<LayerUi>({ panel: null, cameraSelected: false, framing: false });
  return {
    ui,
    // choosing a panel, or its close button, leaves the camera and framing mode
    choosePanel: (id: string | null) =>
      setUi((u) => ({
        panel: id === null || id === u.panel ? null : (id as PanelId),
        cameraSelected: false,
        framing: false,
      })),
    selectCamera: () => setUi((u) => ({ ...u, cameraSelected: true, panel: "camera" })),
    deselectCamera: () =>
      setUi((u) => (u.cameraSelected || u.framing ? { ...u, cameraSelected: false, framing: false } : u)),
    leaveFraming: () => setUi((u) => ({ ...u, framing: false })),
    toggleFraming: () => setUi((u) => ({ panel: "camera", cameraSelected: true, framing: !u.framing })),
  };
}

// How the panels change the layers: one edit, or a slider's draft, commit and cancel.
export interface LayerEdits {
  set: (layers: RecordingLayers) => void;
  drag: (layers: RecordingLayers) => void;
  commit: () => void;
  cancel: () => void;
}

export interface LayerInspectorProps {
  panel: PanelId;
  layers: RecordingLayers;
  info: RecordingLayerInfo | null;
  sourceAspect: number;
  framing: boolean;
  edits: LayerEdits;
  onAdjustFraming: () => void;
  onClose: () => void;
}

export function LayerInspector({
  panel,
  layers,
  info,
  sourceAspect,
  framing,
  edits,
  onAdjustFraming,
  onClose,
}: LayerInspectorProps) {
  const name = panelNames[panel];
  return (
    <Inspector
      id={inspectorId}
      title={name}
      label={`${name} settings`}
      footer="Save to keep your changes"
      onClose={onClose}
    >
      {panel === "camera" ? (
        <CameraPanel
          layers={layers}
          sourceAspect={sourceAspect}
          framing={framing}
          edits={edits}
          onAdjustFraming={onAdjustFraming}
        />
      ) : null}
      {panel === "mouse" ? <MousePanel layers={layers} edits={edits} /> : null}
      {panel === "keyboard" ? (
        <KeyboardPanel layers={layers} captured={info?.keyboardCaptured ?? false} edits={edits} />
      ) : null}
    </Inspector>
  );
}

const shapeChoices: Array<{ value: CameraShape; label: string }> = [
  { value: "circle", label: "Circle" },
  { value: "square", label: "Square" },
  { value: "rounded", label: "Rectangle" },
];
const aspectChoices: Array<{ value: CameraAspect; label: string }> = [
  { value: "original", label: "Original camera ratio" },
  { value: "classic", label: "Classic (4:3)" },
  { value: "wide", label: "Wide (16:9)" },
];

function Section({
  label,
  heading,
  action,
  hint,
  children,
}: {
  label: string;
  heading: string;
  action: ReactNode;
  hint: string;
  children?: ReactNode;
}) {
  return (
    <section aria-label={label} className={styles.section}>
      <div className={styles.heading}>
        <h3>{heading}</h3>
        {action}
      </div>
      <p className={styles.hint}>{hint}</p>
      {children}
    </section>
  );
}

function CameraPanel({
  layers,
  sourceAspect,
  framing,
  edits,
  onAdjustFraming,
}: {
  layers: RecordingLayers;
  sourceAspect: number;
  framing: boolean;
  edits: LayerEdits;
  onAdjustFraming: () => void;
}) {
  const camera = layers.camera;
  if (!camera) return <p className={styles.note}>No camera was captured in this recording.</p>;
  const off = !camera.visible;
  const set = (change: Partial<CameraLayer>) => edits.set({ ...layers, camera: { ...camera, ...change } });
  const drag = (change: Partial<CameraLayer>) => edits.drag({ ...layers, camera: { ...camera, ...change } });
  const framingNow = camera.framing ?? { zoom: 100, x: 5000, y: 5000 };
  const enabled = framingSliders(camera, sourceAspect);
  const slider = { onCommit: edits.commit, onCancel: edits.cancel };
  return (
    <>
      <InspectorRow label="Show camera" description="Drag the camera to move it. Use its corner handles to resize.">
        <Switch aria-label="Show camera" checked={camera.visible} onChange={(visible) => set({ visible })} />
      </InspectorRow>
      <Section
        label="Camera layout"
        heading="Layout"
        action={
          <HudButton
            disabled={!canResetLayout(camera)}
            onClick={() => edits.set({ ...layers, camera: resetLayout(camera) })}
          >
            Reset layout
          </HudButton>
        }
        hint={layoutHint(camera)}
      >
        <InspectorRow label="Position">
          <Select
            tone="hud"
            aria-label="Camera position"
            disabled={off}
            value={positionChoice(camera)}
            onChange={(e) => {
              const { position: _position, ...rest } = camera;
              edits.set({ ...layers, camera: { ...rest, corner: e.target.value as LayerCorner } });
            }}
          >
            {corners.map((corner) => (
              <option key={corner} value={corner}>
                {cornerLabels[corner]}
              </option>
            ))}
            {camera.position ? (
              <option value="custom" disabled>
                Custom position
              </option>
            ) : null}
          </Select>
        </InspectorRow>
        <InspectorRow label="Size">
          <SizeSelect
            label="Camera size"
            sizes={cameraSizes}
            value={camera.size}
            disabled={off}
            onChange={(size) => set({ size })}
          />
        </InspectorRow>
        <InspectorRow label="Shape" stacked>
          <div role="group" aria-label="Camera shape" className={styles.shapes}>
            {shapeChoices.map((choice) => (
              <button
                key={choice.value}
                type="button"
                className={styles.shape}
                aria-pressed={camera.shape === choice.value}
                disabled={off}
                onClick={() => camera.shape !== choice.value && set({ shape: choice.value })}
              >
                <span className={styles.shapePreview} data-shape={choice.value} aria-hidden="true" />
                {choice.label}
              </button>
            ))}
          </div>
        </InspectorRow>
        {camera.shape === "rounded" ? (
          <InspectorRow label="Aspect ratio">
            <Select
              tone="hud"
              aria-label="Camera aspect ratio"
              disabled={off}
              value={camera.aspect ?? "classic"}
              onChange={(e) => set({ aspect: e.target.value as CameraAspect })}
            >
              {aspectChoices.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </Select>
          </InspectorRow>
        ) : null}
        {camera.shape !== "circle" ? (
          <InspectorSlider
            label="Corner radius"
            value={camera.roundness ?? 8}
            min={0}
            max={50}
            text={roundnessText(camera)}
            disabled={off}
            onChange={(roundness) => drag({ roundness })}
            {...slider}
          />
        ) : null}
      </Section>
      <Section
        label="Camera framing"
        heading="Framing"
        action={
          <HudButton aria-pressed={framing} disabled={off} onClick={onAdjustFraming}>
            {framing ? "Done" : "Adjust framing"}
          </HudButton>
        }
        hint={
          framing
            ? "Drag inside the camera to frame your face. Escape finishes."
            : "Zoom and shift the image inside the frame to keep your face visible."
        }
      >
        <InspectorSlider
          label="Camera zoom"
          value={framingNow.zoom}
          min={100}
          max={300}
          text={zoomValueText(framingNow.zoom)}
          disabled={off}
          onChange={(zoom) => drag({ framing: { ...framingNow, zoom } })}
          {...slider}
        />
        <div className={styles.pair}>
          <InspectorSlider
            label="Horizontal framing"
            value={framingNow.x}
            min={0}
            max={10000}
            text={framingValueText(framingNow.x)}
            disabled={off || !enabled.horizontal}
            onChange={(x) => drag({ framing: { ...framingNow, x } })}
            {...slider}
          />
          <InspectorSlider
            label="Vertical framing"
            value={framingNow.y}
            min={0}
            max={10000}
            text={framingValueText(framingNow.y)}
            disabled={off || !enabled.vertical}
            onChange={(y) => drag({ framing: { ...framingNow, y } })}
            {...slider}
          />
        </div>
        <p className={styles.hint}>Zoom in to unlock movement when the image already fits an axis.</p>
      </Section>
      <InspectorRow label="Mirror camera" description="Flip your camera horizontally.">
        <Switch
          aria-label="Mirror camera"
          checked={camera.mirror}
          disabled={off}
          onChange={(mirror) => set({ mirror })}
        />
      </InspectorRow>
    </>
  );
}

function SizeSelect({
  label,
  sizes,
  value,
  disabled,
  onChange,
}: {
  label: string;
  sizes: number[];
  value: number;
  disabled: boolean;
  onChange: (size: number) => void;
}) {
  return (
    <Select
      tone="hud"
      aria-label={label}
      disabled={disabled}
      value={String(value)}
      onChange={(e) => onChange(Number(e.target.value))}
    >
      {sizeChoices(sizes, value).map((size) => (
        <option key={size} value={String(size)}>
          {size}%
        </option>
      ))}
    </Select>
  );
}

function MousePanel({ layers, edits }: { layers: RecordingLayers; edits: LayerEdits }) {
  const set = (change: Partial<RecordingLayers>) => edits.set({ ...layers, ...change });
  return (
    <>
      <InspectorRow label="Show cursor" description="Keep the pointer at its recorded position.">
        <Switch aria-label="Show cursor" checked={layers.cursor} onChange={(cursor) => set({ cursor })} />
      </InspectorRow>
      <InspectorRow label="Cursor size" description="Make the pointer easier to follow.">
        <SizeSelect
          label="Cursor size"
          sizes={cursorSizes}
          value={layers.cursorSize}
          disabled={!layers.cursor}
          onChange={(cursorSize) => set({ cursorSize })}
        />
      </InspectorRow>
      <h3 className={styles.subheading}>Attention effects</h3>
      <InspectorRow label="Click feedback" description="Show a ring where each mouse click happened.">
        <Switch aria-label="Click feedback" checked={layers.clicks} onChange={(clicks) => set({ clicks })} />
      </InspectorRow>
      <InspectorRow label="Cursor spotlight" description="Dim the screen outside the pointer's spotlight.">
        <Switch aria-label="Cursor spotlight" checked={layers.spotlight} onChange={(spotlight) => set({ spotlight })} />
      </InspectorRow>
      <p className={styles.note}>
        Effects follow the original mouse movement and stay in sync when you trim the video.
      </p>
    </>
  );
}

function KeyboardPanel({ layers, captured, edits }: { layers: RecordingLayers; captured: boolean; edits: LayerEdits }) {
  const set = (change: Partial<RecordingLayers>) => edits.set({ ...layers, ...change });
  return (
    <>
      <InspectorRow
        label="Input history"
        description={
          captured
            ? "Display the shortcuts and keys captured during recording."
            : "Input history was off during recording."
        }
      >
        <Switch
          aria-label="Input history"
          checked={layers.keyboard}
          disabled={!captured}
          onChange={(keyboard) => set({ keyboard })}
        />
      </InspectorRow>
      {captured ? (
        <>
          <InspectorRow label="Position">
            <Select
              tone="hud"
              aria-label="Input history position"
              disabled={!layers.keyboard}
              value={layers.keyboardCorner}
              onChange={(e) => set({ keyboardCorner: e.target.value as LayerCorner })}
            >
              {corners.map((corner) => (
                <option key={corner} value={corner}>
                  {cornerLabels[corner]}
                </option>
              ))}
            </Select>
          </InspectorRow>
          <InspectorRow label="Size">
            <SizeSelect
              label="Input history size"
              sizes={keyboardSizes}
              value={layers.keyboardSize}
              disabled={!layers.keyboard}
              onChange={(keyboardSize) => set({ keyboardSize })}
            />
          </InspectorRow>
        </>
      ) : null}
      <p className={styles.note}>Only input captured under the recording's keyboard policy is available.</p>
    </>
  );
}
