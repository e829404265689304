// The recording chunk: the setup card and its state for the overlay, the input controls for both
// tones, the input lists and the desktop access list for Settings.
import { joinClassNames } from "../ipc";
import styles from "./recording.module.css";

export { SystemAccessList } from "./access";
export { RecordingSetupCard } from "./card";
export {
  AudioInputControls,
  CameraInputControl,
  HudSettingRow,
  InputHistoryControl,
  QualitySelect,
  type Tone,
} from "./controls";
export {
  CameraInputList,
  MicrophoneInputList,
  PermissionAccess,
  useCameraInputList,
  useMicrophoneInputList,
  usePermissionAccess,
} from "./lists";
export { defaultRecordingOptions, inputsSummary, qualityDescription, recordingOutputSize } from "./model";
export { RecordingSelection, useRecordingSelection } from "./selection";

// The root class of a page that shows the recording controls; it loads their style sheet.
export function recordingSetupClass(extra?: string): string {
  return joinClassNames(styles.setup, extra);
}
