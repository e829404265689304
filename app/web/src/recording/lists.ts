// The microphone and camera lists and the desktop access of one permission, each read at once,
// quietly again on window focus, and numbered so that only the newest answer counts.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  type CameraInputs,
  commands,
  type IpcError,
  pageLog,
  type RecordingAudioInputs,
  type Result,
  settle,
} from "../ipc";
import { describe } from "../ipc/log";
import { type Access, type AccessState, errorMessage, type InputListState, thrownText } from "./model";

export interface InputList<T> {
  state: InputListState<T>;
  requesting: boolean;
  refresh: () => void;
  request: () => Promise<T | null>;
}

export type MicrophoneInputList = InputList<RecordingAudioInputs>;
export type CameraInputList = InputList<CameraInputs>;

type Call<T> = () => Promise<Result<T, IpcError | string>>;

// Runs on unmount: answers that arrive afterwards are dropped.
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

type InputListFailure = { command: IpcError | string } | { thrown: unknown };

function useInputList<T>(load: Call<T>, ask: Call<T>, failed: (error: InputListFailure) => string): InputList<T> {
  const [state, setState] = useState<InputListState<T>>({ kind: "loading", requesting: false });
  const sequence = useRef(0);
  const lastLoud = useRef(0);
  const lastShown = useRef(0);
  const asking = useRef(0);
  const alive = useAlive();

  const run = useCallback(
    async (how: "load" | "quiet" | "request"): Promise<T | null> => {
      const number = ++sequence.current;
      if (how !== "quiet") {
        lastLoud.current = number;
        setState({ kind: "loading", requesting: how === "request" });
      }
      if (how === "request") asking.current += 1;
      const answer = await settle(how === "request" ? ask : load);
      if (how === "request") asking.current -= 1;
      // A later load or request decides; among quiet reads the newest answer so far shows, so
      // that focus events coming faster than the inputs are read still bring the list up to date.
      if (!alive.current || number < lastLoud.current || number <= lastShown.current) return null;
      lastShown.current = number;
      if (answer.ok && answer.value.status === "ok") {
        setState({ kind: "ready", inputs: answer.value.data });
        return answer.value.data;
      }
      setState({
        kind: "error",
        message: failed(
          answer.ok ? { command: answer.value.status === "error" ? answer.value.error : "" } : { thrown: answer.error },
        ),
      });
      return null;
    },
    [alive, ask, failed, load],
  );

  useEffect(() => {
    void run("load");
    const quiet = () => {
      if (asking.current === 0) void run("quiet");
    };
    window.addEventListener("focus", quiet);
    return () => window.removeEventListener("focus", quiet);
  }, [run]);

  const refresh = useCallback(() => void run("load"), [run]);
  const request = useCallback(() => run("request"), [run]);
  return { state, requesting: state.kind === "loading" && state.requesting, refresh, request };
}

// Module-level so that the list's calls keep one identity across renders.
const microphoneFailedText = (error: InputListFailure) =>
  "thrown" in error ? thrownText(error.thrown) : "Couldn't read microphone inputs. Try refreshing.";
const cameraFailedText = () => "Couldn't read camera inputs. Try refreshing.";

export function useMicrophoneInputList(): MicrophoneInputList {
  return useInputList(commands.recordingAudioInputs, commands.requestRecordingMicrophone, microphoneFailedText);
}

export function useCameraInputList(): CameraInputList {
  return useInputList(commands.recordingCameraInputs, commands.requestRecordingCamera, cameraFailedText);
}

export const MicrophoneInputList = useMicrophoneInputList;
export const CameraInputList = useCameraInputList;

export type AccessKind = "screenRecording" | "inputMonitoring" | "microphone";

// A command's refusal text: its message, else its kind.
function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "kind" in error)
    return errorMessage(error as IpcError, String((error as IpcError).kind));
  return describe(error);
}

async function unwrap<T>(call: Promise<Result<T, IpcError | string>>): Promise<T> {
  const answer = await call;
  if (answer.status === "error") throw answer.error;
  return answer.data;
}

const granted = (value: boolean): Access => (value ? "granted" : "notGranted");

const accessCalls: Record<
  AccessKind,
  { read: () => Promise<Access>; ask: () => Promise<Access>; open: () => Promise<null> }
> = {
  screenRecording: {
    read: async () => granted(await commands.screenCaptureGranted()),
    ask: async () => granted(await commands.requestScreenCapture()),
    open: () => unwrap(commands.openScreenCaptureSettings()),
  },
  inputMonitoring: {
    read: async () => granted(await commands.inputMonitoringGranted()),
    ask: async () => granted(await commands.requestInputMonitoring()),
    open: () => unwrap(commands.openInputMonitoringSettings()),
  },
  microphone: {
    read: async () => (await unwrap(commands.recordingAudioInputs())).permission,
    ask: async () => (await unwrap(commands.requestRecordingMicrophone())).permission,
    open: () => unwrap(commands.openMicrophoneSettings()),
  },
};

export interface PermissionAccessHandle {
  state: AccessState;
  read: () => void;
  request: () => Promise<Access | null>;
  open: () => Promise<void>;
}

export function usePermissionAccess(kind: AccessKind): PermissionAccessHandle {
  const [state, setState] = useState<AccessState>({ kind: "checking" });
  const sequence = useRef(0);
  const inFlight = useRef(false);
  const alive = useAlive();
  const calls = accessCalls[kind];

  const read = useCallback(async () => {
    if (inFlight.current) return;
    const number = ++sequence.current;
    const answer = await settle(calls.read);
    if (!alive.current || number !== sequence.current) return;
    if (answer.ok) setState({ kind: "ready", access: answer.value });
    else {
      pageLog.error(`Checking ${kind} access: ${failureText(answer.error)}`);
      setState({ kind: "error", message: "Couldn't check access. Try again." });
    }
  }, [kind, calls, alive]);

  const request = useCallback(async (): Promise<Access | null> => {
    if (inFlight.current) return null;
    inFlight.current = true;
    const number = ++sequence.current;
    setState({ kind: "requesting" });
    const answer = await settle(async () => {
      const now = await calls.read();
      return now === "granted" ? now : calls.ask();
    });
    inFlight.current = false;
    if (!alive.current || number !== sequence.current) return null;
    if (answer.ok) {
      setState({ kind: "ready", access: answer.value });
      return answer.value;
    }
    pageLog.error(`Requesting ${kind} access: ${failureText(answer.error)}`);
    setState({ kind: "error", message: "Couldn't request access. Try again." });
    return null;
  }, [kind, calls, alive]);

  const open = useCallback(async () => {
    const answer = await settle(calls.open);
    if (answer.ok || !alive.current) return;
    pageLog.error(`Opening ${kind} settings: ${failureText(answer.error)}`);
    setState({ kind: "error", message: "Couldn't open your desktop's settings. Try again." });
  }, [kind, calls, alive]);

  useEffect(() => {
    void read();
    const again = () => void read();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [read]);

  return { state, read: () => void read(), request, open };
}

export const PermissionAccess = usePermissionAccess;
