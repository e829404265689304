// The video editor's session commands and events that the generated bindings do not list yet,
// called by name with their payloads typed here; they move to the bindings once the core has them.
import { type RecordingLayers } from "../ipc";
import { enveloped, listen } from "../useEditorLifecycle/calls";
import type { VideoPreviewChanged } from "../videoEditor/transport";

export type VideoInfo = { durationMs: number; width: number; height: number };

export type RecordingLayerInfo = {
  defaults: RecordingLayers;
  keyboardCaptured: boolean;
  warnings: string[];
  cameraSourceSize: { width: number; height: number } | null;
};

export type EditorSessionView = {
  id: number;
  name: string;
  video: VideoInfo;
  project: string | null;
  recordingLayers: RecordingLayerInfo | null;
};

export type EditorWindowPhase =
  | { kind: "empty" }
  | { kind: "loading" }
  | { kind: "ready"; session: EditorSessionView }
  | { kind: "failed"; message: string };

export type EditorWindowState = { revision: number; phase: EditorWindowPhase };

export const sessionCalls = {
  videoEditorSession: () => enveloped<EditorWindowState>("video_editor_session"),
  onVideoEditorOpened: (handler: (state: EditorWindowState) => void) => listen<{ state: EditorWindowState }>("video-editor-opened", (p) => handler(p.state)),
  onVideoPreviewChanged: (handler: (report: VideoPreviewChanged) => void) => listen("video-preview-changed", handler),
};

export { errorText } from "../useEditorLifecycle/calls";
