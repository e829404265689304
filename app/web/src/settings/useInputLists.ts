// The microphone and camera lists the Recording controls need, read as soon as the window opens,
// whatever section shows, and quietly again on every window focus.
import { useEffect, useState } from "react";
import { type CameraInputs, commands, type RecordingAudioInputs } from "../ipc";
import { endLifetime, onWindowFocus, settle, startLifetime } from "../shares/pageCalls";

export interface InputLists {
  audio: RecordingAudioInputs | null;
  cameras: CameraInputs | null;
}

export function useInputLists(): InputLists {
  const [audio, setAudio] = useState<RecordingAudioInputs | null>(null);
  const [cameras, setCameras] = useState<CameraInputs | null>(null);
  useEffect(() => {
    const lifetime = startLifetime();
    const read = () => {
      void settle(() => commands.recordingAudioInputs()).then((answer) => {
        if (lifetime.alive && answer.ok && answer.value.status === "ok") setAudio(answer.value.data);
      });
      void settle(() => commands.recordingCameraInputs()).then((answer) => {
        if (lifetime.alive && answer.ok && answer.value.status === "ok") setCameras(answer.value.data);
      });
    };
    onWindowFocus(lifetime, read);
    read();
    return () => endLifetime(lifetime);
  }, []);
  return { audio, cameras };
}
