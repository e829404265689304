// The card at the bottom of the display: the source and its size, the Inputs and Options popovers,
// Record and Cancel, and the alerts that say why Record is off.
import {
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type SyntheticEvent,
  useEffect,
  useRef,
  useState,
} from "react";
import {
  HudButton,
  HudIconButton,
  HudSeparator,
  HudSurface,
  IconGlyph,
  joinClassNames,
  KeyHintTooltip,
  press,
  useOutsideDismissal,
  type UserAction,
} from "../ipc";
import { AudioInputControls, CameraInputControl, HudSettingRow, InputHistoryControl, QualitySelect } from "./controls";
import { inputsSummary, qualityDescription } from "./model";
import styles from "./recording.module.css";
import type { RecordingSelection } from "./selection";

type Popover = "inputs" | "options";

const sourceGlyph = { region: "scan", display: "monitor", activeWindow: "appWindow" } as const;

// Presses, moves and releases on the card stay off the selection below.
const stop = (event: SyntheticEvent) => event.stopPropagation();

// The overlay's own actions behind Record and Cancel, so that the buttons run what Enter and Escape run.
export interface RecordingCardActions {
  start: UserAction;
  cancel: UserAction;
}

export function RecordingSetupCard({
  selection,
  actions,
}: {
  selection: RecordingSelection;
  actions: RecordingCardActions;
}) {
  const [open, setOpen] = useState<Popover | null>(null);
  const lastChip = useRef<Popover | null>(null);
  const frame = useRef<HTMLDivElement>(null);
  const { options, busy, state } = selection;

  const close = (returnFocus: boolean) => {
    setOpen(null);
    const chip = lastChip.current
      ? frame.current?.querySelector<HTMLButtonElement>(`[aria-controls="recording-${lastChip.current}-panel"]`)
      : null;
    if (returnFocus) chip?.focus();
  };
  // A press outside leaves the focus where it is; Escape or another key returns it to the chip.
  useOutsideDismissal(open !== null, (event) => close(event.type === "keydown"), [frame]);

  useEffect(() => {
    if (open) frame.current?.querySelector<HTMLElement>(`#recording-${open}-panel`)?.focus();
  }, [open]);

  const toggle = (which: Popover) => {
    lastChip.current = which;
    setOpen((current) => (current === which ? null : which));
  };

  const summary = inputsSummary(options, selection.audioInputs.state, selection.microphoneAvailable);
  const alerts: Array<{ text: string; retry?: boolean }> = [];
  if (options.audio.microphone.kind !== "off" && open !== "inputs" && !selection.microphoneAvailable)
    alerts.push({ text: "Microphone unavailable. Open Inputs to choose an input or allow access." });
  if (options.camera !== null && !selection.cameraAvailable)
    alerts.push({ text: "Camera unavailable. Open Inputs to select a camera or turn it off." });
  if (state.kind === "error") alerts.push({ text: state.message, retry: state.operation === "defaults" });

  const chip = (which: Popover, label: string, content: ReactNode, tooltip?: string) => (
    <HudButton
      aria-label={label}
      aria-expanded={open === which}
      aria-controls={`recording-${which}-panel`}
      title={tooltip}
      disabled={busy}
      className={joinClassNames(styles.chip, which === "inputs" && styles.inputsChip)}
      onClick={() => toggle(which)}
    >
      {content}
      <IconGlyph name="chevronDown" size={10} className={styles.chevron} />
    </HudButton>
  );

  return (
    <div
      ref={frame}
      className={styles.cardFrame}
      onPointerDown={stop}
      onPointerMove={stop}
      onPointerUp={stop}
      onDoubleClick={stop}
    >
      {open ? (
        <HudSurface
          shape="card"
          id={`recording-${open}-panel`}
          role="dialog"
          aria-label={open === "inputs" ? "Recording inputs" : "Recording options"}
          tabIndex={-1}
          className={styles.popover}
          onKeyDown={(event: KeyboardEvent) => {
            if (event.key !== "Escape") event.stopPropagation();
          }}
        >
          <div className={styles.popoverHeading}>
            <h2>{open === "inputs" ? "Inputs" : "Options"}</h2>
            <HudIconButton
              label="Close options"
              icon={<IconGlyph name="close" size={16} />}
              onClick={(event: MouseEvent) => close(event.detail === 0)}
            />
          </div>
          <div className={styles.popoverBody}>
            {open === "inputs" ? (
              <>
                <CameraInputControl
                  tone="hud"
                  camera={options.camera}
                  inputs={selection.cameraInputs}
                  onChange={selection.setCamera}
                  disabled={busy}
                  bubbleError={selection.bubbleError}
                />
                <AudioInputControls
                  tone="hud"
                  audio={options.audio}
                  inputs={selection.audioInputs}
                  onChange={selection.setAudio}
                  disabled={busy}
                  systemAudioHint={
                    selection.mode === "activeWindow"
                      ? "Sound from the window's app, all its windows."
                      : "Sound from apps. A region crops only the video."
                  }
                />
              </>
            ) : (
              <>
                <HudSettingRow
                  icon="film"
                  label="Video quality"
                  htmlFor="recording-quality"
                  hint={qualityDescription(options.quality)}
                  hintId="recording-quality-description"
                >
                  <QualitySelect
                    id="recording-quality"
                    describedBy="recording-quality-description"
                    quality={options.quality}
                    disabled={busy}
                    tone="hud"
                    onChange={selection.setQuality}
                  />
                </HudSettingRow>
                <InputHistoryControl
                  tone="hud"
                  keystrokes={options.keystrokes}
                  disabled={busy}
                  onChange={selection.setKeystrokes}
                />
              </>
            )}
          </div>
          <p className={styles.popoverFooter}>This recording only · defaults in Settings</p>
        </HudSurface>
      ) : null}
      <HudSurface shape="card" role="dialog" aria-label="Record screen" className={styles.card}>
        <div className={styles.mainRow}>
          <div className={styles.source}>
            <span className={styles.sourceTile}>
              <IconGlyph name={sourceGlyph[selection.mode]} size={16} />
            </span>
            <span className={styles.hint} title={selection.hint}>
              {selection.hint}
            </span>
            {selection.size ? (
              <span className={styles.size} data-recording-size="">
                {selection.size.width} × {selection.size.height}
              </span>
            ) : null}
          </div>
          {chip(
            "inputs",
            "Recording inputs",
            <>
              <IconGlyph name={summary.glyph} size={16} />
              <span className={styles.chipLabel}>{summary.label}</span>
            </>,
            summary.detail,
          )}
          {chip(
            "options",
            "Options",
            <>
              <IconGlyph name="sliders" size={16} />
              <span className={styles.chipLabel}>Options</span>
            </>,
          )}
          <HudSeparator />
          <span className={styles.recordSlot}>
            <KeyHintTooltip label="Record" shortcut="↵">
              <HudButton
                variant="primary"
                aria-keyshortcuts="Enter"
                disabled={!actions.start.enabled}
                className={styles.record}
                onClick={() => {
                  setOpen(null);
                  press(actions.start)();
                }}
              >
                <span className={styles.dot} aria-hidden="true" />
                Record
              </HudButton>
            </KeyHintTooltip>
          </span>
          <HudIconButton
            label="Cancel"
            shortcut="Esc"
            icon={<IconGlyph name="close" size={16} />}
            onClick={press(actions.cancel)}
          />
        </div>
        {alerts.map((alert) => (
          <div key={alert.text} role="alert" className={styles.alert}>
            <span>{alert.text}</span>
            {alert.retry ? <HudButton onClick={selection.retryDefaults}>Try again</HudButton> : null}
          </div>
        ))}
      </HudSurface>
    </div>
  );
}
