// What one recording view will record: the target of its mode, the options of this recording
// (the saved defaults, changed here for this recording only), the camera bubble and the start.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  type CaptureMode,
  commands,
  type Display,
  type Keystrokes,
  pageLog,
  type Rect,
  type RecordingAudioOptions,
  type RecordingOptions,
  type RecordingQuality,
  type RecordingTarget,
  type WindowInfo,
  settle,
} from "../ipc";
import { type CameraInputList, type MicrophoneInputList, useCameraInputList, useMicrophoneInputList } from "./lists";
import {
  cameraAvailable,
  defaultRecordingOptions,
  errorMessage,
  hintOf,
  microphoneAvailable,
  readinessOf,
  type RecordingMode,
  recordingModeOf,
  type SelectionState,
  sizeOf,
  targetOf,
  thrownText,
} from "./model";

export interface RecordingSelectionSource {
  session: number;
  display: Display;
  rect: Rect | null;
  windows: WindowInfo[];
  displays: Display[];
  recordingMode: CaptureMode | null;
}

export interface RecordingSelection {
  mode: RecordingMode;
  options: RecordingOptions;
  state: SelectionState;
  window: WindowInfo | null;
  target: RecordingTarget | null;
  start: () => void;
  size: { width: number; height: number } | null;
  busy: boolean;
  audioInputs: MicrophoneInputList;
  cameraInputs: CameraInputList;
  cameraAvailable: boolean;
  bubbleError: string | null;
  setCamera: (camera: string | null) => void;
  microphoneAvailable: boolean;
  setAudio: (audio: RecordingAudioOptions) => void;
  setQuality: (quality: RecordingQuality) => void;
  setKeystrokes: (keystrokes: Keystrokes) => void;
  retryDefaults: () => void;
  canStart: boolean;
  hint: string;
}

export function useRecordingSelection(source: RecordingSelectionSource): RecordingSelection {
  const { session, display, rect, windows, displays } = source;
  const [mode] = useState(() => recordingModeOf(source.recordingMode));
  const [options, setOptions] = useState<RecordingOptions>(defaultRecordingOptions);
  const [state, setState] = useState<SelectionState>({ kind: "loading" });
  const [bubbleError, setBubbleError] = useState<string | null>(null);
  const audioInputs = useMicrophoneInputList();
  const cameraInputs = useCameraInputList();
  const alive = useRef(true);
  const defaultsLoad = useRef(0);
  const previewCall = useRef(0);
  const starting = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadDefaults = useCallback(async () => {
    const number = ++defaultsLoad.current;
    setState({ kind: "loading" });
    const answer = await settle(commands.getSettings);
    if (!alive.current || number !== defaultsLoad.current) return;
    if (answer.ok && answer.value.status === "ok") {
      setOptions(answer.value.data.recording);
      setState({ kind: "idle" });
      return;
    }
    if (!answer.ok) pageLog.error(`recording defaults: ${thrownText(answer.error)}`);
    setState({ kind: "error", operation: "defaults", message: "Couldn't load recording preferences. Try again." });
  }, []);

  useEffect(() => {
    void loadDefaults();
  }, [loadDefaults]);

  const window = mode === "activeWindow" ? (windows[0] ?? null) : null;
  const target = targetOf(mode, display, rect, window);
  const micAvailable = microphoneAvailable(options.audio.microphone, audioInputs.state);
  const camAvailable = cameraAvailable(options.camera, cameraInputs.state);
  const { busy, canStart } = readinessOf(
    state,
    target,
    audioInputs.requesting || cameraInputs.requesting,
    micAvailable,
    camAvailable,
  );

  // The bubble shows the chosen camera while it is available; an answer for a replaced one is late.
  const previewed = camAvailable ? options.camera : null;
  useEffect(() => {
    const number = ++previewCall.current;
    void settle(() => commands.recordingCameraPreview(previewed)).then((answer) => {
      if (!alive.current || number !== previewCall.current) return;
      if (!answer.ok) setBubbleError(thrownText(answer.error));
      else if (answer.value.status === "error")
        setBubbleError(errorMessage(answer.value.error, "The camera bubble couldn't open."));
      else setBubbleError(null);
    });
  }, [previewed]);

  const start = useCallback(async () => {
    if (!canStart || !target || starting.current) return;
    starting.current = true;
    setState({ kind: "sending" });
    const answer = await settle(() => commands.startRecording(session, target, options));
    // On success everything stays disabled until the session ends and the overlay goes.
    if (answer.ok && answer.value.status === "ok") return;
    starting.current = false;
    if (!alive.current) return;
    const message = !answer.ok
      ? thrownText(answer.error)
      : answer.value.status === "error"
        ? errorMessage(answer.value.error, "Couldn't start recording")
        : "";
    setState({ kind: "error", operation: "record", message });
  }, [canStart, target, session, options]);

  const change = (patch: Partial<RecordingOptions>) => {
    if (!busy) setOptions((current) => ({ ...current, ...patch }));
  };

  return {
    mode,
    options,
    state,
    window,
    target,
    start: () => void start(),
    size: sizeOf(mode, display, displays, rect, window, options.quality),
    busy,
    audioInputs,
    cameraInputs,
    cameraAvailable: camAvailable,
    bubbleError,
    setCamera: (camera) => change({ camera }),
    microphoneAvailable: micAvailable,
    setAudio: (audio) => change({ audio }),
    setQuality: (quality) => change({ quality }),
    setKeystrokes: (keystrokes) => change({ keystrokes }),
    retryDefaults: () => void loadDefaults(),
    canStart,
    hint: hintOf(mode, state, rect, window),
  };
}

export const RecordingSelection = useRecordingSelection;
