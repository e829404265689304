// Recording: the recording defaults, edited with the recording setup's controls in their window
// tone. Each control reports a one-field patch; the page sends the whole options record and merges
// it once the core has it.
import { useState } from "react";
import {
  Caption,
  commands,
  type RecordingOptions,
  Select,
  SettingsGroup,
  SettingsRow,
  type SettingsView,
} from "../ipc";
import {
  AudioInputControls,
  CameraInputControl,
  InputHistoryControl,
  QualitySelect,
  qualityDescription,
} from "../recording/recording";
import { settle } from "../shares/pageCalls";
import { countdownChoices, countdownLabel } from "./settingsModel";
import styles from "./settings.module.css";
import type { InputLists } from "./useInputLists";

export type RecordingPatch = Partial<RecordingOptions>;

type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "failed"; message: string };

export function RecordingSection({
  view,
  inputs,
  merge,
}: {
  view: SettingsView;
  inputs: InputLists;
  merge: (change: Partial<SettingsView>) => void;
}) {
  const [save, setSave] = useState<SaveState>({ kind: "idle" });
  const patch = async (change: RecordingPatch) => {
    const options = { ...view.recording, ...change };
    setSave({ kind: "saving" });
    const answer = await settle(() => commands.setRecordingOptions(options));
    if (answer.ok && answer.value.status === "ok") {
      merge({ recording: options });
      setSave({ kind: "idle" });
    } else {
      setSave({
        kind: "failed",
        message: answer.ok
          ? "Couldn't save recording preferences"
          : answer.error instanceof Error
            ? answer.error.message
            : String(answer.error),
      });
    }
  };
  const options = view.recording;
  // Nothing changes while a save runs or a control asks the desktop for access.
  const disabled = save.kind === "saving" || inputs.microphones.requesting || inputs.cameras.requesting;
  const onPatch = (change: RecordingPatch) => void patch(change);
  return (
    <>
      <SettingsGroup
        title="Video"
        footer={
          <Caption>
            Editable recordings · 30 fps. Export to MP4 from the editor. Saved in your folder in Saving.
          </Caption>
        }
      >
        <SettingsRow
          label="Default quality"
          htmlFor="default-recording-quality"
          description={<span id="default-recording-quality-description">{qualityDescription(options.quality)}</span>}
        >
          <QualitySelect
            id="default-recording-quality"
            describedBy="default-recording-quality-description"
            quality={options.quality}
            disabled={disabled}
            tone="window"
            onChange={(quality) => onPatch({ quality })}
          />
        </SettingsRow>
        <SettingsRow
          label="Countdown"
          htmlFor="recording-countdown"
          description="Time to get ready after you press Record."
        >
          <Select
            id="recording-countdown"
            className={styles.select}
            value={options.countdownSeconds}
            disabled={disabled}
            onChange={(event) => onPatch({ countdownSeconds: Number(event.currentTarget.value) })}
          >
            {countdownChoices.map((seconds) => (
              <option key={seconds} value={seconds}>
                {countdownLabel(seconds)}
              </option>
            ))}
          </Select>
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Keyboard">
        <InputHistoryControl
          tone="window"
          keystrokes={options.keystrokes}
          disabled={disabled}
          onChange={(keystrokes) => onPatch({ keystrokes })}
        />
      </SettingsGroup>
      <SettingsGroup title="Camera">
        <CameraInputControl
          tone="window"
          camera={options.camera}
          inputs={inputs.cameras}
          disabled={disabled}
          onChange={(camera) => onPatch({ camera })}
        />
      </SettingsGroup>
      <SettingsGroup title="Audio">
        <AudioInputControls
          tone="window"
          audio={options.audio}
          inputs={inputs.microphones}
          disabled={disabled}
          systemAudioHint="Include sound from apps. Region selection only crops video."
          onChange={(audio) => onPatch({ audio })}
        />
      </SettingsGroup>
      {save.kind === "failed" ? <Caption tone="error">{save.message}</Caption> : null}
    </>
  );
}
