// The timeline: the divider that resizes it, the ruler, the kept ranges with their trim handles
// and restore marks, the selection and the playhead, in a view that zooms with the slider or
// Ctrl+wheel. Every drag runs through one gesture: scrub on the ruler, press-or-select on the
// track, a selection edge or a trim handle; it snaps to nearby edges and scrolls at the edges.
import { type PointerEvent as ReactPointerEvent, type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ZoomControl } from "../editorChrome/editorChrome";
import { isComposing } from "../ipc";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { snapTargets } from "./cuts";
import { edgeScroll, followScroll, pressBecomesSelect, trimPreview } from "./gestures";
import { gapsOf, formatTime, lastPlayable, outputToSource, type Span, totalOf } from "./time";
import {
  anchoredScroll, builtStretch, clampHeight, clampZoom, defaultHeight, draggedHeight, type HeightStore, minorStep, pointerToTime, positionToZoom, snap, snapThreshold,
  storedHeight, storeHeight, ticksBetween, tickStep, wheelZoom, zoomFactor, zoomText, zoomToPosition,
} from "./timeline";
import css from "./Timeline.module.css";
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
  playing: boolean;
  // source spans of the annotations, whose shown edges a drag snaps to
  snapSpans: Span[];
  onWidth: (width: number) => void;
  onZoom: (zoom: number) => void;
  // a gesture starts: playback pauses
  onPress: () => void;
  onSeek: (output: number) => void;
  onSelect: (start: number, end: number) => void;
  onClearSelection: () => void;
  // shows a source frame quickly while dragging, then exactly when the drag ends
  onScrub: (source: number, toleranceMs: number) => void;
  onEndScrub: () => void;
  // a trim handle's cut, in output time
  onCut: (range: Span) => void;
  // gap number `index` from the start is kept again
  onRestore: (index: number) => void;
}

// The space beside the timeline where the marks of cuts at the very start or end stand.
const gutter = 12;
const markOutside = 7;

type GestureKind = "scrub" | "press" | "select" | "selectEdge" | "trim";

interface Gesture {
  kind: GestureKind;
  pointerId: number;
  // the newest pointer state, applied at most once per frame
  x: number;
  ctrl: boolean;
  applied: { time: number; ctrl: boolean } | null;
  pressX: number;
  pressTime: number;
  // the selection's fixed end while selecting
  anchor: number;
  before: Span | null;
  edge: "start" | "end";
  targets: number[];
  cut: Span | null;
}

const percent = (ms: number, total: number) => `${total > 0 ? (ms / total) * 100 : 0}%`;

function localStore(): HeightStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The section's height, dragged on the divider above it and kept across restarts.
function useTimelineHeight() {
  const [height, setHeight] = useState(() => storedHeight(localStore(), window.innerHeight));
  const heightRef = useRef(height);
  heightRef.current = height;
  const drag = useRef<{ pointerId: number; y: number; height: number } | null>(null);
  useEffect(() => {
    const onResize = () => setHeight((h) => clampHeight(h, window.innerHeight));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    storeHeight(localStore(), heightRef.current);
  };
  const divider = (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize the timeline"
      title="Drag to resize the timeline; double-click to reset"
      className={css.divider}
      onPointerDown={(e) => {
        if (e.button !== 0 || !e.isPrimary || drag.current) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { pointerId: e.pointerId, y: e.clientY, height: heightRef.current };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || e.pointerId !== d.pointerId) return;
        if ((e.buttons & 1) === 0) return end();
        setHeight(draggedHeight(d.height, d.y, e.clientY, window.innerHeight));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onDoubleClick={() => {
        const h = defaultHeight(window.innerHeight);
        setHeight(h);
        storeHeight(localStore(), h);
      }}
    />
  );
  return { height, divider };
}

export function Timeline(props: TimelineProps) {
  const { segments, durationMs, position, selection, zoom, maxZoom, playheadRef, onWidth, onZoom } = props;
  const total = totalOf(segments);
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const size = useElementSize(viewport);
  const viewportWidth = size?.width ?? 0;
  const width = zoom * viewportWidth;
  const { height, divider } = useTimelineHeight();
  useEffect(() => onWidth(viewportWidth), [viewportWidth, onWidth]);

  // Rebuilt only when the scroll leaves its bucket.
  const [stretch, setStretch] = useState(() => builtStretch(0, viewportWidth));
  // the scroll before a relayout clamps it
  const scrolled = useRef(0);
  const track = () => {
    scrolled.current = viewport.current?.scrollLeft ?? 0;
    const next = builtStretch(scrolled.current, viewportWidth);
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
      const anchor = e.clientX - element.getBoundingClientRect().left - gutter;
      pendingScroll.current = anchoredScroll({ zoom: z.zoom, scroll: element.scrollLeft }, next, anchor, z.viewportWidth);
      z.onZoom(next);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);
  // A zoom from the keys or the slider keeps the playhead in place when it is in sight, else the
  // middle; a resized view keeps the time at its middle. The scroll is read before the new
  // width is laid out, which may clamp it, and without waiting for the scroll event.
  const laidOut = useRef({ zoom, viewportWidth });
  if (viewport.current && (laidOut.current.zoom !== zoom || laidOut.current.viewportWidth !== viewportWidth)) scrolled.current = viewport.current.scrollLeft;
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
      const anchor = before.zoom !== zoom && playheadX >= 0 && playheadX <= before.viewportWidth ? playheadX : before.viewportWidth / 2;
      const fraction = (from.scroll + anchor) / (before.zoom * before.viewportWidth);
      scroll = fraction * zoom * viewportWidth - (anchor / before.viewportWidth) * viewportWidth;
    }
    if (scroll === null) return;
    element.scrollLeft = scroll;
    track();
  }, [zoom, viewportWidth]);

  // ---- gestures ----
  const [drag, setDrag] = useState<GestureKind | null>(null);
  const [cutPreview, setCutPreview] = useState<Span | null>(null);
  const [guide, setGuide] = useState<number | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const moveFrame = useRef(0);
  const edgeFrame = useRef(0);

  const box = () => content.current!.getBoundingClientRect();
  const scrubSource = (output: number) => Math.min(outputToSource(segments, output), lastPlayable(segments));

  // Applies the pointer's newest position; unchanged results dispatch nothing.
  const applyGesture = (force = false) => {
    const g = gesture.current;
    if (!g || !content.current) return;
    const b = box();
    const time = pointerToTime(g.x, b.left, b.width, total);
    if (!force && g.applied && g.applied.time === time && g.applied.ctrl === g.ctrl) return;
    g.applied = { time, ctrl: g.ctrl };
    const snapped = () => snap(time, g.targets, snapThreshold(total, b.width), g.ctrl);
    const perPixel = b.width > 0 ? total / b.width : 0;
    switch (g.kind) {
      case "scrub":
        props.onScrub(scrubSource(time), perPixel);
        return;
      case "press":
        if (!pressBecomesSelect(g.x - g.pressX)) return;
        g.kind = "select";
        g.anchor = g.pressTime;
        setDrag("select");
        break;
      case "trim": {
        const s = snapped();
        const preview = trimPreview(segments, g.edge, s.time, total);
        g.cut = preview.cut;
        setCutPreview(preview.cut);
        setGuide(s.target);
        props.onScrub(Math.min(preview.frame, lastPlayable(segments)), perPixel);
        return;
      }
      default:
        break;
    }
    const s = snapped();
    setGuide(s.target);
    props.onSelect(g.anchor, s.time);
  };

  const finish = (commit: boolean) => {
    const g = gesture.current;
    if (!g) return;
    if (commit) applyGesture();
    gesture.current = null;
    cancelAnimationFrame(moveFrame.current);
    cancelAnimationFrame(edgeFrame.current);
    moveFrame.current = 0;
    edgeFrame.current = 0;
    setDrag(null);
    setCutPreview(null);
    setGuide(null);
    if (content.current?.hasPointerCapture(g.pointerId)) content.current.releasePointerCapture(g.pointerId);
    if (g.kind === "scrub" || g.kind === "trim") props.onEndScrub();
    if (commit) {
      if (g.kind === "press") {
        props.onClearSelection();
        props.onSeek(g.pressTime);
      } else if (g.kind === "trim" && g.cut && g.cut.end > g.cut.start) {
        props.onCut(g.cut);
      }
    } else if (g.kind === "select" || g.kind === "selectEdge") {
      if (g.before) props.onSelect(g.before.start, g.before.end);
      else props.onClearSelection();
    }
  };

  // Frame callbacks and window listeners reach the newest render's functions.
  const live = useRef({ applyGesture, finish, zoom });
  live.current = { applyGesture, finish, zoom };

  const scheduleMove = () => {
    if (moveFrame.current) return;
    moveFrame.current = requestAnimationFrame(() => {
      moveFrame.current = 0;
      live.current.applyGesture();
    });
  };

  // Near a side of the zoomed view, the view scrolls that way for as long as it can.
  const scrollAtEdges = () => {
    if (edgeFrame.current || live.current.zoom <= 1) return;
    let last: number | null = null;
    const step = (now: number) => {
      edgeFrame.current = 0;
      const g = gesture.current;
      const v = viewport.current;
      if (!g || !v || live.current.zoom <= 1) return;
      const r = v.getBoundingClientRect();
      const dx = edgeScroll(g.x, r.left, r.width, last === null ? null : now - last);
      last = now;
      if (dx === 0) return;
      const before = v.scrollLeft;
      v.scrollLeft = before + dx;
      if (v.scrollLeft === before) return;
      live.current.applyGesture(true);
      edgeFrame.current = requestAnimationFrame(step);
    };
    edgeFrame.current = requestAnimationFrame(step);
  };

  useEffect(() => {
    // Escape cancels a drag before any other key handler sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || isComposing(e) || !gesture.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      live.current.finish(false);
    };
    const onBlur = () => live.current.finish(false);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
      cancelAnimationFrame(moveFrame.current);
      cancelAnimationFrame(edgeFrame.current);
    };
  }, []);

  // Zoomed in, the view brings a playhead that left it back in sight, on every frame while playing.
  const follow = () => {
    const element = viewport.current;
    const playhead = playheadRef.current;
    if (!element || !playhead || gesture.current || live.current.zoom <= 1) return;
    const next = followScroll(playhead.offsetLeft, element.scrollLeft, element.clientWidth - 2 * gutter);
    if (next !== element.scrollLeft) element.scrollLeft = next;
  };
  useLayoutEffect(follow, [position]);
  useEffect(() => {
    if (!props.playing) return;
    let frame = requestAnimationFrame(function step() {
      follow();
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [props.playing]);

  const begin = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !e.isPrimary || gesture.current || total <= 0 || !content.current) return;
    const part = (e.target as HTMLElement).closest<HTMLElement>("[data-part]")?.dataset.part;
    // a restore mark acts on its click alone
    if (part === "restore") return;
    props.onPress();
    content.current.setPointerCapture(e.pointerId);
    e.preventDefault();
    const b = box();
    const time = pointerToTime(e.clientX, b.left, b.width, total);
    const g: Gesture = {
      kind: "press", pointerId: e.pointerId, x: e.clientX, ctrl: e.ctrlKey, applied: null, pressX: e.clientX, pressTime: time, anchor: time, before: selection,
      edge: "start", targets: snapTargets(segments, durationMs, position, props.snapSpans), cut: null,
    };
    if (part === "ruler") g.kind = "scrub";
    else if (part === "trim-start" || part === "trim-end") {
      g.kind = "trim";
      g.edge = part === "trim-start" ? "start" : "end";
    } else if ((part === "selection-start" || part === "selection-end") && selection) {
      g.kind = "selectEdge";
      g.anchor = part === "selection-start" ? selection.end : selection.start;
    }
    gesture.current = g;
    setDrag(g.kind);
    if (g.kind === "scrub") applyGesture();
  };

  const step = tickStep(total, width);
  const minor = minorStep(step, total, width);
  const ticks = ticksBetween(minor ?? step, step, total, width, stretch.from, stretch.to);
  const wholeSeconds = step % 1000 === 0;
  let before = 0;
  const blocks = segments.map((s) => {
    const at = before;
    before += s.end - s.start;
    return { at, length: s.end - s.start };
  });
  const gaps = gapsOf(segments, durationMs);

  return (
    <>
      {divider}
      <section className={css.timeline} aria-label="Timeline" style={{ height }}>
        <div ref={viewport} className={css.scroller} style={{ paddingInline: gutter }} onScroll={track}>
          <div
            ref={content}
            className={css.content}
            data-drag={drag ?? undefined}
            style={{ width: width > 0 ? width : "100%" }}
            onPointerDown={begin}
            onPointerMove={(e) => {
              const g = gesture.current;
              if (!g || e.pointerId !== g.pointerId) return;
              if ((e.buttons & 1) === 0) return finish(false);
              g.x = e.clientX;
              g.ctrl = e.ctrlKey;
              scheduleMove();
              scrollAtEdges();
            }}
            onPointerUp={(e) => {
              const g = gesture.current;
              if (!g || e.pointerId !== g.pointerId) return;
              g.x = e.clientX;
              g.ctrl = e.ctrlKey;
              finish(true);
            }}
            onPointerCancel={() => finish(false)}
            onLostPointerCapture={() => finish(false)}
          >
            <div className={css.ruler} data-part="ruler">
              {ticks.map((tick) => (
                <span key={tick.ms} className={tick.major ? css.major : css.minor} style={{ left: tick.x }}>
                  {tick.major ? formatTime(tick.ms, !wholeSeconds) : null}
                </span>
              ))}
            </div>
            <div className={css.track} data-clip="" data-edited={gaps.length > 0 ? "" : undefined}>
              {ticks.map((tick) => (
                <span key={tick.ms} className={tick.major ? css.gridMajor : css.grid} style={{ left: tick.x }} />
              ))}
              {blocks.map((b, i) => (
                <div
                  key={b.at}
                  className={css.block}
                  data-block=""
                  data-first={i === 0 ? "" : undefined}
                  data-last={i === blocks.length - 1 ? "" : undefined}
                  style={{ left: percent(b.at, total), width: percent(b.length, total) }}
                >
                  <span className={css.blockLabel}>{formatTime(b.length)}</span>
                </div>
              ))}
              {cutPreview && cutPreview.end > cutPreview.start ? (
                <div className={css.cutPreview} data-cut-preview="" style={{ left: percent(cutPreview.start, total), width: percent(cutPreview.end - cutPreview.start, total) }} />
              ) : null}
              <div role="slider" aria-label="Trim start" aria-valuemin={0} aria-valuemax={total} aria-valuenow={0} className={css.trim} data-part="trim-start" data-edge="start" />
              <div role="slider" aria-label="Trim end" aria-valuemin={0} aria-valuemax={total} aria-valuenow={total} className={css.trim} data-part="trim-end" data-edge="end" />
              {selection ? (
                <div className={css.selection} data-selection="" style={{ left: percent(selection.start, total), width: percent(selection.end - selection.start, total) }}>
                  <span className={css.selectionLength}>{formatTime(selection.end - selection.start)}</span>
                  <div role="slider" aria-label="Selection start" aria-valuemin={0} aria-valuemax={total} aria-valuenow={selection.start} className={css.selectionHandle} data-part="selection-start" data-edge="start" />
                  <div role="slider" aria-label="Selection end" aria-valuemin={0} aria-valuemax={total} aria-valuenow={selection.end} className={css.selectionHandle} data-part="selection-end" data-edge="end" />
                </div>
              ) : null}
              {gaps.map((gap, index) => {
                const length = formatTime(gap.end - gap.start);
                const nudge = gap.at === 0 ? -markOutside : gap.at === total ? markOutside : 0;
                return (
                  <button
                    key={gap.start}
                    type="button"
                    className={css.restore}
                    data-part="restore"
                    aria-label={`Restore ${length} cut here`}
                    title={`${length} cut here · click to restore`}
                    style={{ left: `calc(${percent(gap.at, total)} + ${nudge}px)` }}
                    onClick={() => props.onRestore(index)}
                  />
                );
              })}
              {guide !== null ? <div className={css.guide} data-snap-guide="" style={{ left: percent(guide, total) }} /> : null}
            </div>
            <div ref={playheadRef} className={css.playhead} data-playhead="" style={{ left: percent(position, total) }} />
          </div>
        </div>
      </section>
    </>
  );
}
