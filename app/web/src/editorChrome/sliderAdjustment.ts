// The adjustment state of an inspector slider: idle, active while a value is being changed, and
// cancelled after Escape (or a lost pointer or focus) until the next press or arrow key, so a drag
// that was called off changes nothing more.

export type Adjustment = "idle" | "active" | "cancelled";

export type AdjustmentEvent =
  | { type: "press" }
  | { type: "change" }
  | { type: "commit" }
  | { type: "key"; key: string; ctrlOrMeta: boolean; shift: boolean; alt: boolean }
  | { type: "lost" };

export interface AdjustmentStep {
  state: Adjustment;
  report?: "change" | "commit" | "cancel";
  // the key is consumed: the page's own handling of it must not also run
  consume?: boolean;
}

const navigation = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

export function adjust(state: Adjustment, event: AdjustmentEvent): AdjustmentStep {
  switch (event.type) {
    case "press":
      return { state: "idle" };
    case "change":
      return state === "cancelled" ? { state } : { state: "active", report: "change" };
    case "commit":
      return state === "active" ? { state: "idle", report: "commit" } : { state: "idle" };
    case "lost":
      return state === "active" ? { state: "cancelled", report: "cancel" } : { state };
    case "key":
      if (state === "active" && event.key === "Escape") return { state: "cancelled", report: "cancel", consume: true };
      if (state === "active" && event.ctrlOrMeta && !event.alt && event.key.toLowerCase() === "z")
        return { state: "cancelled", report: "commit" };
      if (state === "cancelled" && navigation.has(event.key)) return { state: "idle" };
      return { state };
  }
}

// A tenth of the range, whole, at least 1.
export const largeStepOf = (min: number, max: number) => Math.max(1, Math.round((max - min) / 10));
