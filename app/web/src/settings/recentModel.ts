// The Recent section's words: the two kinds, the limit choices, and the labels and
// failure texts of a capture's actions.
import type { RecentAction, RecentItem } from "../ipc";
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
