// The Recent section's words and states: the two kinds, the limit choices, the labels and
// failure texts of a capture's actions, and how the list, a row, a limits dialog and the tabs move.
import type { RecentAction, RecentItem, RecentLimits, RecentListView } from "../ipc";
import type { GlyphName } from "../kit/glyphs";

export type RecentKind = "images" | "videos";

export interface KindTexts {
  tab: string;
  list: string;
  emptyTitle: string;
  emptyText: string;
  dialogTitle: string;
  dialogDescription: string;
  dialogNote: string;
  selectName: string;
  rowDescription: string;
  glyph: GlyphName;
}

export const kindTexts: Record<RecentKind, KindTexts> = {
  images: {
    tab: "Screenshots",
    list: "Recent screenshots",
    emptyTitle: "No screenshots yet",
    emptyText: "Take a screenshot to see it here.",
    dialogTitle: "Screenshot Settings",
    dialogDescription: "How long Recent keeps your screenshots.",
    dialogNote: "Saved screenshots stay in their folder; only Recent forgets them.",
    selectName: "Keep screenshots for",
    rowDescription: "Older screenshots leave Recent.",
    glyph: "pictures",
  },
  videos: {
    tab: "Recordings",
    list: "Recent recordings",
    emptyTitle: "No recordings yet",
    emptyText: "Your recordings appear here. Exported videos stay in their folder.",
    dialogTitle: "Recording Settings",
    dialogDescription: "How long Recent keeps your recordings.",
    dialogNote: "Recordings and exported videos stay in their folder.",
    selectName: "Keep recordings for",
    rowDescription: "Older recordings leave Recent.",
    glyph: "film",
  },
};

export function kindOf(item: RecentItem): RecentKind {
  return item.video ? "videos" : "images";
}

export function daysLabel(days: number): string {
  if (days === 30) return "1 month";
  if (days % 7 === 0) return days === 7 ? "1 week" : `${days / 7} weeks`;
  return days === 1 ? "1 day" : `${days} days`;
}

// The usual choices, with a current value that is none of them in its place.
export function limitChoices(current: number): Array<{ days: number; label: string }> {
  const days = [1, 3, 7, 14, 30];
  if (!days.includes(current)) days.push(current);
  return days.sort((a, b) => a - b).map((each) => ({ days: each, label: daysLabel(each) }));
}

export function removeUnsavedQuestion(count: number): string {
  return `Remove ${count} unsaved screenshot${count === 1 ? "" : "s"}?`;
}

export const inlineActions: readonly RecentAction[] = ["edit", "copy", "open", "reveal", "save"];
export const menuActions: readonly RecentAction[] = ["remove", "trash"];

export interface ActionLook {
  label: string;
  glyph: GlyphName;
  danger: boolean;
}

export function actionLook(action: RecentAction, item: RecentItem, copied: boolean): ActionLook {
  const deletes = item.unsaved && !item.video;
  switch (action) {
    case "edit":
      return { label: "Edit", glyph: item.video ? "scissors" : "pencil", danger: false };
    case "copy":
      return copied
        ? { label: "Copied", glyph: "check", danger: false }
        : { label: item.video ? "Copy File" : "Copy", glyph: "copy", danger: false };
    case "open":
      return { label: "Open", glyph: "externalLink", danger: false };
    case "reveal":
      return { label: "Show in File Manager", glyph: "folder", danger: false };
    case "save":
      return { label: "Save", glyph: "download", danger: false };
    case "remove":
      return deletes
        ? { label: "Delete…", glyph: "trash", danger: true }
        : { label: "Remove from Recent", glyph: "circleMinus", danger: false };
    case "trash":
      return { label: "Move to Trash", glyph: "trash", danger: true };
  }
}

export const actionFailureTexts: Record<RecentAction, string> = {
  copy: "Couldn't copy it.",
  open: "Couldn't open the file.",
  reveal: "Couldn't show the file.",
  save: "Couldn't save the image.",
  edit: "Couldn't open the editor.",
  trash: "Couldn't move it to the Trash.",
  remove: "Couldn't remove it.",
};

export function detailLine(item: RecentItem): string {
  return [item.dimensions, item.fileSize ?? ""].filter((text) => text !== "").join(" · ");
}

// The list: loading, the core's view, or a first load that failed. `round` counts the loads
// asked for, so that Try Again starts another.
export type RecentList = { kind: "loading" } | { kind: "ready"; view: RecentListView } | { kind: "failed" };
export interface RecentListState {
  list: RecentList;
  round: number;
}

// A load's outcome is the list to show; a failed reload keeps the list shown.
export type RecentListEvent = RecentList | { kind: "retry" } | { kind: "limitsSaved"; limits: RecentLimits };

export function recentListReducer(state: RecentListState, event: RecentListEvent): RecentListState {
  const { list, round } = state;
  switch (event.kind) {
    case "retry":
      return { list: { kind: "loading" }, round: round + 1 };
    case "limitsSaved":
      return list.kind === "ready"
        ? { list: { kind: "ready", view: { ...list.view, limits: event.limits } }, round }
        : state;
    case "failed":
      return list.kind === "ready" ? state : { list: event, round };
    default:
      return { list: event, round };
  }
}

// One row: idle, asking before deleting an unsaved screenshot, running an action, showing its
// failure, or showing for a moment that the copy is done.
export type RecentRowState =
  | { kind: "idle" }
  | { kind: "asking" }
  | { kind: "running"; action: RecentAction }
  | { kind: "failed"; action: RecentAction }
  | { kind: "copied" };

// The next state, or the end of the copy's moment, which leaves any later state alone.
export type RecentRowEvent = RecentRowState | { kind: "copiedShown" };

export function recentRowReducer(state: RecentRowState, event: RecentRowEvent): RecentRowState {
  if (event.kind !== "copiedShown") return event;
  return state.kind === "copied" ? { kind: "idle" } : state;
}

// A kind's limits dialog: idle, saving, asking whether to remove the unsaved screenshots the new
// limit would drop, or showing that the save failed.
export type RecentLimitsState =
  | { kind: "idle" }
  | { kind: "saving" }
  | { kind: "confirming"; limits: RecentLimits; unsaved: number }
  | { kind: "failed" };

// The next state, or cancelling the question, which leaves a save under way alone.
export type RecentLimitsEvent = RecentLimitsState | { kind: "cancel" };

export function recentLimitsReducer(state: RecentLimitsState, event: RecentLimitsEvent): RecentLimitsState {
  if (event.kind !== "cancel") return event;
  return state.kind === "saving" ? state : { kind: "idle" };
}

// The section: the tab shown and the kind whose limits dialog is open; each change sets one.
export interface RecentSectionState {
  tab: RecentKind;
  dialog: RecentKind | null;
}

export const recentSectionReducer = (state: RecentSectionState, change: Partial<RecentSectionState>) => ({
  ...state,
  ...change,
});
