// The video editor's session records, command and events, from the generated bindings; the call
// is answered as an envelope so the page reads a refusal as a value.
import { commands, events, type EditorWindowState, type Unlisten, type VideoPreviewChanged } from "../ipc";
import { envelope } from "../useEditorLifecycle/calls";

export type {
  EditorSessionView,
  EditorWindowPhase,
  EditorWindowState,
  RecordingLayerInfo,
  VideoInfo,
} from "../ipc/bindings";

export const sessionCalls = {
  videoEditorSession: () => envelope(() => commands.videoEditorSession()),
  onVideoEditorOpened: (handler: (state: EditorWindowState) => void): Promise<Unlisten> =>
    events.videoEditorOpened.listen((message) => handler(message.payload.state)),
  onVideoPreviewChanged: (handler: (report: VideoPreviewChanged) => void): Promise<Unlisten> =>
    events.videoPreviewChanged.listen((message) => handler(message.payload)),
};

export { errorText } from "../useEditorLifecycle/calls";
