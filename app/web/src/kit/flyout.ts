// Flyout panels beside or below a toolbar button: where the panel goes (clear of the window
// edges and of marked obstacles), and closing it on outside input.
import { type CSSProperties, type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { isComposing } from "./classNames";

export type FlyoutSide = "beside" | "below";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  flipped: boolean;
  along: number;
}

export const flyoutGap = 14;
export const flyoutMargin = 8;

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

// The first obstacle the panel would cover moves it above that obstacle, else below it; with no
// room either way the next obstacle is tried, and the candidate's own top stands last.
export function avoidObstacles(candidate: Box, obstacles: Box[], windowHeight: number): number {
  for (const obstacle of obstacles) {
    if (!overlaps(candidate, obstacle)) continue;
    const above = obstacle.top - flyoutMargin - candidate.height;
    if (above >= flyoutMargin) return above;
    const below = obstacle.top + obstacle.height + flyoutMargin;
    if (below + candidate.height <= windowHeight - flyoutMargin) return below;
  }
  return candidate.top;
}

export function placeFlyout(
  side: FlyoutSide,
  anchor: Box,
  panel: { width: number; height: number },
  view: { width: number; height: number },
  obstacles: Box[] = [],
): Placement {
  if (side === "beside") {
    const right = anchor.left + anchor.width;
    const flipped = right + flyoutGap + panel.width > view.width - flyoutMargin;
    const left = flipped ? anchor.left - flyoutGap - panel.width : right + flyoutGap;
    const centred = anchor.top + anchor.height / 2 - panel.height / 2;
    // The upper bound last: a panel taller than the window ends at the bottom margin.
    const top = Math.min(Math.max(centred, flyoutMargin), view.height - flyoutMargin - panel.height);
    const along = avoidObstacles({ left, top, width: panel.width, height: panel.height }, obstacles, view.height);
    return { flipped, along };
  }
  const flipped = anchor.top + anchor.height + flyoutGap + panel.height > view.height - flyoutMargin;
  const centred = anchor.left + anchor.width / 2 - panel.width / 2;
  const along = Math.min(Math.max(centred, flyoutMargin), view.width - flyoutMargin - panel.width);
  return { flipped, along };
}

export function flyoutStyle(side: FlyoutSide, anchor: Box, placement: Placement): CSSProperties {
  if (side === "beside") {
    return placement.flipped
      ? {
          position: "fixed",
          left: anchor.left - flyoutGap,
          top: placement.along,
          transform: "translateX(-100%)",
          transformOrigin: "right center",
        }
      : {
          position: "fixed",
          left: anchor.left + anchor.width + flyoutGap,
          top: placement.along,
          transformOrigin: "left center",
        };
  }
  return placement.flipped
    ? {
        position: "fixed",
        left: placement.along,
        top: anchor.top - flyoutGap,
        transform: "translateY(-100%)",
        transformOrigin: "center bottom",
      }
    : {
        position: "fixed",
        left: placement.along,
        top: anchor.top + anchor.height + flyoutGap,
        transformOrigin: "center top",
      };
}

function boxOf(element: Element): Box {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

// Whether an element named by a portalled popup's `data-dismiss-anchor` lies inside the panel.
function anchoredInside(popup: Element, inside: Element[]): boolean {
  const id = popup.getAttribute("data-dismiss-anchor");
  const named = id ? document.getElementById(id) : null;
  return named !== null && inside.some((element) => element.contains(named));
}

// Inside the panel's elements, or inside a popup portalled out of them.
function isInside(node: Node | null, inside: Element[]): boolean {
  if (!node) return false;
  if (inside.some((element) => element.contains(node))) return true;
  const popup = (node instanceof Element ? node : node.parentElement)?.closest("[data-dismiss-anchor]");
  return popup ? anchoredInside(popup, inside) : false;
}

const ignoredKeys = new Set(["Tab", "Shift", "Control", "Alt", "Meta", "CapsLock"]);

// What one event does while a dismissal is active: nothing, or dismiss (Escape is also stopped).
export function outsideVerdict(event: Event, inside: Element[]): "ignore" | "dismiss" | "escape" {
  const target = event.target instanceof Node ? event.target : null;
  if (event.type === "pointerdown") return isInside(target, inside) ? "ignore" : "dismiss";
  const key = event as KeyboardEvent;
  if (isComposing(key)) return "ignore";
  if (key.key === "Escape") {
    const nested = [...document.querySelectorAll("[data-dismiss-anchor]")].some((popup) =>
      anchoredInside(popup, inside),
    );
    return nested ? "ignore" : "escape";
  }
  if (ignoredKeys.has(key.key) || isInside(target, inside)) return "ignore";
  return "dismiss";
}

export function useOutsideDismissal(
  active: boolean,
  dismiss: (event: Event) => void,
  inside: Array<RefObject<Element | null>>,
): void {
  const latest = useRef({ dismiss, inside });
  latest.current = { dismiss, inside };
  useEffect(() => {
    if (!active) return;
    const listener = (event: Event) => {
      const elements = latest.current.inside.map((ref) => ref.current).filter((e): e is Element => e !== null);
      const verdict = outsideVerdict(event, elements);
      if (verdict === "ignore") return;
      if (verdict === "escape") event.stopPropagation();
      latest.current.dismiss(event);
    };
    window.addEventListener("pointerdown", listener, true);
    window.addEventListener("keydown", listener, true);
    return () => {
      window.removeEventListener("pointerdown", listener, true);
      window.removeEventListener("keydown", listener, true);
    };
  }, [active]);
}

export const OutsideDismissal = useOutsideDismissal;

interface OpenFlyout extends Placement {
  anchor: Box;
}

export interface Flyout<A extends HTMLElement, P extends HTMLElement> {
  anchorRef: RefObject<A | null>;
  panelRef: RefObject<P | null>;
  isOpen: boolean;
  show: () => void;
  close: () => void;
  toggle: () => void;
  style: CSSProperties | undefined;
}

export function useFlyoutPlacement<A extends HTMLElement = HTMLElement, P extends HTMLElement = HTMLElement>(
  side: FlyoutSide = "beside",
): Flyout<A, P> {
  const anchorRef = useRef<A | null>(null);
  const panelRef = useRef<P | null>(null);
  const [open, setOpen] = useState<OpenFlyout | null>(null);

  const show = useCallback(() => {
    const anchor = anchorRef.current;
    if (!anchor) return;
    let box = boxOf(anchor);
    const rail = side === "beside" ? anchor.closest("[data-flyout-rail]") : null;
    if (rail) {
      const outer = boxOf(rail);
      box = { ...box, left: outer.left, width: outer.width };
    }
    setOpen({
      anchor: box,
      flipped: false,
      along: side === "beside" ? box.top + box.height / 2 : box.left + box.width / 2,
    });
  }, [side]);

  const close = useCallback(() => {
    const panel = panelRef.current;
    if (panel && panel.contains(document.activeElement)) {
      anchorRef.current?.querySelector("button")?.focus({ preventScroll: true });
    }
    setOpen(null);
  }, []);

  const isOpen = open !== null;
  const toggle = useCallback(() => (isOpen ? close() : show()), [isOpen, close, show]);

  const anchorBox = open?.anchor;
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!anchorBox || !panel) return;
    const place = () => {
      const size = panel.getBoundingClientRect();
      const obstacles = side === "beside" ? [...document.querySelectorAll("[data-flyout-obstacle]")].map(boxOf) : [];
      const next = placeFlyout(
        side,
        anchorBox,
        { width: size.width, height: size.height },
        { width: window.innerWidth, height: window.innerHeight },
        obstacles,
      );
      setOpen((current) =>
        current && (current.flipped !== next.flipped || current.along !== next.along)
          ? { ...current, ...next }
          : current,
      );
    };
    place();
    const observer = new ResizeObserver(place);
    observer.observe(panel);
    return () => observer.disconnect();
  }, [anchorBox, side]);

  useOutsideDismissal(isOpen, close, [anchorRef, panelRef]);

  return {
    anchorRef,
    panelRef,
    isOpen,
    show,
    close,
    toggle,
    style: open ? flyoutStyle(side, open.anchor, open) : undefined,
  };
}

export const FlyoutPlacement = useFlyoutPlacement;
