// Exporting the edit: the options dialog (name, folder, quality, sound), the start (overlay
// images and the upload to the core's route), and the status dialog that follows the core's
// export snapshots of this session.
import { type FormEvent, type KeyboardEvent, type ReactNode, useEffect, useReducer, useRef } from "react";
import {
  EditorDialog,
  EditorDialogAction,
  EditorDialogDescription,
  EditorDialogTitle,
  EditorModal,
} from "../editorChrome/editorChrome";
import {
  callAndLog,
  commands,
  events,
  IconGlyph,
  joinClassNames,
  pageLog,
  postVideoExport,
  Switch,
  TextField,
  type VideoExportSettings,
  type VideoExportSnapshot,
} from "../ipc";
import { describe } from "../ipc/log";
import { measureTextWidth } from "../keyLetter/render";
import { chosenPath, errorText } from "../useEditorLifecycle/calls";
import {
  canExport,
  chooserStart,
  exportDestination,
  exportOptionsReducer,
  initialExportOptions,
  nameIsValid,
} from "./exportOptions";
import {
  type ExportStatus,
  exportRequest,
  exportStatus,
  folderLeaf,
  initialVideoExport,
  isBusy,
  nameError,
  progressText,
  shownFolder,
  splitDestination,
  startMessage,
  type VideoExportState,
  videoExportReducer,
} from "./exporting";
import { overlayImages } from "./overlayImages";
import type { VideoEditProject } from "./project";
import { type EditingSpace, formatTime } from "./time";
import chrome from "../editorChrome/dialogs.module.css";
import styles from "./exportDialogs.module.css";

const failureText = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === "string" ? error : describe(error);

const isTextField = (target: EventTarget | null) => target instanceof HTMLInputElement && target.type === "text";

export interface ExportOptionsDialogProps {
  session: number;
  lengthMs: number;
  onCancel: () => void;
  onSubmit: (destination: string, settings: VideoExportSettings) => void;
}

export function ExportOptionsDialog({ session, lengthMs, onCancel, onSubmit }: ExportOptionsDialogProps) {
  const [state, dispatch] = useReducer(exportOptionsReducer, initialExportOptions);
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    let gone = false;
    commands.videoExportDefaults(session).then(
      (answer) => {
        if (gone) return;
        if (answer.status === "ok") dispatch({ type: "defaults", defaults: answer.data });
        else dispatch({ type: "defaultsFailed", message: errorText(answer.error) });
      },
      (error) => !gone && dispatch({ type: "defaultsFailed", message: failureText(error) }),
    );
    return () => {
      gone = true;
    };
  }, [session]);
  const focused = useRef(false);
  useEffect(() => {
    if (state.phase !== "ready" || focused.current) return;
    focused.current = true;
    nameRef.current?.focus();
  }, [state.phase]);

  const loading = state.phase === "loading";
  const choosing = state.phase === "choosing";
  const locked = loading || choosing;
  const validName = nameIsValid(state);
  const choose = async () => {
    const current = chooserStart(state);
    dispatch({ type: "choosing" });
    try {
      dispatch({ type: "chosen", path: chosenPath(await commands.chooseVideoExportDestination(session, current)) });
    } catch (error) {
      dispatch({ type: "chooseFailed", message: failureText(error) });
    }
  };
  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!canExport(state)) return;
    onSubmit(exportDestination(state), { quality: state.quality, includeAudio: state.includeAudio });
  };
  // Backspace outside the name must not reach the timeline and cut the selection.
  const swallowBackspace = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Backspace" && !isTextField(e.target)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  const folder = state.folder;
  const where = loading ? "Finding export location…" : folder ? shownFolder(folder) : "No folder selected";
  return (
    <EditorModal
      open
      onCancel={choosing ? undefined : onCancel}
      width={460}
      initialFocus={() => nameRef.current}
      onKeyDown={swallowBackspace}
    >
      <form className={styles.options} onSubmit={submit} aria-label="Export video">
        <div className={chrome.header}>
          <span className={joinClassNames(chrome.icon, chrome.accent)}>
            <IconGlyph name="video" size={18} />
          </span>
          <div className={chrome.heading}>
            <EditorDialogTitle>Export video</EditorDialogTitle>
            <EditorDialogDescription>MP4 · {formatTime(lengthMs)}</EditorDialogDescription>
          </div>
          <button
            type="button"
            className={styles.close}
            aria-label="Close export options"
            disabled={choosing}
            onClick={onCancel}
          >
            <IconGlyph name="close" size={14} />
          </button>
        </div>
        <div className={styles.body}>
          {state.phase === "failed" ? (
            <p role="alert" className={chrome.error}>
              {state.failure}
            </p>
          ) : null}
          <label className={styles.label} htmlFor="export-name">
            File name
          </label>
          <div className={styles.nameRow}>
            <TextField
              id="export-name"
              ref={nameRef}
              className={styles.name}
              value={state.name}
              invalid={state.path !== null && !validName}
              aria-describedby={state.path !== null && !validName ? "export-name-error" : undefined}
              disabled={locked || state.path === null}
              onChange={(e) => dispatch({ type: "name", text: e.target.value })}
            />
            <span className={styles.suffix}>.mp4</span>
          </div>
          {state.path !== null && !validName ? (
            <p id="export-name-error" className={chrome.error}>
              {nameError}
            </p>
          ) : null}
          <span className={styles.label}>Save to</span>
          <div className={styles.destination}>
            <IconGlyph name="folder" size={18} />
            <div className={styles.folder} title={folder || undefined} data-folder="">
              <strong>{folder ? folderLeaf(folder) : "Choose a folder"}</strong>
              <span className={styles.path}>{where}</span>
            </div>
            <EditorDialogAction type="button" disabled={locked} onClick={() => void choose()}>
              {choosing ? "Choosing…" : "Choose folder…"}
            </EditorDialogAction>
          </div>
          {state.alert ? (
            <p role="alert" className={chrome.error}>
              {state.alert}
            </p>
          ) : null}
          <fieldset className={styles.qualities} disabled={locked}>
            <legend className={styles.label}>Video quality</legend>
            {(
              [
                ["high", "High quality", "Original resolution"],
                ["compact", "Smaller file", "Reduced detail & resolution"],
              ] as const
            ).map(([value, title, detail]) => (
              <label key={value} className={styles.card} data-checked={state.quality === value ? "" : undefined}>
                <input
                  type="radio"
                  name="export-quality"
                  value={value}
                  checked={state.quality === value}
                  onChange={() => dispatch({ type: "quality", quality: value })}
                />
                <span className={styles.cardTitle}>{title}</span>
                <span className={styles.cardDetail}>{detail}</span>
              </label>
            ))}
          </fieldset>
          <div className={styles.audio}>
            <div>
              <span id="export-audio" className={styles.cardTitle}>
                Include audio
              </span>
              <span className={styles.cardDetail}>Sound from your recording</span>
            </div>
            <Switch
              aria-labelledby="export-audio"
              checked={state.includeAudio}
              disabled={locked}
              onChange={(includeAudio) => dispatch({ type: "audio", includeAudio })}
            />
          </div>
        </div>
        <div className={chrome.footer}>
          <span className={styles.note}>Saves a new copy</span>
          <EditorDialogAction type="button" disabled={choosing} onClick={onCancel}>
            Cancel
          </EditorDialogAction>
          <EditorDialogAction type="submit" kind="primary" disabled={!canExport(state)}>
            Export video
          </EditorDialogAction>
        </div>
      </form>
    </EditorModal>
  );
}

const folderOf = (path: string) => splitDestination(path).folder;
const fileOf = (path: string) => path.slice(folderOf(path).length);

export interface ExportStatusDialogProps {
  open: boolean;
  status: ExportStatus;
  copied: boolean;
  onClose: () => void;
  onCancelExport: () => void;
  onReveal: () => void;
  onCopy: () => void;
  onRetry: () => void;
}

export function ExportStatusDialog({
  open,
  status,
  copied,
  onClose,
  onCancelExport,
  onReveal,
  onCopy,
  onRetry,
}: ExportStatusDialogProps) {
  if (status.kind === "completed") {
    const folder = folderOf(status.path);
    return (
      <EditorDialog
        open={open}
        onCancel={onClose}
        icon={<IconGlyph name="check" />}
        tone="success"
        title="Video exported"
        description={fileOf(status.path)}
        footer={
          <>
            <EditorDialogAction onClick={onReveal}>Show in File Manager</EditorDialogAction>
            <EditorDialogAction onClick={onCopy}>{copied ? "Copied" : "Copy"}</EditorDialogAction>
            <EditorDialogAction kind="primary" focused onClick={onClose}>
              Done
            </EditorDialogAction>
          </>
        }
      >
        <div className={styles.written} title={folder}>
          <IconGlyph name="folder" size={16} />
          <span>{shownFolder(folder)}</span>
        </div>
      </EditorDialog>
    );
  }
  if (status.kind === "failed") {
    return (
      <EditorDialog
        open={open}
        onCancel={onClose}
        icon={<IconGlyph name="warning" />}
        tone="danger"
        title="Couldn't export the video"
        description={status.message}
        footer={
          <>
            <EditorDialogAction onClick={onClose}>Close</EditorDialogAction>
            <EditorDialogAction kind="primary" focused onClick={onRetry}>
              Try again
            </EditorDialogAction>
          </>
        }
      />
    );
  }
  const preparing = status.kind !== "exporting";
  const progress = status.kind === "exporting" ? status.progress : 0;
  const percent = progressText(progress);
  return (
    <EditorDialog
      open={open}
      icon={<IconGlyph name="upload" />}
      tone="accent"
      title="Exporting video…"
      description={preparing ? "Preparing the drawings…" : "Saving a new copy with your edits."}
      focusKey={`exporting|${preparing}`}
      footer={
        <EditorDialogAction focused={!preparing} disabled={preparing} onClick={onCancelExport}>
          Cancel
        </EditorDialogAction>
      }
    >
      <div className={styles.progressRow}>
        <div
          role="progressbar"
          aria-label="Export progress"
          aria-valuemin={0}
          aria-valuemax={1}
          aria-valuenow={progress}
          aria-valuetext={percent}
          className={styles.progress}
        >
          <div className={styles.bar} style={{ width: percent }} />
        </div>
        <span className={styles.percent}>{percent}</span>
      </div>
    </EditorDialog>
  );
}

export interface VideoExportInput {
  session: number;
  space: EditingSpace;
  lengthMs: number;
  // a file action is under way: Export waits
  blocked: boolean;
  // pauses playback and settles the editor state, answering the settled project
  settle: () => VideoEditProject;
}

export interface VideoExport {
  status: ExportStatus;
  busy: boolean;
  open: () => void;
  closeAll: () => void;
  dialogs: ReactNode;
}

const shownPhases = new Set(["exporting", "completed", "failed"]);

// The export of one session: the newest snapshot by revision, the start, and the dialog slot.
export function useVideoExport({ session, space, lengthMs, blocked, settle }: VideoExportInput): VideoExport {
  const [state, dispatch] = useReducer(videoExportReducer, initialVideoExport);
  const { snapshot, preparing, startError, startedAfter, slot } = state;
  const setSlot = (next: VideoExportState["slot"]) => dispatch({ type: "slot", slot: next });
  const newest = useRef(-1);

  useEffect(() => {
    let gone = false;
    const receive = (received: VideoExportSnapshot, opening: boolean) => {
      if (gone || received.revision <= newest.current) return;
      newest.current = received.revision;
      // an export of this session already under way or finished shows at once
      const show = opening && received.session === session && shownPhases.has(received.phase);
      dispatch({ type: "snapshot", snapshot: received, show });
    };
    const stop = events.videoExportChanged.listen((message) => receive(message.payload.snapshot, false));
    stop
      .then(async () => receive(await commands.videoExportState(), true))
      .catch((error) => pageLog.error(`video editor: ${describe(error)}`));
    return () => {
      gone = true;
      stop.then(
        (unlisten) => unlisten(),
        () => undefined,
      );
    };
  }, [session]);

  const own = snapshot?.session === session ? snapshot : null;
  const current = own && (startedAfter === null || own.revision > startedAfter) ? own : null;
  // Between the route's 202 and the first snapshot of the new export, it is exporting.
  const status =
    startedAfter !== null && !current && !preparing && startError === null
      ? ({ kind: "exporting", progress: 0 } as const)
      : exportStatus(preparing, startError, current);
  const busy = isBusy(status);
  const showable = status.kind !== "idle" && status.kind !== "cancelled";
  const lastShown = useRef<ExportStatus>(status);
  if (showable) lastShown.current = status;
  useEffect(() => {
    if (status.kind === "cancelled") dispatch({ type: "cancelled" });
  }, [status.kind]);

  const statusRef = useRef(status);
  statusRef.current = status;
  const open = () => {
    if (isBusy(statusRef.current) || slot === "options" || blocked) return;
    settle();
    setSlot("options");
  };
  const start = async (destination: string, settings: VideoExportSettings) => {
    if (isBusy(statusRef.current)) return;
    const project = settle();
    dispatch({ type: "preparing" });
    const before = newest.current;
    let message: string | null;
    try {
      const images = overlayImages(project, space, measureTextWidth);
      const request = exportRequest(
        { segments: project.segments, placements: images.placements, settings, layers: project.layers },
        destination,
      );
      const outcome = await postVideoExport(session, request, images.blocks);
      message = outcome === "started" ? null : startMessage(outcome === "busy" ? 409 : 410, "");
    } catch (error) {
      message = `Couldn't start the export: ${failureText(error)}`;
    }
    dispatch({ type: "started", message, before });
  };

  const dialogs = (
    <>
      {slot === "options" ? (
        <ExportOptionsDialog
          session={session}
          lengthMs={lengthMs}
          onCancel={() => setSlot("none")}
          onSubmit={(destination, settings) => {
            setSlot("status");
            void start(destination, settings);
          }}
        />
      ) : null}
      <ExportStatusDialog
        open={slot === "status" && showable}
        status={lastShown.current}
        copied={lastShown.current.kind === "completed" && state.copiedPath === lastShown.current.path}
        onClose={() => setSlot("none")}
        onCancelExport={() => {
          setSlot("none");
          callAndLog("cancelVideoExport", session);
        }}
        onReveal={() => callAndLog("revealVideoExport", session)}
        onCopy={() => {
          if (lastShown.current.kind === "completed") dispatch({ type: "copied", path: lastShown.current.path });
          callAndLog("copyVideoExport", session);
        }}
        onRetry={() => {
          if (!blocked) settle();
          dispatch({ type: "retry", reopen: !blocked });
        }}
      />
    </>
  );
  return { status, busy, open, closeAll: () => setSlot("none"), dialogs };
}
