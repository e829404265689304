// Recording: the recording defaults. Each control reports a one-field patch; the page sends the
// whole options record and merges it once the core has it. The quality, keyboard, camera and audio
// controls of the recording setup take the places marked here.
import { useState } from "react";
import { Caption, commands, type RecordingOptions, Select, SettingsGroup, SettingsRow } from "../ipc";
import { recordingSetupClass } from "../recording/recording";
import { settle } from "../shares/pageCalls";
import { countdownChoices, countdownLabel } from "./settingsModel";
import styles from "./settings.module.css";
import type { SettingsView } from "./settingsTypes";
import type { InputLists } from "./useInputLists";

export type RecordingPatch = Partial<RecordingOptions>;

type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "failed"; message: string };

// What a recording setup control gets in its place.
export interface RecordingPlaceProps {
  options: RecordingOptions;
  inputs: InputLists;
  disabled: boolean;
  onPatch: (patch: RecordingPatch) => void;
}

function RecordingPlace({ name }: { name: "quality" | "keystrokes" | "camera" | "audio" } & RecordingPlaceProps) {
  return <div className={recordingSetupClass(styles.place)} data-recording-place={name} />;
}

export function RecordingSection({ view, inputs, merge }: { view: SettingsView; inputs: InputLists; merge: (change: Partial<SettingsView>) => void }) {
  const [save, setSave] = useState<SaveState>({ kind: "idle" });
  const patch = async (change: RecordingPatch) => {
    const options = { ...view.recording, ...change };
    setSave({ kind: "saving" });
    const answer = await settle(() => commands.setRecordingOptions(options));
    if (answer.ok && answer.value.status === "ok") {
      merge({ recording: options });
      setSave({ kind: "idle" });
    } else {
      setSave({ kind: "failed", message: answer.ok ? "Couldn't save recording preferences" : answer.error instanceof Error ? answer.error.message : String(answer.error) });
    }
  };
  const place = { options: view.recording, inputs, disabled: save.kind === "saving", onPatch: (change: RecordingPatch) => void patch(change) };
  return (
    <>
      <SettingsGroup title="Video" footer={<Caption>Editable recordings · 30 fps. Export to MP4 from the editor. Saved in your folder in Saving.</Caption>}>
        <SettingsRow label="Default quality" htmlFor="recording-quality">
          <RecordingPlace name="quality" {...place} />
        </SettingsRow>
        <SettingsRow label="Countdown" htmlFor="recording-countdown" description="Time to get ready after you press Record.">
          <Select
            id="recording-countdown"
            className={styles.select}
            value={view.recording.countdownSeconds}
            disabled={place.disabled}
            onChange={(event) => place.onPatch({ countdownSeconds: Number(event.currentTarget.value) })}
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
        <RecordingPlace name="keystrokes" {...place} />
      </SettingsGroup>
      <SettingsGroup title="Camera">
        <RecordingPlace name="camera" {...place} />
      </SettingsGroup>
      <SettingsGroup title="Audio">
        <RecordingPlace name="audio" {...place} />
      </SettingsGroup>
      {save.kind === "failed" ? <Caption tone="error">{save.message}</Caption> : null}
    </>
  );
}
