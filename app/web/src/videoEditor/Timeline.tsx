// The timeline: the ruler, the kept video as one clip with its cuts marked, the selection and the
// playhead, in a view that zooms with the slider or Ctrl+wheel. A click seeks; a drag selects.
import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ZoomControl } from "../editorChrome/editorChrome";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { pressBecomesSelect } from "./gestures";
import { gapsOf, formatTime, type Span, totalOf } from "./time";
import {
  anchoredScroll, builtStretch, clampZoom, minorStep, pointerToTime, positionToZoom, storedHeight, ticksBetween, tickStep, wheelZoom, zoomFactor, zoomText, zoomToPosition,
} from "./timeline";
import styles from "./videoEditor.module.css";

export function TimelineZoom({ zoom, max, onZoom }: { zoom: number; max: number; onZoom: (zoom: number) => void }) {
  return (
    <div className={styles.zoom}>
      <ZoomControl
      position={zoomToPosition(zoom, max)}
      label="Timeline zoom"
      title="Zoom the timeline (Ctrl+0 fits the whole video)"
      valueText={(position) => zoomText(positionToZoom(position, max))}
      sliderDisabled={max <= 1}
      canZoomIn={zoom < max}
      canZoomOut={zoom > 1}
      onPosition={(position) => onZoom(positionToZoom(position, max))}
      onZoomIn={() => onZoom(clampZoom(zoom * zoomFactor, max))}
      onZoomOut={() => onZoom(clampZoom(zoom / zoomFactor, max))}
      />
    </div>
  );
}

export interface TimelineProps {
  segments: Span[];
  durationMs: number;
  // the playhead in output time
  position: number;
  selection: Span | null;
  zoom: number;
  maxZoom: number;
  playheadRef: RefObject<HTMLDivElement | null>;
  onWidth: (width: number) => void;
  onZoom: (zoom: number) => void;
  // a gesture starts: playback pauses
  onPress: () => void;
  onSeek: (output: number) => void;
  onSelect: (start: number, end: number) => void;
  onClearSelection: () => void;
}

const percent = (ms: number, total: number) => `${total > 0 ? (ms / total) * 100 : 0}%`;

export function Timeline({ segments, durationMs, position, selection, zoom, maxZoom, playheadRef, onWidth, onZoom, onPress, onSeek, onSelect, onClearSelection }: TimelineProps) {
  const total = totalOf(segments);
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const size = useElementSize(viewport);
  const viewportWidth = size?.width ?? 0;
  const width = zoom * viewportWidth;
  const [height] = useState(() => storedHeight(window.localStorage, window.innerHeight));
  useEffect(() => onWidth(viewportWidth), [viewportWidth, onWidth]);

  // Rebuilt only when the scroll leaves its bucket.
  const [stretch, setStretch] = useState(() => builtStretch(0, viewportWidth));
  const track = () => {
    const next = builtStretch(viewport.current?.scrollLeft ?? 0, viewportWidth);
    setStretch((old) => (old.from === next.from && old.to === next.to ? old : next));
  };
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
      pendingScroll.current = anchoredScroll({ zoom: z.zoom, scroll: element.scrollLeft }, next, e.clientX - element.getBoundingClientRect().left, z.viewportWidth);
      z.onZoom(next);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);
  useLayoutEffect(() => {
    if (pendingScroll.current !== null && viewport.current) viewport.current.scrollLeft = pendingScroll.current;
    pendingScroll.current = null;
  }, [zoom]);

  const press = useRef<{ x: number; time: number; selecting: boolean } | null>(null);
  const timeAt = (clientX: number) => {
    const box = content.current!.getBoundingClientRect();
    return pointerToTime(clientX, box.left, box.width, total);
  };

  const step = tickStep(total, width);
  const minor = minorStep(step, total, width);
  const ticks = ticksBetween(minor ?? step, step, total, width, stretch.from, stretch.to);
  let before = 0;
  const cuts = segments.slice(0, -1).map((s) => (before += s.end - s.start));
  const removed = gapsOf(segments, durationMs).length > 0;

  return (
    <section className={styles.timeline} aria-label="Timeline" style={{ height }}>
      <div ref={viewport} className={styles.scroller} onScroll={track}>
        <div
          ref={content}
          className={styles.content}
          style={{ width: width > 0 ? width : "100%" }}
          onPointerDown={(e) => {
            if (e.button !== 0 || total <= 0) return;
            onPress();
            e.currentTarget.setPointerCapture(e.pointerId);
            press.current = { x: e.clientX, time: timeAt(e.clientX), selecting: false };
          }}
          onPointerMove={(e) => {
            const p = press.current;
            if (!p) return;
            if (!p.selecting && !pressBecomesSelect(e.clientX - p.x)) return;
            p.selecting = true;
            const time = timeAt(e.clientX);
            onSelect(Math.min(p.time, time), Math.max(p.time, time));
          }}
          onPointerUp={(e) => {
            const p = press.current;
            press.current = null;
            if (!p || p.selecting) return;
            onClearSelection();
            onSeek(timeAt(e.clientX));
          }}
          onPointerCancel={() => (press.current = null)}
        >
          <div className={styles.ruler} aria-hidden>
            {ticks.map((tick) => (
              <span key={tick.ms} className={tick.major ? styles.major : styles.minor} style={{ left: tick.x }}>
                {tick.major ? formatTime(tick.ms, step < 1000) : null}
              </span>
            ))}
          </div>
          <div className={styles.track}>
            <div className={styles.clip} data-clip="" data-edited={removed ? "" : undefined} />
            {cuts.map((at) => (
              <span key={at} className={styles.cut} style={{ left: percent(at, total) }} />
            ))}
          </div>
          {selection ? (
            <div className={styles.selection} data-selection="" style={{ left: percent(selection.start, total), width: percent(selection.end - selection.start, total) }} />
          ) : null}
          <div ref={playheadRef} className={styles.playhead} data-playhead="" style={{ left: percent(position, total) }} />
        </div>
      </div>
    </section>
  );
}
