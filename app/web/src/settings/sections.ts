// The eight sections in sidebar order, and which one an address opens.
import type { GlyphName, SettingsSection } from "../ipc";

export interface SectionEntry {
  id: SettingsSection;
  label: string;
  glyph: GlyphName;
  needsView: boolean;
  wide: boolean;
}

export const sections: readonly SectionEntry[] = [
  { id: "general", label: "General", glyph: "gear", needsView: true, wide: false },
  { id: "shortcuts", label: "Shortcuts", glyph: "keyboard", needsView: true, wide: false },
  { id: "saving", label: "Saving", glyph: "folder", needsView: true, wide: false },
  { id: "recording", label: "Recording", glyph: "video", needsView: true, wide: false },
  { id: "recent", label: "Recent", glyph: "pictures", needsView: false, wide: true },
  { id: "shared", label: "Shared Links", glyph: "link", needsView: false, wide: true },
  { id: "permissions", label: "Permissions", glyph: "shieldCheck", needsView: false, wide: false },
  { id: "account", label: "Account", glyph: "user", needsView: false, wide: false },
];

export function sectionEntry(id: SettingsSection): SectionEntry {
  return sections.find((entry) => entry.id === id) ?? sections[0]!;
}

export function isSection(value: unknown): value is SettingsSection {
  return typeof value === "string" && sections.some((entry) => entry.id === value);
}

// The address's `section`, when it names one of the eight; General otherwise.
export function initialSection(search: string): SettingsSection {
  const asked = new URLSearchParams(search).get("section");
  return isSection(asked) ? asked : "general";
}

// Shown sections in the order of their first showing.
export function visit(visited: readonly SettingsSection[], id: SettingsSection): readonly SettingsSection[] {
  return visited.includes(id) ? visited : [...visited, id];
}
