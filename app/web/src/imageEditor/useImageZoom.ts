// The image zoom: fit mode following the viewport, or a fixed factor; zooming around an anchor
// keeps the image point under it in place once the new size is laid out.
import { type RefObject, useLayoutEffect, useRef, useState } from "react";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { clampZoom, fitFactor, zoomInFrom, zoomOutFrom } from "./frame";

export type ZoomMode = { kind: "fit" } | { kind: "fixed"; factor: number };

export interface Anchor {
  clientX: number;
  clientY: number;
}

export interface ImageZoom {
  factor: number;
  fitted: boolean;
  zoomTo: (factor: number, anchor?: Anchor) => void;
  zoomIn: () => void;
  zoomOut: () => void;
  actualSize: () => void;
  fit: () => void;
}

const viewportPadding = 8;

export function useImageZoom(
  viewport: RefObject<HTMLElement | null>,
  board: RefObject<HTMLElement | null>,
  framed: { width: number; height: number },
): ImageZoom {
  const [mode, setMode] = useState<ZoomMode>({ kind: "fit" });
  const size = useElementSize(viewport);
  const room = size
    ? { width: Math.max(1, size.width - 2 * viewportPadding), height: Math.max(1, size.height - 2 * viewportPadding) }
    : null;
  const factor = mode.kind === "fixed" ? mode.factor : room ? fitFactor(room, framed) : 1;
  // the image point (in points) under the anchor, and where the anchor is in the viewport
  const pending = useRef<{ x: number; y: number; atX: number; atY: number } | null>(null);

  useLayoutEffect(() => {
    const hold = pending.current;
    const view = viewport.current;
    const box = board.current;
    if (!hold || !view || !box) return;
    pending.current = null;
    const v = view.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    const boardX = b.left - v.left + view.scrollLeft;
    const boardY = b.top - v.top + view.scrollTop;
    view.scrollLeft = boardX + hold.x * factor - hold.atX;
    view.scrollTop = boardY + hold.y * factor - hold.atY;
  }, [factor, viewport, board]);

  const zoomTo = (wanted: number, anchor?: Anchor) => {
    const next = clampZoom(wanted);
    if (mode.kind === "fixed" && next === factor) return;
    const view = viewport.current;
    const box = board.current;
    if (view && box) {
      const v = view.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      const atX = anchor ? anchor.clientX - v.left : v.width / 2;
      const atY = anchor ? anchor.clientY - v.top : v.height / 2;
      pending.current = { x: (v.left + atX - b.left) / factor, y: (v.top + atY - b.top) / factor, atX, atY };
    }
    setMode({ kind: "fixed", factor: next });
  };
  return {
    factor,
    fitted: mode.kind === "fit",
    zoomTo,
    zoomIn: () => zoomTo(zoomInFrom(factor)),
    zoomOut: () => zoomTo(zoomOutFrom(factor)),
    actualSize: () => zoomTo(1),
    fit: () => setMode({ kind: "fit" }),
  };
}
