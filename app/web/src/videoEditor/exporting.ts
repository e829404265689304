// The export's plain parts: the destination split into folder and name, the name rules, the
// folder as shown, the upload body, the route's answers and the status the dialogs show.
import type {
  OverlayPlacement,
  RecordingLayers,
  VideoExportRequest,
  VideoExportSettings,
  VideoExportSnapshot,
} from "../ipc/bindings";
import { routeFailure } from "../ipc/client";
import { framedBody } from "../ipc/scheme";
import type { Span } from "./time";

export const nameError = "Enter a file name without / or \\.";
const extension = /\.mp4$/i;

export function splitDestination(path: string): { folder: string; name: string } {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return { folder: path.slice(0, cut + 1), name: path.slice(cut + 1).replace(extension, "") };
}

// A typed ".mp4" is the fixed suffix already shown after the field.
export const typedName = (text: string) => text.replace(extension, "");

export const isValidName = (name: string) => name.trim() !== "" && !/[/\\]/.test(name) && name !== "." && name !== "..";

export const destinationOf = (folder: string, name: string) => `${folder}${name}.mp4`;

// The folder without its trailing separator and with the home folder written "~".
export function shownFolder(folder: string): string {
  const trimmed = folder.length > 1 ? folder.replace(/[/\\]+$/, "") : folder;
  return trimmed.replace(/^\/home\/[^/]+(?=\/|$)/, "~");
}

export function folderLeaf(folder: string): string {
  const trimmed = folder.replace(/[/\\]+$/, "");
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1) || trimmed || folder;
}

export interface ExportPlanInput {
  segments: Span[];
  placements: OverlayPlacement[];
  settings: VideoExportSettings;
  layers: RecordingLayers | null;
}

// The JSON part of the upload, keys in the order the core reads them.
export function exportRequest(input: ExportPlanInput, destination: string): VideoExportRequest {
  return {
    plan: {
      segments: input.segments.map((s) => ({ startMs: Math.round(s.start), endMs: Math.round(s.end) })),
      overlays: input.placements.map(({ x, y, width, height, ranges }) => ({
        x,
        y,
        width,
        height,
        ranges: ranges.map(({ startMs, endMs }) => ({ startMs, endMs })),
      })),
      settings: { quality: input.settings.quality, includeAudio: input.settings.includeAudio },
      layers: input.layers,
    },
    destination,
  };
}

// The upload: the request's length and JSON, then each pixel block in placement order.
export const uploadBody = (request: VideoExportRequest, blocks: Uint8Array[]) => framedBody(request, blocks);

// The route's answer as the message the status shows, or null when the export started.
export function startMessage(status: number, text: string): string | null {
  if (status === 202) return null;
  if (status === 409) return "Another export is still running.";
  if (status === 410) return "This video is no longer open.";
  return `Couldn't start the export: ${routeFailure(status, text)}`;
}

export type ExportStatus =
  | { kind: "idle" }
  | { kind: "preparing" }
  | { kind: "exporting"; progress: number }
  | { kind: "completed"; path: string }
  | { kind: "failed"; message: string }
  | { kind: "cancelled" };

export function exportStatus(
  preparing: boolean,
  startError: string | null,
  snapshot: VideoExportSnapshot | null,
): ExportStatus {
  if (preparing) return { kind: "preparing" };
  if (startError !== null) return { kind: "failed", message: startError };
  switch (snapshot?.phase) {
    case "exporting":
      return { kind: "exporting", progress: Math.min(1, Math.max(0, snapshot.progress)) };
    case "completed":
      return { kind: "completed", path: snapshot.path ?? "" };
    case "failed":
      return { kind: "failed", message: snapshot.error || "The export failed." };
    case "cancelled":
      return { kind: "cancelled" };
    default:
      return { kind: "idle" };
  }
}

export const isBusy = (status: ExportStatus) => status.kind === "preparing" || status.kind === "exporting";

export const progressText = (progress: number) => `${Math.round(Math.min(1, Math.max(0, progress)) * 100)}%`;

// The export as one session's page holds it: the newest snapshot, this page's start of an export,
// and which dialog shows.
export interface VideoExportState {
  snapshot: VideoExportSnapshot | null;
  preparing: boolean;
  startError: string | null;
  // once this page's export started: the newest revision before it was posted, since older
  // snapshots are about an earlier export
  startedAfter: number | null;
  slot: "none" | "options" | "status";
  copiedPath: string | null;
}

export const initialVideoExport: VideoExportState = {
  snapshot: null,
  preparing: false,
  startError: null,
  startedAfter: null,
  slot: "none",
  copiedPath: null,
};

export type VideoExportEvent =
  // a newer snapshot; `show` opens the status where no dialog is open
  | { type: "snapshot"; snapshot: VideoExportSnapshot; show: boolean }
  | { type: "slot"; slot: VideoExportState["slot"] }
  // the export was cancelled: its status closes
  | { type: "cancelled" }
  | { type: "preparing" }
  // the route's answer: null when the export started
  | { type: "started"; message: string | null; before: number }
  | { type: "copied"; path: string }
  // Try Again: the options open again unless a file action holds the editor
  | { type: "retry"; reopen: boolean };

export function videoExportReducer(state: VideoExportState, event: VideoExportEvent): VideoExportState {
  switch (event.type) {
    case "snapshot":
      return { ...state, snapshot: event.snapshot, slot: event.show && state.slot === "none" ? "status" : state.slot };
    case "slot":
      return { ...state, slot: event.slot };
    case "cancelled":
      return state.slot === "status" ? { ...state, slot: "none" } : state;
    case "preparing":
      return { ...state, preparing: true, startError: null, startedAfter: null };
    case "started":
      return {
        ...state,
        preparing: false,
        startError: event.message,
        startedAfter: event.message === null ? event.before : null,
      };
    case "copied":
      return { ...state, copiedPath: event.path };
    case "retry":
      return { ...state, startError: null, slot: event.reopen ? "options" : "none" };
  }
}
