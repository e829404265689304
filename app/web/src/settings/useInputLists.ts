// The microphone and camera lists the Recording controls need, read as soon as the window opens,
// whatever section shows, and quietly again on every window focus.
import {
  type CameraInputList,
  type MicrophoneInputList,
  useCameraInputList,
  useMicrophoneInputList,
} from "../recording/lists";

export interface InputLists {
  microphones: MicrophoneInputList;
  cameras: CameraInputList;
}

export function useInputLists(): InputLists {
  return { microphones: useMicrophoneInputList(), cameras: useCameraInputList() };
}
