// The timeline's horizontal view: the stretch of ticks built around the scroll, Ctrl+wheel zoom
// about the pointer, and the scroll kept in place when the zoom or the view's width changes.
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { anchoredScroll, builtStretch, wheelZoom } from "./timeline";

export interface TimelineScrollInput {
  viewport: RefObject<HTMLDivElement | null>;
  zoom: number;
  maxZoom: number;
  viewportWidth: number;
  onZoom: (zoom: number) => void;
  total: number;
  // the playhead in output time
  position: number;
  // the space beside the timeline, left of its start
  gutter: number;
}

export function useTimelineScroll({
  viewport,
  zoom,
  maxZoom,
  viewportWidth,
  onZoom,
  total,
  position,
  gutter,
}: TimelineScrollInput) {
  // Rebuilt only when the scroll leaves its bucket.
  const [stretch, setStretch] = useState(() => builtStretch(0, viewportWidth));
  // the scroll before a relayout clamps it
  const scrolled = useRef(0);
  const track = () => {
    scrolled.current = viewport.current?.scrollLeft ?? 0;
    const next = builtStretch(scrolled.current, viewportWidth);
    setStretch((old) => (old.from === next.from && old.to === next.to ? old : next));
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- rebuilt when the layout changes; `viewport` is a ref
  useLayoutEffect(track, [viewportWidth, zoom]);

  // Ctrl+wheel keeps the time under the pointer in place.
  const pendingScroll = useRef<number | null>(null);
  const zoomRef = useRef({ zoom, maxZoom, viewportWidth, onZoom });
  zoomRef.current = { zoom, maxZoom, viewportWidth, onZoom };
  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const z = zoomRef.current;
      const next = wheelZoom(z.zoom, z.maxZoom, e);
      if (next === z.zoom) return;
      const anchor = e.clientX - element.getBoundingClientRect().left - gutter;
      pendingScroll.current = anchoredScroll(
        { zoom: z.zoom, scroll: element.scrollLeft },
        next,
        anchor,
        z.viewportWidth,
      );
      z.onZoom(next);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one listener for the view's life; it reads the zoom through a ref
  }, []);
  // A zoom from the keys or the slider keeps the playhead in place when it is in sight, else the
  // middle; a resized view keeps the time at its middle. The scroll is read before the new
  // width is laid out, which may clamp it, and without waiting for the scroll event.
  const laidOut = useRef({ zoom, viewportWidth });
  if (viewport.current && (laidOut.current.zoom !== zoom || laidOut.current.viewportWidth !== viewportWidth))
    scrolled.current = viewport.current.scrollLeft;
  useLayoutEffect(() => {
    const element = viewport.current;
    const before = laidOut.current;
    laidOut.current = { zoom, viewportWidth };
    const pending = pendingScroll.current;
    pendingScroll.current = null;
    if (!element || (before.zoom === zoom && before.viewportWidth === viewportWidth)) return;
    let scroll = pending;
    if (scroll === null && before.viewportWidth > 0 && total > 0) {
      const from = { zoom: before.zoom, scroll: scrolled.current };
      const playheadX = (position / total) * before.zoom * before.viewportWidth - from.scroll;
      const anchor =
        before.zoom !== zoom && playheadX >= 0 && playheadX <= before.viewportWidth
          ? playheadX
          : before.viewportWidth / 2;
      const fraction = (from.scroll + anchor) / (before.zoom * before.viewportWidth);
      scroll = fraction * zoom * viewportWidth - (anchor / before.viewportWidth) * viewportWidth;
    }
    if (scroll === null) return;
    element.scrollLeft = scroll;
    track();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-anchors only when the zoom or the width changes
  }, [zoom, viewportWidth]);
  return { stretch, track };
}
