// The export options dialog as one reducer: the defaults loading, the file name typed, the
// folder chosen (or the choice cancelled or failed), and the destination it submits.
import type { VideoExportDefaults, VideoExportQuality } from "../ipc/bindings";
import { destinationOf, isValidName, splitDestination, typedName } from "./exporting";

export const noLocation = "Choose a location to save the video.";

export interface ExportOptions {
  phase: "loading" | "ready" | "choosing" | "failed";
  // the last path set by the defaults or the folder chooser
  path: string | null;
  folder: string;
  name: string;
  quality: VideoExportQuality;
  includeAudio: boolean;
  // an alert under the destination, cleared by typing
  alert: string | null;
  failure: string | null;
}

export type ExportOptionsAction =
  | { type: "defaults"; defaults: VideoExportDefaults }
  | { type: "defaultsFailed"; message: string }
  | { type: "name"; text: string }
  | { type: "quality"; quality: VideoExportQuality }
  | { type: "audio"; includeAudio: boolean }
  | { type: "choosing" }
  | { type: "chosen"; path: string | null }
  | { type: "chooseFailed"; message: string };

export const initialExportOptions: ExportOptions = {
  phase: "loading",
  path: null,
  folder: "",
  name: "",
  quality: "high",
  includeAudio: true,
  alert: null,
  failure: null,
};

const withPath = (state: ExportOptions, path: string): ExportOptions => ({
  ...state,
  ...splitDestination(path),
  path,
  phase: "ready",
});

export function exportOptionsReducer(state: ExportOptions, action: ExportOptionsAction): ExportOptions {
  switch (action.type) {
    case "defaults":
      return {
        ...withPath(state, action.defaults.destination),
        quality: action.defaults.settings.quality,
        includeAudio: action.defaults.settings.includeAudio,
      };
    case "defaultsFailed":
      return { ...state, phase: "failed", failure: action.message };
    case "name":
      return { ...state, name: typedName(action.text), alert: null };
    case "quality":
      return { ...state, quality: action.quality };
    case "audio":
      return { ...state, includeAudio: action.includeAudio };
    case "choosing":
      return state.phase === "ready" ? { ...state, phase: "choosing" } : state;
    case "chosen":
      if (action.path !== null) return { ...withPath(state, action.path), alert: null };
      return state.path === null ? { ...state, phase: "failed", failure: noLocation } : { ...state, phase: "ready" };
    case "chooseFailed":
      return state.path === null
        ? { ...state, phase: "failed", failure: action.message }
        : { ...state, phase: "ready", alert: action.message };
  }
}

export const nameIsValid = (state: ExportOptions) => isValidName(state.name);

// Where the folder chooser starts: the edited destination, or the path as it was when the name
// is not valid.
export const chooserStart = (state: ExportOptions) =>
  nameIsValid(state) ? destinationOf(state.folder, state.name) : (state.path ?? "");

export const canExport = (state: ExportOptions) => state.phase === "ready" && state.path !== null && nameIsValid(state);

export const exportDestination = (state: ExportOptions) => destinationOf(state.folder, state.name);
