// The recording input controls in their two tones: `hud` in the overlay's popovers, `window` in
// Settings. Texts, states and behaviour are the same in both; only the rows and buttons differ.
import { Children, type ReactNode, useId, useRef } from "react";
import {
  Button,
  callAndLog,
  type GlyphName,
  HudButton,
  IconGlyph,
  joinClassNames,
  type Keystrokes,
  type RecordingAudioOptions,
  type RecordingQuality,
  Select,
  Switch,
} from "../ipc";
import { type CameraInputList, type InputList, type MicrophoneInputList, usePermissionAccess } from "./lists";
import {
  audioNote,
  cameraNote,
  keystrokesDescription,
  microphoneOfValue,
  microphoneValue,
  missingCamera,
  missingDevice,
  qualityChoices,
  systemAudioToggled,
} from "./model";
import styles from "./recording.module.css";

export type Tone = "hud" | "window";

export function HudSettingRow({
  icon,
  label,
  htmlFor,
  hint,
  hintId,
  note,
  children,
}: {
  icon: GlyphName;
  label: string;
  htmlFor?: string;
  hint?: ReactNode;
  hintId?: string;
  note?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className={styles.hudRow}>
      <IconGlyph name={icon} size={16} className={styles.hudRowIcon} />
      {htmlFor ? (
        <label htmlFor={htmlFor} className={styles.hudRowLabel}>
          {label}
        </label>
      ) : (
        <span className={styles.hudRowLabel}>{label}</span>
      )}
      <div className={styles.hudRowControl}>{children}</div>
      {hint ? (
        <p id={hintId} className={styles.hudRowHint}>
          {hint}
        </p>
      ) : null}
      {note ? <div className={styles.hudRowNote}>{note}</div> : null}
    </div>
  );
}

function WindowRow({
  label,
  htmlFor,
  hint,
  hintId,
  hintTitle,
  children,
}: {
  label: string;
  htmlFor?: string;
  hint?: ReactNode;
  hintId?: string;
  hintTitle?: string;
  children?: ReactNode;
}) {
  return (
    <div className={styles.windowRow}>
      <div className={styles.windowRowText}>
        {htmlFor ? (
          <label htmlFor={htmlFor} className={styles.windowRowLabel}>
            {label}
          </label>
        ) : (
          <span className={styles.windowRowLabel}>{label}</span>
        )}
        {hint ? (
          <p id={hintId} className={styles.windowRowHint} title={hintTitle}>
            {hint}
          </p>
        ) : null}
      </div>
      <div className={styles.windowRowControl}>{children}</div>
    </div>
  );
}

function ToneButton({ tone, ...rest }: { tone: Tone; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return tone === "hud" ? <HudButton {...rest} /> : <Button {...rest} />;
}

// A note and its buttons, under the rows.
function Note({ tone, text, children }: { tone: Tone; text: string | null; children?: ReactNode }) {
  const buttons = Children.toArray(children);
  if (!text && buttons.length === 0) return null;
  return (
    <div className={joinClassNames(styles.note, tone === "hud" ? styles.hudNote : styles.windowNote)}>
      {text ? <p>{text}</p> : null}
      {buttons.length > 0 ? <div className={styles.noteButtons}>{buttons}</div> : null}
    </div>
  );
}

// An input other than Off first makes sure of the permission, asking the desktop when the list
// is not granted; the choice applies only once it is.
async function whenGranted<T extends { permission: string }>(inputs: InputList<T>, apply: () => void): Promise<void> {
  const list = inputs.state;
  const permission =
    list.kind === "ready" && list.inputs.permission === "granted" ? "granted" : (await inputs.request())?.permission;
  if (permission === "granted") apply();
}

export function QualitySelect({
  id,
  describedBy,
  quality,
  disabled,
  tone,
  onChange,
}: {
  id: string;
  describedBy?: string;
  quality: RecordingQuality;
  disabled?: boolean;
  tone: Tone;
  onChange: (quality: RecordingQuality) => void;
}) {
  return (
    <Select
      id={id}
      tone={tone}
      aria-describedby={describedBy}
      value={quality}
      disabled={disabled}
      className={tone === "hud" ? styles.hudSelect : styles.windowSelect}
      onChange={(event) => onChange(event.currentTarget.value as RecordingQuality)}
    >
      {qualityChoices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </Select>
  );
}

export function InputHistoryControl({
  keystrokes,
  disabled,
  tone,
  onChange,
}: {
  keystrokes: Keystrokes;
  disabled?: boolean;
  tone: Tone;
  onChange: (keystrokes: Keystrokes) => void;
}) {
  const id = useId();
  const access = usePermissionAccess("inputMonitoring");
  const state = access.state;
  const select = (
    <Select
      id={`${id}-select`}
      tone={tone}
      aria-describedby={`${id}-description`}
      value={keystrokes}
      disabled={disabled || state.kind === "requesting"}
      className={tone === "hud" ? styles.hudSelect : styles.windowSelect}
      onChange={(event) => {
        const next = event.currentTarget.value as Keystrokes;
        onChange(next);
        if (next !== "off") void access.request();
      }}
    >
      <option value="off">Off</option>
      <option value="shortcuts">Shortcuts &amp; gestures</option>
      <option value="all">All inputs</option>
    </Select>
  );
  const blocked = keystrokes !== "off" && state.kind === "ready" && state.access !== "granted";
  const note =
    blocked || state.kind === "error" ? (
      <p className={styles.accessNote}>
        {blocked ? (
          <>
            To show input history, allow Pimo Capture to read keys in your desktop's settings.{" "}
            <button
              type="button"
              className={joinClassNames(styles.link, tone === "hud" && styles.hudLink)}
              onClick={async () => {
                await access.request();
                await access.open();
              }}
            >
              Open Desktop Settings
            </button>
          </>
        ) : null}
        {state.kind === "error" ? <span className={styles.error}> {state.message}</span> : null}
      </p>
    ) : null;
  if (tone === "hud")
    return (
      <HudSettingRow
        icon="keyboard"
        label="Input history"
        htmlFor={`${id}-select`}
        hint={keystrokesDescription(keystrokes)}
        hintId={`${id}-description`}
        note={note}
      >
        {select}
      </HudSettingRow>
    );
  return (
    <>
      <WindowRow
        label="Input history"
        htmlFor={`${id}-select`}
        hint={keystrokesDescription(keystrokes)}
        hintId={`${id}-description`}
      >
        {select}
      </WindowRow>
      {note ? <div className={styles.windowNote}>{note}</div> : null}
    </>
  );
}

const defaultSystemAudioHint = "Window audio includes the whole app. Regions crop video, not sound.";

export function AudioInputControls({
  audio,
  inputs,
  onChange,
  disabled,
  tone,
  systemAudioHint = defaultSystemAudioHint,
}: {
  audio: RecordingAudioOptions;
  inputs: MicrophoneInputList;
  onChange: (audio: RecordingAudioOptions) => void;
  disabled?: boolean;
  tone: Tone;
  systemAudioHint?: string;
}) {
  const id = useId();
  const list = inputs.state;
  const off = disabled || list.kind === "loading";
  // The channel mode last seen in use comes back when system audio is turned on again.
  const lastChannel = useRef<"stereo" | "mono">(audio.systemAudio === "mono" ? "mono" : "stereo");
  if (audio.systemAudio !== "off") lastChannel.current = audio.systemAudio;
  const microphone = audio.microphone;
  const devices = list.kind === "ready" ? list.inputs.devices : [];
  const missing = missingDevice(microphone, list);
  const chosenName =
    microphone.kind === "device"
      ? (devices.find((d) => d.id === microphone.id)?.name ?? (missing ? "Disconnected microphone" : ""))
      : microphone.kind === "default"
        ? "System default"
        : "Off";

  const choose = async (value: string) => {
    const next = microphoneOfValue(value);
    if (next.kind === "off") return onChange({ ...audio, microphone: next });
    await whenGranted(inputs, () => onChange({ ...audio, microphone: next }));
  };

  const toggle = (
    <Switch
      aria-label="Record system audio"
      checked={audio.systemAudio !== "off"}
      disabled={off}
      className={tone === "hud" ? styles.hudSwitch : undefined}
      onChange={(on) => onChange(systemAudioToggled(audio, on, lastChannel.current))}
    />
  );
  const channels =
    tone === "window" && audio.systemAudio !== "off" ? (
      <Select
        aria-label="System audio channels"
        value={audio.systemAudio}
        disabled={off}
        className={styles.channelSelect}
        onChange={(event) =>
          onChange({ ...audio, systemAudio: event.currentTarget.value === "mono" ? "mono" : "stereo" })
        }
      >
        <option value="stereo">Stereo</option>
        <option value="mono">Mono</option>
      </Select>
    ) : null;
  const micSelect = (
    <Select
      id={`${id}-mic`}
      tone={tone}
      aria-label="Microphone input"
      title={chosenName}
      value={microphoneValue(microphone)}
      disabled={off}
      className={tone === "hud" ? styles.hudSelect : styles.windowSelect}
      onChange={(event) => void choose(event.currentTarget.value)}
    >
      <option value="off">Off</option>
      <option value="default">System default</option>
      {devices.map((device) => (
        <option key={device.id} value={`device:${device.id}`}>
          {device.isDefault ? `${device.name} (default)` : device.name}
        </option>
      ))}
      {microphone.kind === "device" && !devices.some((d) => d.id === microphone.id) ? (
        <option value={microphoneValue(microphone)}>{missing ? "Disconnected microphone" : "Checking…"}</option>
      ) : null}
    </Select>
  );
  const permission = list.kind === "ready" ? list.inputs.permission : null;
  const blocked = permission === "denied" || permission === "restricted";
  const note = (
    <Note tone={tone} text={audioNote(microphone, list)}>
      {permission === "notDetermined" && microphone.kind !== "off" ? (
        <ToneButton tone={tone} disabled={off} onClick={() => void inputs.request()}>
          Allow microphone
        </ToneButton>
      ) : null}
      {blocked ? (
        <ToneButton tone={tone} disabled={off} onClick={() => callAndLog("openMicrophoneSettings")}>
          Open Settings
        </ToneButton>
      ) : null}
      {list.kind === "error" || missing || blocked ? (
        <ToneButton tone={tone} disabled={disabled} onClick={inputs.refresh}>
          Refresh
        </ToneButton>
      ) : null}
    </Note>
  );
  if (tone === "hud")
    return (
      <>
        <HudSettingRow icon="speaker" label="System audio" hint={systemAudioHint}>
          {toggle}
        </HudSettingRow>
        <HudSettingRow icon="microphone" label="Microphone" htmlFor={`${id}-mic`} hint="Your voice or an external mic.">
          {micSelect}
        </HudSettingRow>
        {note}
      </>
    );
  return (
    <>
      <WindowRow
        label="System audio"
        hint={systemAudioHint}
        hintTitle="Window capture includes sound from the whole app. Regions crop video, not audio."
      >
        {channels}
        {toggle}
      </WindowRow>
      <WindowRow label="Microphone" htmlFor={`${id}-mic`} hint="Your voice or an external mic.">
        {micSelect}
      </WindowRow>
      {note}
    </>
  );
}

export function CameraInputControl({
  camera,
  inputs,
  onChange,
  disabled,
  tone,
  bubbleError = null,
}: {
  camera: string | null;
  inputs: CameraInputList;
  onChange: (camera: string | null) => void;
  disabled?: boolean;
  tone: Tone;
  bubbleError?: string | null;
}) {
  const id = useId();
  const list = inputs.state;
  const off = disabled || list.kind === "loading";
  const cameras = list.kind === "ready" ? list.inputs.inputs : [];
  const missing = missingCamera(camera, list);
  const chosenName =
    camera === null ? "Off" : (cameras.find((c) => c.id === camera)?.name ?? (missing ? "Disconnected camera" : ""));

  const choose = async (value: string) => {
    if (value === "") return onChange(null);
    await whenGranted(inputs, () => onChange(value));
  };

  const select = (
    <Select
      id={`${id}-camera`}
      tone={tone}
      aria-label="Camera input"
      title={chosenName}
      value={camera ?? ""}
      disabled={off}
      className={tone === "hud" ? styles.hudSelect : styles.windowSelect}
      onChange={(event) => void choose(event.currentTarget.value)}
    >
      <option value="">Off</option>
      {cameras.map((input) => (
        <option key={input.id} value={input.id}>
          {input.name}
        </option>
      ))}
      {camera !== null && !cameras.some((c) => c.id === camera) ? (
        <option value={camera}>{missing ? "Disconnected camera" : "Checking…"}</option>
      ) : null}
    </Select>
  );
  const permission = list.kind === "ready" ? list.inputs.permission : null;
  // No desktop has a camera pane: access comes from the video group, so only Refresh is offered.
  const note = (
    <Note tone={tone} text={cameraNote(camera, list, bubbleError)}>
      {missing || permission === "denied" || permission === "restricted" || list.kind === "error" ? (
        <ToneButton tone={tone} disabled={off} onClick={inputs.refresh}>
          Refresh
        </ToneButton>
      ) : null}
    </Note>
  );
  if (tone === "hud")
    return (
      <>
        <HudSettingRow
          icon="video"
          label="Camera"
          htmlFor={`${id}-camera`}
          hint="Bubble while recording; placed in the editor."
        >
          {select}
        </HudSettingRow>
        {note}
      </>
    );
  return (
    <>
      <WindowRow
        label="Camera"
        htmlFor={`${id}-camera`}
        hint="Recorded separately. Adjust position, size and shape in the editor."
      >
        {select}
      </WindowRow>
      {note}
    </>
  );
}
