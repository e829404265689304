// How a shared link reads: its creation and expiry texts in local time, and its size.
import type { ShareExpiry } from "./sharesTypes";

const two = (value: number) => String(value).padStart(2, "0");
const dayMs = 86_400_000;

function localMidnight(time: Date): number {
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

type DayWord = { relative: "Today" | "Yesterday" | "Tomorrow" } | { date: string };

// Rounded, so that a day that is 23 or 25 hours long across a clock change counts as one.
function dayOf(time: Date, now: Date): DayWord {
  const days = Math.round((localMidnight(now) - localMidnight(time)) / dayMs);
  if (days === 0) return { relative: "Today" };
  if (days === 1) return { relative: "Yesterday" };
  if (days === -1) return { relative: "Tomorrow" };
  const month = time.toLocaleString("en-US", { month: "short" });
  const year = time.getFullYear() === now.getFullYear() ? "" : `, ${time.getFullYear()}`;
  return { date: `${month} ${time.getDate()}${year}` };
}

const clock = (time: Date) => `${two(time.getHours())}:${two(time.getMinutes())}`;

export function linkDateText(time: Date, now: Date): string {
  const day = dayOf(time, now);
  return `${"relative" in day ? day.relative : day.date} at ${clock(time)}`;
}

// The clock only for Today and Tomorrow: "Expires Today at 18:30", "Expires Oct 12".
export function expiryText(expiresAt: string | null, now: Date): string {
  if (expiresAt === null) return "Never expires";
  const time = new Date(expiresAt);
  const day = dayOf(time, now);
  if ("date" in day) return `Expires ${day.date}`;
  return day.relative === "Yesterday" ? "Expires Yesterday" : `Expires ${day.relative} at ${clock(time)}`;
}

export function linkSizeText(size: number, width: number | null, height: number | null): string {
  const parts: string[] = [];
  if (width && height) parts.push(`${width} × ${height}`);
  parts.push(size < 1_000_000 ? `${Math.max(1, Math.round(size / 1000))} KB` : `${(size / 1_000_000).toFixed(1)} MB`);
  return parts.join(" · ");
}

// The link without its leading web scheme: "pimo.example/s/abc".
export function bareUrl(url: string): string {
  return url.replace(/^https?:\/\//i, "");
}

export const expiryChoices: Array<{ value: ShareExpiry; label: string }> = [
  { value: "1d", label: "1 day" },
  { value: "7d", label: "7 days" },
  { value: "30d", label: "30 days" },
];

// Keeps the first of each id: a next page repeating a link already shown adds nothing.
export function appendNew<T extends { id: string }>(shown: readonly T[], page: readonly T[]): T[] {
  const seen = new Set(shown.map((each) => each.id));
  const added: T[] = [];
  for (const item of page) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    added.push(item);
  }
  return [...shown, ...added];
}
