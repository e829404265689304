// Generated from the typed description by app/tools/bindings.cpp: do not edit. After changing a
// command, an event or a record, regenerate with `cmake --build <build dir> --target bindings`.
/* eslint-disable */

import { framework, invoke } from "./framework";

/** What an enveloped command call resolves to: its answer, or the error it was refused with
 * (an `IpcError` from the core, or the framework's refusal text). */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

async function enveloped<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<Result<T, IpcError | string>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as IpcError | string };
  }
}

/** The message an event handler receives. */
export type EventMessage<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (message: EventMessage<T>) => void;
export type Unlisten = () => void;
type EventTarget = { kind: "Any" } | { kind: "WebviewWindow"; label: string };

async function subscribe<T>(
  event: string,
  target: EventTarget,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  const page = framework();
  const callback = page.registerCallback((message) => handler(message as EventMessage<T>));
  const eventId = await invoke<number>("plugin:event|listen", { event, target, handler: callback });
  return () => {
    page.unregisterCallback(callback);
    void invoke("plugin:event|unlisten", { event, eventId });
  };
}

async function subscribeOnce<T>(
  event: string,
  target: EventTarget,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  let unlisten: Unlisten | undefined;
  let done = false;
  unlisten = await subscribe<T>(event, target, (message) => {
    if (done) return;
    done = true;
    unlisten?.();
    handler(message);
  });
  return unlisten;
}

export type EventSubscription<T> = {
  listen(handler: EventHandler<T>): Promise<Unlisten>;
  once(handler: EventHandler<T>): Promise<Unlisten>;
  emit(payload: T): Promise<void>;
};

/** Called with a window label, the subscription is bound to events sent to that window. */
export type TypedEvent<T> = EventSubscription<T> & ((window: { label: string }) => EventSubscription<T>);

function makeEvent<T>(event: string): TypedEvent<T> {
  const emit = (payload: T) => invoke<void>("plugin:event|emit", { event, payload });
  const bound = (target: EventTarget): EventSubscription<T> => ({
    listen: (handler) => subscribe(event, target, handler),
    once: (handler) => subscribeOnce(event, target, handler),
    emit,
  });
  return Object.assign(
    (window: { label: string }) => bound({ kind: "WebviewWindow", label: window.label }),
    bound({ kind: "Any" }),
  );
}

/** Free-form JSON. */
export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

// ---- commands ----

export const commands = {
  /** The capture launcher's current state. */
  captureLauncherState(): Promise<CaptureLauncherState> {
    return invoke<CaptureLauncherState>("capture_launcher_state");
  },
  /** Sets the launcher's capture tool. */
  setCaptureTool(tool: CaptureTool): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_capture_tool", { tool });
  },
  /** Starts a capture with this tool from this source. */
  launchCapture(tool: CaptureTool, source: CaptureSource): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("launch_capture", { tool, source });
  },
  /** Opens Settings at `section`; an open window switches to it. */
  openSettingsSection(section: SettingsSection): Promise<null> {
    return invoke<null>("open_settings_section", { section });
  },
  /** Stops recording `id`; the id keeps a delayed click from stopping a newer recording. */
  finishRecording(id: RecordingId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("finish_recording", { id });
  },
  /** The microphone permission and the audio inputs. */
  recordingAudioInputs(): Promise<Result<RecordingAudioInputs, IpcError | string>> {
    return enveloped<RecordingAudioInputs>("recording_audio_inputs");
  },
  /** The camera permission and the cameras. */
  recordingCameraInputs(): Promise<Result<CameraInputs, IpcError | string>> {
    return enveloped<CameraInputs>("recording_camera_inputs");
  },
  /** Shows the setup camera bubble for this camera, or closes it with null. */
  recordingCameraPreview(camera?: string | null): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("recording_camera_preview", { camera });
  },
  /** Asks for camera access; answers with the cameras. */
  requestRecordingCamera(): Promise<Result<CameraInputs, IpcError | string>> {
    return enveloped<CameraInputs>("request_recording_camera");
  },
  /** Opens the camera privacy pane of the desktop's settings. */
  openCameraSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_camera_settings");
  },
  /** Asks for microphone access; answers with the audio inputs. */
  requestRecordingMicrophone(): Promise<Result<RecordingAudioInputs, IpcError | string>> {
    return enveloped<RecordingAudioInputs>("request_recording_microphone");
  },
  /** Opens the microphone privacy pane. */
  openMicrophoneSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_microphone_settings");
  },
  /** Whether input monitoring is allowed. */
  inputMonitoringGranted(): Promise<boolean> {
    return invoke<boolean>("input_monitoring_granted");
  },
  /** Shows the system prompt the first time; answers whether access is granted now. */
  requestInputMonitoring(): Promise<boolean> {
    return invoke<boolean>("request_input_monitoring");
  },
  /** Opens the input-monitoring privacy pane. */
  openInputMonitoringSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_input_monitoring_settings");
  },
  /** Starts recording `target`, chosen in capture session `session`, with `options`. */
  startRecording(session: SessionId, target: RecordingTarget, options: RecordingOptions): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("start_recording", { session, target, options });
  },
  /** Stores the recording defaults; changes made for one capture do not overwrite them. */
  setRecordingOptions(options: RecordingOptions): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_recording_options", { options });
  },
  /** The capture session under way, if any. */
  activeSession(): Promise<SessionInfo | null> {
    return invoke<SessionInfo | null>("active_session");
  },
  /** Window. Sent by an overlay page once it has drawn this session's interface (selection, hint, toolbars); the native backdrop has shown the frozen frame since the session was announced, and the page becomes visible over it only now, so nothing from an earlier session can flash. */
  overlayRendered(session: SessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("overlay_rendered", { session });
  },
  /** Window. Gives keyboard focus to the overlay the pointer moved onto, when there are several displays. */
  focusOverlay(session: SessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("focus_overlay", { session });
  },
  /** Cancels the capture session. */
  cancelCapture(session: SessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("cancel_capture", { session });
  },
  /** The custom colours, most recent first. */
  customColors(): Promise<string[]> {
    return invoke<string[]>("custom_colors");
  },
  /** Puts `color` (`#RRGGBB`) first among the custom colours and returns them. */
  addCustomColor(color: string): Promise<Result<string[], IpcError | string>> {
    return enveloped<string[]>("add_custom_color", { color });
  },
  /** Forgets `color` and returns the rest. */
  removeCustomColor(color: string): Promise<Result<string[], IpcError | string>> {
    return enveloped<string[]>("remove_custom_color", { color });
  },
  /** Opens the screen-recording privacy pane. */
  openScreenCaptureSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_screen_capture_settings");
  },
  /** Whether screen recording is allowed. */
  screenCaptureGranted(): Promise<boolean> {
    return invoke<boolean>("screen_capture_granted");
  },
  /** Asks for screen-recording access; answers whether it is granted. */
  requestScreenCapture(): Promise<boolean> {
    return invoke<boolean>("request_screen_capture");
  },
  /** The image editor's current state. */
  imageEditorState(): Promise<ImageEditorChanged> {
    return invoke<ImageEditorChanged>("image_editor_state");
  },
  /** Window. The calling editor's answer to leave request `request`. */
  completeEditorLeave(request: number, approved: boolean): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("complete_editor_leave", { request, approved });
  },
  /** Window. An editor about to ask whether to save comes forward, so the question is seen. */
  presentEditor(): Promise<null> {
    return invoke<null>("present_editor");
  },
  /** Window. The leave request waiting for the calling editor, if any; this handshake also covers a Quit requested before the page was ready. */
  editorLeaveRequest(): Promise<EditorLeaveRequested | null> {
    return invoke<EditorLeaveRequested | null>("editor_leave_request");
  },
  /** Stores the edit document (JSON text) into the session's project, at this revision. */
  saveImageProject(session: number, revision: number, project: string): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("save_image_project", { session, revision, project });
  },
  /** Asks where an exported PNG goes; null when the user cancels. */
  chooseImageExportDestination(session: number): Promise<Result<string | null, IpcError | string>> {
    return enveloped<string | null>("choose_image_export_destination", { session });
  },
  /** Reveals the session's project file in the file browser or moves it to the Trash, as `action` says. */
  imageFileAction(session: number, action: ImageFileAction): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("image_file_action", { session, action });
  },
  /** Everything the Settings window shows. */
  getSettings(): Promise<Result<SettingsView, IpcError | string>> {
    return enveloped<SettingsView>("get_settings");
  },
  /** Shows or hides the Dock icon. */
  setShowInDock(enabled: boolean): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_show_in_dock", { enabled });
  },
  /** Sets how long the Recent list keeps captures; limits that would delete screenshots never saved change nothing unless `removeUnsaved` allows it, and the answer says so. */
  setRecentLimits(limits: RecentLimits, removeUnsaved: boolean): Promise<Result<RecentLimitsChange, IpcError | string>> {
    return enveloped<RecentLimitsChange>("set_recent_limits", { limits, removeUnsaved });
  },
  /** Sets the hotkey of `action`, or clears it with null. */
  setShortcut(action: ShortcutAction, hotkey?: Hotkey | null): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_shortcut", { action, hotkey });
  },
  /** Stops the global hotkeys while the Settings window records a new one, so pressing the current hotkey there starts no capture. */
  setHotkeysPaused(paused: boolean): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_hotkeys_paused", { paused });
  },
  /** Asks for a folder and saves it; null when the user cancels. */
  chooseSaveFolder(): Promise<Result<string | null, IpcError | string>> {
    return enveloped<string | null>("choose_save_folder");
  },
  /** Validates and saves a file-name pattern; answers with an example name. */
  setFileNamePattern(pattern: string): Promise<Result<string, IpcError | string>> {
    return enveloped<string>("set_file_name_pattern", { pattern });
  },
  /** Whether the application opens at login. The system answers from another process in about a tenth of a second, so this is asked off the main thread and apart from `get_settings`, and the rest of Settings shows at once. */
  loginItemStatus(): Promise<Result<LoginItemStatus, IpcError | string>> {
    return enveloped<LoginItemStatus>("login_item_status");
  },
  /** Adds or removes the login item; answers with its status. */
  setLaunchAtLogin(enabled: boolean): Promise<Result<LoginItemStatus, IpcError | string>> {
    return enveloped<LoginItemStatus>("set_launch_at_login", { enabled });
  },
  /** Opens the Login Items pane. */
  openLoginItemsSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_login_items_settings");
  },
  /** Opens the Keyboard pane, where the system's own screenshot shortcuts are turned off. */
  openKeyboardSettings(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_keyboard_settings");
  },
  /** Opens the save folder. */
  openSaveFolder(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_save_folder");
  },
  /** The captures, newest first, and how long they are kept; those older than their days leave first, so the list never shows one. */
  listRecent(): Promise<Result<RecentListView, IpcError | string>> {
    return enveloped<RecentListView>("list_recent");
  },
  /** Does `action` to capture `id`; the list changes through the `recent-changed` event. */
  recentAction(id: number, action: RecentAction): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("recent_action", { id, action });
  },
  /** The account's current snapshot. */
  accountState(): Promise<AccountSnapshot> {
    return invoke<AccountSnapshot>("account_state");
  },
  /** Opens the sign-in page in the default browser, only once the web service answers at its address; the outcome comes as `account-changed`. `from` is the window asking, to which the browser's hand-back returns. */
  signIn(from: SignInFrom): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("sign_in", { from });
  },
  /** Cancels a sign-in under way; answers with the snapshot. */
  cancelSignIn(): Promise<AccountSnapshot> {
    return invoke<AccountSnapshot>("cancel_sign_in");
  },
  /** Signs out here at once, then revokes the sign-in on the server. */
  signOut(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("sign_out");
  },
  /** Closes a capture whose overlay shows its new link, then does `outcome` with the link. */
  finishShare(session: SessionId, outcome: LinkOutcome): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("finish_share", { session, outcome });
  },
  /** The Share window's current result. */
  shareResult(): Promise<ShareResult | null> {
    return invoke<ShareResult | null>("share_result");
  },
  /** Uploads the image again, after a failure. */
  retryShare(job: number): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("retry_share", { job });
  },
  /** Copies the image itself: what is left to paste when there is no link. */
  copyShareResultImage(job: number): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("copy_share_result_image", { job });
  },
  /** A page of shares, newest first; `before` is the previous page's `next`. */
  listShares(before?: string | null): Promise<Result<SharesPageView, IpcError | string>> {
    return enveloped<SharesPageView>("list_shares", { before });
  },
  /** Deletes the link and its image; people who have the link no longer see it. */
  deleteShare(id: string): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("delete_share", { id });
  },
  /** Changes how long the link works, counted from now; answers with the share as it now is. */
  setShareExpiry(id: string, expiry: ShareExpiry): Promise<Result<ShareItem, IpcError | string>> {
    return enveloped<ShareItem>("set_share_expiry", { id, expiry });
  },
  /** Copies the share's link. */
  copyShareLink(id: string): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("copy_share_link", { id });
  },
  /** Opens the share's page in the default browser. */
  openShare(id: string): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("open_share", { id });
  },
  /** The video editor window's current state. */
  videoEditorSession(): Promise<EditorWindowState> {
    return invoke<EditorWindowState>("video_editor_session");
  },
  /** Asks for a project to open in the video editor. */
  chooseRecordingProject(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("choose_recording_project");
  },
  /** Window. Plays `segments` (the kept source ranges) as revision `revision`, with `layers` until `video_preview_layers` changes them; answers once the player has taken it. */
  videoPreviewTimeline(session: EditorSessionId, revision: number, segments: TimeRange[], layers?: RecordingLayers | null): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("video_preview_timeline", { session, revision, segments, layers });
  },
  /** Window. Places the native preview under the page at `rect`, or hides it. */
  videoPreviewFrame(session: EditorSessionId, rect: Rect, hidden: boolean): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("video_preview_frame", { session, rect, hidden });
  },
  /** The state the editor wants: playing or not, and where, if it moved. Requests carry an increasing `sequence`; the player applies only the newest. */
  videoPreviewTransport(session: EditorSessionId, sequence: number, playing: boolean, seek?: VideoPreviewSeek | null): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("video_preview_transport", { session, sequence, playing, seek });
  },
  /** Window. Replaces the preview's layers. */
  videoPreviewLayers(session: EditorSessionId, sequence: number, layers: RecordingLayers): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("video_preview_layers", { session, sequence, layers });
  },
  /** Window. The calling window's title bar as the system laid it out; null where the system draws a title bar of its own above the page. */
  windowTitleBar(): Promise<Result<TitleBarInsets | null, IpcError | string>> {
    return enveloped<TitleBarInsets | null>("window_title_bar");
  },
  /** Keeps the editor's project for the session's video; null forgets it (no edits). */
  saveVideoProject(session: EditorSessionId, project: string | null, revision: number): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("save_video_project", { session, project, revision });
  },
  /** The export's current snapshot. */
  videoExportState(): Promise<VideoExportSnapshot> {
    return invoke<VideoExportSnapshot>("video_export_state");
  },
  /** The suggested export destination and the remembered settings. */
  videoExportDefaults(session: EditorSessionId): Promise<Result<VideoExportDefaults, IpcError | string>> {
    return enveloped<VideoExportDefaults>("video_export_defaults", { session });
  },
  /** Asks for an export folder, starting from `current`; null when the user cancels. */
  chooseVideoExportDestination(session: EditorSessionId, current: string): Promise<Result<string | null, IpcError | string>> {
    return enveloped<string | null>("choose_video_export_destination", { session, current });
  },
  /** Cancels the session's export. */
  cancelVideoExport(session: EditorSessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("cancel_video_export", { session });
  },
  /** Shows the exported movie in the file browser. */
  revealVideoExport(session: EditorSessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("reveal_video_export", { session });
  },
  /** Copies the exported movie. */
  copyVideoExport(session: EditorSessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("copy_video_export", { session });
  },
  /** Shows the editor's video file in the file browser. */
  revealEditorVideo(session: EditorSessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("reveal_editor_video", { session });
  },
  /** Moves the editor's video to the Trash. */
  trashEditorVideo(session: EditorSessionId): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("trash_editor_video", { session });
  },
  /** The update's current snapshot. */
  updateState(): Promise<UpdateSnapshot> {
    return invoke<UpdateSnapshot>("update_state");
  },
  /** Checks now, whatever the schedule and the automatic-check setting. */
  checkForUpdates(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("check_for_updates");
  },
  /** Quits as Quit does, installs the downloaded update and opens the new version. */
  restartToUpdate(): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("restart_to_update");
  },
  /** Whether the application checks for updates on its own; turned on, a check that is due starts now rather than at the next scheduled look. */
  setCheckForUpdates(enabled: boolean): Promise<Result<null, IpcError | string>> {
    return enveloped<null>("set_check_for_updates", { enabled });
  },
};

// ---- events ----

export const events = {
  captureReady: makeEvent<CaptureReady>("capture-ready"),
  captureToolChanged: makeEvent<CaptureToolChanged>("capture-tool-changed"),
  captureEnded: makeEvent<CaptureEnded>("capture-ended"),
  selectionStarted: makeEvent<SelectionStarted>("selection-started"),
  recordingChanged: makeEvent<RecordingChanged>("recording-changed"),
  accountChanged: makeEvent<AccountChanged>("account-changed"),
  shareProgress: makeEvent<ShareProgress>("share-progress"),
  shareLinkReady: makeEvent<ShareLinkReady>("share-link-ready"),
  shareChanged: makeEvent<ShareChanged>("share-changed"),
  recentChanged: makeEvent<RecentChanged>("recent-changed"),
  settingsSectionRequested: makeEvent<SettingsSectionRequested>("settings-section-requested"),
  videoEditorOpened: makeEvent<VideoEditorOpened>("video-editor-opened"),
  videoExportChanged: makeEvent<VideoExportChanged>("video-export-changed"),
  imageEditorChanged: makeEvent<ImageEditorChanged>("image-editor-changed"),
  editorLeaveRequested: makeEvent<EditorLeaveRequested>("editor-leave-requested"),
  editorLeaveCancelled: makeEvent<EditorLeaveCancelled>("editor-leave-cancelled"),
  videoPreviewChanged: makeEvent<VideoPreviewChanged>("video-preview-changed"),
  updateChanged: makeEvent<UpdateChanged>("update-changed"),
};

// ---- types ----

export type ExportAction =
  | "copy"
  | "save"
  | "share";

export type Rect = {
  x: number;
  y: number;
  width: number;
  height: number;
};

export type ImageCaptureMetadata = {
  sourceArea: PixelArea;
  logicalWidth: number;
  logicalHeight: number;
  /** Versioned annotation document, shared by capture and the image editor. */
  edit: JsonValue;
};

export type PixelArea = {
  x: number;
  y: number;
  width: number;
  height: number;
};

export type ImagePurpose =
  | "copy"
  | "export"
  | "preview";

/** Control metadata in the binary upload; overlay pixels follow it. */
export type VideoExportRequest = {
  plan: VideoExportPlan;
  destination: string;
};

/** An export request as the editor describes it. Overlays are in paint order (last on top). */
export type VideoExportPlan = {
  segments: TimeRange[];
  overlays: OverlayPlacement[];
  settings?: VideoExportSettings;
  layers?: RecordingLayers | null;
};

/** A half-open range `[start_ms, end_ms)`. */
export type TimeRange = {
  startMs: number;
  endMs: number;
};

/**
 * Where one overlay image goes: its top-left corner and size in video pixels, and when it
 * shows on the output timeline. The pixels travel separately (never through JSON).
 */
export type OverlayPlacement = {
  x: number;
  y: number;
  width: number;
  height: number;
  ranges: TimeRange[];
};

/** Encoding choices; the adapter maps quality to its native encoder preset. */
export type VideoExportSettings = {
  quality: VideoExportQuality;
  includeAudio: boolean;
};

export type VideoExportQuality =
  | "high"
  | "compact";

export type RecordingLayers = {
  /** None means no camera source was captured. */
  camera: CameraLayer | null;
  cursor: boolean;
  /** Percentage of the recorded cursor size. */
  cursorSize: number;
  clicks: boolean;
  spotlight: boolean;
  keyboard: boolean;
  keyboardCorner: LayerCorner;
  keyboardSize: number;
};

export type CameraLayer = {
  visible: boolean;
  corner: LayerCorner;
  /** Percentage of the output width, bounded to 10–45. */
  size: number;
  shape: CameraShape;
  mirror: boolean;
  /** Missing in legacy projects; None uses the corner preset with its safe margin. */
  position?: CameraPosition | null;
  /** Missing fields preserve legacy 4:3, automatic rounding and centered cropping. */
  aspect?: CameraAspect | null;
  /** Radius as a percentage of the shortest frame side, 0–50. */
  roundness?: number | null;
  framing?: CameraFraming | null;
  /**
   * Where the camera is off: source-time ranges, in order, not touching. The
   * recording keeps the camera's frames there; the output does not show them.
   */
  hidden?: TimeRange[];
};

export type LayerCorner =
  | "topLeft"
  | "topRight"
  | "bottomLeft"
  | "bottomRight";

export type CameraShape =
  | "circle"
  | "rounded"
  | "square";

/**
 * Top-left location as a fraction of the available travel, in basis points.
 * Coordinates stay inside the canvas when its aspect ratio or camera size changes.
 */
export type CameraPosition = {
  x: number;
  y: number;
};

export type CameraAspect =
  | "original"
  | "classic"
  | "wide";

/**
 * Zoom percent and the top-left crop's fraction of available source-image travel.
 * This is independent of the camera frame's location on the screen.
 */
export type CameraFraming = {
  zoom: number;
  x: number;
  y: number;
};

export type CaptureLauncherState = {
  tool: CaptureTool;
  recording: RecordingSnapshot;
  selectionOpen: boolean;
  screenCaptureGranted: boolean;
  shortcuts: LauncherShortcut[];
};

/** The capture workflow selected in the launcher and tray; source selection stays separate. */
export type CaptureTool =
  | "screenshot"
  | "recorder";

export type RecordingSnapshot = {
  revision: number;
  id: RecordingId;
  phase: RecordingPhase;
  elapsedMs: number;
  path: string | null;
  /** Why the recording failed; the segments finished before it are kept. */
  error: string | null;
};

export type RecordingId = number;

export type RecordingPhase =
  | "idle"
  | "selecting"
  | "countdown"
  | "starting"
  | "recording"
  | "pausing"
  | "paused"
  | "resuming"
  | "finalizing"
  | "completed"
  | "failed";

export type LauncherShortcut = {
  source: CaptureSource;
  label: string;
};

export type CaptureSource =
  | "region"
  | "activeWindow"
  | "screen";

/** The error shape returned by every command. */
export type IpcError =
  | { kind: "permissionDenied" }
  | { kind: "notSupported" }
  | { kind: "busy" }
  | { kind: "sessionEnded" }
  /** The operation needs a signed-in account. */
  | { kind: "signedOut" }
  /** The web service cannot be reached. */
  | { kind: "unreachable" }
  /** The hotkey cannot be used; the message says why. */
  | { kind: "invalidHotkey"; message: string }
  /** The operating system uses this hotkey itself (such as the desktop's own screenshot key). */
  | { kind: "hotkeyReserved" }
  /** Registering the hotkey failed, usually because another application already uses it; the message is the registration failure. */
  | { kind: "hotkeyUnavailable"; message: string }
  /** Another action of this application already uses the hotkey; the payload names that action. */
  | { kind: "shortcutInUse"; message: ShortcutAction }
  | { kind: "invalidFileNamePattern"; message: string }
  | { kind: "platform"; message: string }
  | { kind: "internal"; message: string };

/** Something a global hotkey can do. */
export type ShortcutAction =
  | "captureRegion"
  | "captureActiveWindow"
  | "captureFullScreen"
  | "openMainWindow"
  | "toggleRecording"
  | "toggleCamera";

/** A section of the Settings window. */
export type SettingsSection =
  | "general"
  | "shortcuts"
  | "saving"
  | "recording"
  | "recent"
  | "shared"
  | "permissions"
  | "account";

export type RecordingAudioInputs = {
  permission: MicrophonePermission;
  devices: AudioInput[];
};

export type MicrophonePermission =
  | "notDetermined"
  | "granted"
  | "denied"
  | "restricted";

export type AudioInput = {
  id: string;
  name: string;
  isDefault: boolean;
};

export type CameraInputs = {
  permission: CameraPermission;
  inputs: CameraInput[];
};

export type CameraPermission =
  | "notDetermined"
  | "granted"
  | "denied"
  | "restricted"
  | "unsupported";

export type CameraInput = {
  id: string;
  name: string;
};

export type SessionId = number;

export type RecordingTarget =
  | {
    kind: "region";
    display: DisplayId;
    /** Coordinates local to the display, in logical points. */
    rect: Rect;
  }
  | {
    kind: "display";
    display: DisplayId;
  }
  | {
    kind: "window";
    window: WindowId;
  };

/** Opaque display identifier. Adapters map it to `CGDirectDisplayID`, `HMONITOR`, ... */
export type DisplayId = number;

/** Opaque window identifier. Adapters map it to `CGWindowID`, `HWND`, ... */
export type WindowId = number;

/**
 * The pointer and its clicks are always recorded as events; whether they show is chosen
 * in the editor, so they have no option here.
 */
export type RecordingOptions = {
  quality: RecordingQuality;
  /** One of [`COUNTDOWN_CHOICES`]. */
  countdownSeconds: number;
  keystrokes: Keystrokes;
  audio: RecordingAudioOptions;
  /** None keeps the camera device closed. */
  camera: string | null;
};

/** A recording preset controls both encoded dimensions and compression in the adapter. */
export type RecordingQuality =
  | "balanced"
  | "high"
  | "compact";

/**
 * Which key presses a recording shows on screen. Seeing them needs the OS's input
 * monitoring permission; password fields never report their keys.
 */
export type Keystrokes =
  | "off"
  | "shortcuts"
  | "all";

export type RecordingAudioOptions = {
  systemAudio: SystemAudio;
  microphone: Microphone;
};

export type SystemAudio =
  | "off"
  | "stereo"
  | "mono";

export type Microphone =
  | {
    kind: "off";
  }
  | {
    kind: "default";
  }
  | {
    kind: "device";
    id: string;
  };

export type SessionInfo = {
  recording: RecordingId | null;
  /**
   * Which source the user chose before this recording selection opened. Set together
   * with `recording`; a screenshot session has none.
   */
  recordingMode: CaptureMode | null;
  id: SessionId;
  frames: FrameInfo[];
  /**
   * Windows on screen at capture time, front to back: the Active Window and picked-window
   * selections, window recording sources and capture metadata. Region never snaps.
   */
  windows: WindowInfo[];
  /** What the overlay has selected when it appears, set by the capture mode. */
  selection: InitialSelection | null;
};

/**
 * How a capture starts. Every mode opens the same overlay; they differ in what is
 * selected when it appears. A window is captured as the front window.
 */
export type CaptureMode =
  /** Nothing: the user drags a region (or clicks a window). */
  | {
    kind: "region";
  }
  /** The whole display under the cursor. */
  | {
    kind: "fullScreen";
  }
  /** The front-most window. */
  | {
    kind: "activeWindow";
  };

/**
 * What the UI needs to know about one display of a session. A recording selection has
 * no frame of it: the pixel size is what the display shows.
 */
export type FrameInfo = {
  display: Display;
  pixelWidth: number;
  pixelHeight: number;
};

export type Display = {
  id: DisplayId;
  /** Bounds in global logical points. */
  bounds: Rect;
  /** Physical pixels per logical point (2.0 on Retina). */
  scale: number;
};

export type WindowInfo = {
  id: WindowId;
  /** Bounds in global logical points. */
  bounds: Rect;
  appName: string;
  title: string;
};

/** A selection in local logical points of `display`. */
export type InitialSelection = {
  display: DisplayId;
  rect: Rect;
};

export type ImageEditorChanged = {
  revision: number;
  phase: ImageEditorPhase;
};

export type ImageEditorPhase =
  | {
    kind: "empty";
  }
  | {
    kind: "loading";
  }
  | {
    kind: "ready";
    session: ImageSessionView;
  }
  | {
    kind: "failed";
    message: string;
  };

export type ImageSessionView = {
  id: number;
  name: string;
  width: number;
  height: number;
  logicalWidth: number;
  logicalHeight: number;
  project: string;
};

export type EditorLeaveRequested = {
  request: number;
  reason: EditorLeaveReason;
};

export type EditorLeaveReason =
  | "switch"
  | "quit"
  | "close";

export type ImageFileAction =
  | "reveal"
  | "trash";

/** What the Settings window shows. */
export type SettingsView = {
  shortcuts: ShortcutBinding[];
  showInDock: boolean | null;
  saveFolder: string;
  fileNamePattern: string;
  fileNameExample: string;
  /** Why the saved pattern gives no name, or null; captures then take the default name, which the example shows. */
  fileNamePatternProblem: string | null;
  recording: RecordingOptions;
  checkForUpdates: boolean;
  /** Where the settings file that could not be read at start is kept, for display; null when the settings were read. */
  unreadSettingsFile: string | null;
};

/** One shortcut action, its hotkey and why that hotkey does nothing, if it does. */
export type ShortcutBinding = {
  action: ShortcutAction;
  hotkey: Hotkey | null;
  problem: HotkeyProblem | null;
};

export type Hotkey = {
  /** ⌘ on macOS, the Windows key on Windows. */
  command: boolean;
  control: boolean;
  /** ⌥ on macOS, Alt on Windows. */
  option: boolean;
  shift: boolean;
  /** `KeyA`…`KeyZ`, `Digit0`…`Digit9` or `F1`…`F20`. */
  key: string;
};

/** Why a saved hotkey does nothing. */
export type HotkeyProblem =
  | "reserved"
  | "unavailable";

/**
 * How many days Recent keeps each kind of capture (24 hours each). Independent, so
 * recordings never displace unsaved screenshots.
 */
export type RecentLimits = {
  images: number;
  videos: number;
};

/** What a change of the Recent limits did. */
export type RecentLimitsChange =
  | {
    kind: "saved";
  }
  | {
    kind: "confirm";
    /**
     * Nothing changed: the limits would delete this many screenshots that were never saved
     * and the request did not allow it; asked again with `remove_unsaved`.
     */
    unsaved: number;
  };

export type LoginItemStatus =
  | "enabled"
  | "disabled"
  | "requiresApproval";

/** The list, and how long it keeps captures: the page says so, since older ones leave it. */
export type RecentListView = {
  captures: RecentItem[];
  /** How many days each kind is kept. */
  limits: RecentLimits;
};

/** One capture, as the list shows it. */
export type RecentItem = {
  id: number;
  video: boolean;
  /** The app it shows, or what it is: `Safari`, `Screenshot`, `Recording`. */
  title: string;
  /** `Today at 14:25`. */
  when: string;
  /** A recording's length, `0:42`. */
  duration: string | null;
  dimensions: string;
  /** The size of the user's file; none for a screenshot never saved. */
  fileSize: string | null;
  /**
   * A screenshot that was only copied lives only in this list: removing it deletes it,
   * so the page asks first.
   */
  unsaved: boolean;
  /** The content is gone (moved or deleted): only removing it is offered. */
  missing: boolean;
  /** What applies to it, in the order the page shows them. */
  actions: RecentAction[];
};

/** What can be done with a capture. */
export type RecentAction =
  | "copy"
  | "open"
  | "reveal"
  | "save"
  | "remove"
  | "trash"
  | "edit";

/**
 * Everything the UI needs. `revision` grows with every change, so a window drops a
 * snapshot older than the one it shows.
 */
export type AccountSnapshot = {
  phase: AccountPhase;
  problem: AccountProblem | null;
  revision: number;
};

/** Where sign-in stands, as the UI shows it. */
export type AccountPhase =
  /** At launch, until the stored sign-in is checked. */
  | {
    kind: "restoring";
  }
  | {
    kind: "signedOut";
  }
  /** The browser is open on the sign-in page. */
  | {
    kind: "signingIn";
  }
  /** `offline`: the API could not be reached; the profile is the one stored. */
  | {
    kind: "signedIn";
    profile: AccountProfile;
    offline: boolean;
  };

/** Who is signed in, as the API describes them. */
export type AccountProfile = {
  id: string;
  email: string;
  name: string | null;
  avatarUrl: string | null;
};

/** The last failure worth telling the user about; cleared by the next action. */
export type AccountProblem =
  | "unreachable"
  | "rejected"
  | "expired"
  | "unsupported"
  | "failed";

/** The window a sign-in was started from: the browser's hand-back returns to it. */
export type SignInFrom =
  | {
    kind: "settings";
  }
  | {
    kind: "sharedLinks";
  }
  /** The Share window about share `job`, waiting to make its link. */
  | {
    kind: "share";
    job: number;
  };

/** What closing a capture does with the link its overlay shows. */
export type LinkOutcome =
  | "keep"
  | "copy"
  | "open";

/** What the Share window shows. */
export type ShareResult = {
  job: number;
  /** Grows with every change, so a window drops older results. */
  revision: number;
  width: number;
  height: number;
  /** Bytes of the PNG. */
  size: number;
  phase: ShareResultPhase;
};

export type ShareResultPhase =
  | {
    kind: "uploading";
    /** The fraction sent, 0 to 1. */
    progress: number;
  }
  | {
    kind: "failed";
    problem: ShareProblem;
    retryAfterSecs: number | null;
  };

/** Why there is no link, as the window explains it. */
export type ShareProblem =
  | "signedOut"
  | "unreachable"
  | "tooLarge"
  | "rateLimited"
  | "failed";

/** One page of the Shared Links list. */
export type SharesPageView = {
  shares: ShareItem[];
  /** Pass back as `before` for the next page; `null` on the last one. */
  next: string | null;
};

/** One share, as the list shows it. */
export type ShareItem = {
  id: string;
  /** The link people open. */
  url: string;
  /** Bytes of the image. */
  size: number;
  width: number | null;
  height: number | null;
  /** RFC 3339, e.g. `2026-10-05T01:02:03.456Z`. */
  createdAt: string;
  /** RFC 3339; `null` when the link never expires. */
  expiresAt: string | null;
  /** The choice of how long the link works that its dates come from. */
  expiry: ShareExpiry;
};

/** How long a link works; the API's default for a new one is thirty days. */
export type ShareExpiry =
  | "1d"
  | "7d"
  | "30d"
  | "never";

export type EditorWindowState = {
  revision: number;
  phase: EditorWindowPhase;
};

export type EditorWindowPhase =
  | {
    kind: "loading";
  }
  | {
    kind: "ready";
    session: EditorSessionView;
  }
  | {
    kind: "failed";
    message: string;
  };

/** The video open in the editor as the editor sees it; it carries no path: the shell, not the page, serves the video. */
export type EditorSessionView = {
  id: EditorSessionId;
  /** The file name, for the window title: for a recording project (a video that has recording layer information) the file's stem without its extension, for any other video the whole file name; bytes that are not UTF-8 are replaced. */
  name: string;
  video: VideoInfo;
  /** The edit saved for this video last time, in the editor's own JSON, passed through as text; null when there is none. */
  project: string | null;
  recordingLayers: RecordingLayerInfo | null;
};

export type EditorSessionId = number;

/** What the editor needs to know about a video before it can show it. */
export type VideoInfo = {
  durationMs: number;
  /** Size in pixels, as the video is shown (after its transform). */
  width: number;
  height: number;
};

export type RecordingLayerInfo = {
  defaults: RecordingLayers;
  keyboardCaptured: boolean;
  warnings?: string[];
  /** Oriented size of the first recorded camera source; never taken from saved edits. */
  cameraSourceSize?: CameraSourceSize | null;
};

export type CameraSourceSize = {
  width: number;
  height: number;
};

/**
 * Where a transport request moves the video: a source time, and how far from it the frame
 * shown may be (a scrub takes a nearby frame; a click wants the exact one). Milliseconds.
 */
export type VideoPreviewSeek = {
  sourceMs: number;
  toleranceMs: number;
};

/**
 * Where a page's own toolbar goes in a window with a toolbar title bar
 * (`platform::toolbar_chrome`): the title bar's height and where the window buttons end,
 * in points.
 */
export type TitleBarInsets = {
  height: number;
  buttonsEnd: number;
};

/**
 * The export as the editor shows it. `revision` orders snapshots: a late event never
 * replaces a newer state.
 */
export type VideoExportSnapshot = {
  revision: number;
  session: EditorSessionId | null;
  job: number;
  phase: VideoExportPhase;
  /** 0–1 while exporting. */
  progress: number;
  /** The written file, once completed. */
  path: string | null;
  error: string | null;
};

export type VideoExportPhase =
  | "idle"
  | "exporting"
  | "completed"
  | "failed"
  | "cancelled";

export type VideoExportDefaults = {
  destination: string;
  settings: VideoExportSettings;
};

/**
 * Everything the UI needs. `revision` grows with every change, so a window drops a
 * snapshot older than the one it shows.
 */
export type UpdateSnapshot = {
  /** The version running now. */
  currentVersion: string;
  phase: UpdatePhase;
  problem: UpdateProblem | null;
  revision: number;
};

/** Where updating stands, as the UI shows it. */
export type UpdatePhase =
  /** This build does not update itself: a development build. */
  | {
    kind: "unavailable";
  }
  /** Not checked yet, or the last check failed or could not start (the problem says why). */
  | {
    kind: "idle";
  }
  /** The last check found no newer version. */
  | {
    kind: "upToDate";
  }
  | {
    kind: "checking";
  }
  /** `percent` is `None` until the server says how big the download is. */
  | {
    kind: "downloading";
    version: string;
    percent: number | null;
  }
  /** Downloaded and verified; installed when the app quits. */
  | {
    kind: "ready";
    version: string;
  }
  /** Put in place of this app, which runs the old version until it quits. */
  | {
    kind: "installed";
    version: string;
  };

/** The last failure worth telling the user about; cleared by the next check. */
export type UpdateProblem =
  | "unreachable"
  | "failed"
  | "readOnlyVolume"
  | "translocated"
  | "installFailed";

/** Every display has been frozen; the overlay pages paint their frame. */
export type CaptureReady = {
  session: SessionInfo;
};

export type CaptureToolChanged = {
  tool: CaptureTool;
};

/** The capture session is over; the overlay pages drop their frame. */
export type CaptureEnded = {
  session: SessionId;
};

/** An overlay page started a selection on its display; the overlay pages of the other displays drop their selection, since a selection stays within one display. */
export type SelectionStarted = {
  session: SessionId;
  display: DisplayId;
};

/** The recording's control state changed; the video itself never crosses to the pages. */
export type RecordingChanged = {
  snapshot: RecordingSnapshot;
};

/** The account's phase changed; a snapshot older than the one a page shows is stale. */
export type AccountChanged = {
  snapshot: AccountSnapshot;
};

/** How much of the capture shared from that session has been uploaded. */
export type ShareProgress = {
  session: SessionId;
  /** 0–1 */
  progress: number;
};

/** The capture shared from that session has its link, which its overlay page shows until the capture closes. */
export type ShareLinkReady = {
  session: SessionId;
  url: string;
};

/** The Share window's share changed: its upload progress, or why there is no link. */
export type ShareChanged = {
  result: ShareResult;
};

/** A recent capture was added, saved, removed or edited; pages ask for the list again. */
export type RecentChanged = {
};

/** An open Settings window should show `section`. */
export type SettingsSectionRequested = {
  section: SettingsSection;
};

/** The editor's ordered loading, failure and ready state, which a late query cannot replace. */
export type VideoEditorOpened = {
  state: EditorWindowState;
};

/** The export changed: its progress, then its outcome. */
export type VideoExportChanged = {
  snapshot: VideoExportSnapshot;
};

export type EditorLeaveCancelled = {
};

/** The player's phase and clock, sent on every change and never per frame; `revision` is the timeline it plays, `sequence` the newest transport request it has applied. */
export type VideoPreviewChanged = {
  session: number;
  revision: number;
  sequence: number;
  phase: PreviewPhase;
  clock: PreviewClock;
  cameraVisible: boolean;
  error: string | null;
};

/**
 * Where the preview player is: loading a timeline, unable to, or showing it paused,
 * playing, or stopped at its end.
 */
export type PreviewPhase =
  | "loading"
  | "paused"
  | "playing"
  | "ended"
  | "failed";

/**
 * The player's clock as one affine map: output time `output_ms` at host time `host_ms`,
 * running at `rate` (0 while stopped). `sent_host_ms` is when it was reported, so the page
 * can relate the host clock to its own. Host times are the system's uptime clock, in ms.
 */
export type PreviewClock = {
  outputMs: number;
  rate: number;
  hostMs: number;
  sentHostMs: number;
};

/** The app's update state changed. Older revisions than the one shown are stale. */
export type UpdateChanged = {
  snapshot: UpdateSnapshot;
};
