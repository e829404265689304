// The timeline: the divider that resizes it, the ruler, the kept ranges with their trim handles
// and restore marks, the selection, the camera row, the annotations' rows and the playhead, in a
// view that zooms with the slider or Ctrl+wheel. Every drag runs through one gesture: scrub on
// the ruler, press-or-select on empty space, a selection edge, a trim handle, an annotation's
// clip or its edges, or a camera-off range's edges; it snaps to nearby edges and scrolls at the
// edges.
import { type PointerEvent as ReactPointerEvent, type RefObject, useEffect, useLayoutEffect, useRef, useState } from "react";
import { type CameraLayer, GlyphFrame, IconGlyph, isComposing } from "../ipc";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { snapTargets } from "./cuts";
import type { VideoEditorAction } from "./editorState";
import { edgeScroll, followScroll, laneEdgeSpeed, laneEdgeZone, moveShift, pressBecomesSelect, shiftedSpan, trimPreview } from "./gestures";
import { laneHeight, type TimedOverlay, wantedLane } from "./overlays";
import { cameraOffBlocks, clipsOf, laneCount } from "./rows";
import { gapsOf, formatTime, lastPlayable, outputToSource, outputToSourceEnd, type Span, totalOf } from "./time";
import {
  anchoredScroll, builtStretch, clampHeight, defaultHeight, draggedHeight, type HeightStore, minorStep, pointerToTime, snap, snapThreshold,
  storedHeight, storeHeight, ticksBetween, tickStep, wheelZoom,
} from "./timeline";
import css from "./Timeline.module.css";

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
  // the timed annotations and the selected one, for their rows; drags snap to their edges
  overlays: TimedOverlay[];
  selectedOverlay: string | null;
  // the camera layer, for its row, and the selected camera-off range
  camera: CameraLayer | null;
  cameraOff: number | null;
  // the reducer's path: rows' drags send drafts, then commit or drop them as one step
  onEdit: (action: VideoEditorAction) => void;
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

type GestureKind = "scrub" | "press" | "select" | "selectEdge" | "trim" | "move" | "resize" | "cameraTrim";

interface Applied {
  time: number;
  lane: number;
  shift: boolean;
  ctrl: boolean;
}

interface Gesture {
  kind: GestureKind;
  pointerId: number;
  // the newest pointer state, applied at most once per frame
  x: number;
  y: number;
  shift: boolean;
  ctrl: boolean;
  applied: Applied | null;
  pressX: number;
  pressTime: number;
  // the selection's fixed end while selecting
  anchor: number;
  before: Span | null;
  edge: "start" | "end";
  targets: number[];
  cut: Span | null;
  // a dragged annotation: its first shown piece (output), its source span at the press and the
  // output time grabbed
  id: string;
  piece: Span;
  span: Span;
  grab: number;
  // a dragged camera-off range
  index: number;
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

// The glyph of the tool that draws the kind.
function ClipGlyph({ kind, head }: { kind: TimedOverlay["annotation"]["kind"]; head?: string }) {
  switch (kind) {
    case "arrow":
      return <IconGlyph name={head === "none" ? "slash" : "arrowUpRight"} size={12} />;
    case "rect":
    case "ellipse":
      return <IconGlyph name="rectangle" size={12} />;
    case "text":
      return <IconGlyph name="text" size={12} />;
    case "step":
      return (
        <GlyphFrame size={12} stroke="none">
          <circle cx="12" cy="12" r="9" fill="currentColor" />
        </GlyphFrame>
      );
    case "pen":
      return <IconGlyph name="pencil" size={12} />;
    case "highlighter":
      return <IconGlyph name="highlighter" size={12} />;
    case "pixelate":
      return <IconGlyph name="scan" size={12} />;
  }
}

export function Timeline(props: TimelineProps) {
  const { segments, durationMs, position, selection, zoom, maxZoom, playheadRef, onWidth, onZoom, overlays, camera } = props;
  const total = totalOf(segments);
  const hidden = camera?.hidden ?? [];
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const lanes = useRef<HTMLDivElement>(null);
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

  // ---- rows ----
  const clips = clipsOf(segments, overlays);
  const offBlocks = camera ? cameraOffBlocks(segments, hidden) : [];
  // the rows fade at an edge past which there is more
  const [more, setMore] = useState({ above: false, below: false });
  const measureLanes = () => {
    const l = lanes.current;
    if (!l) return;
    const next = { above: l.scrollTop > 0, below: l.scrollTop + l.clientHeight < l.scrollHeight - 0.5 };
    setMore((old) => (old.above === next.above && old.below === next.below ? old : next));
  };

  // ---- gestures ----
  const [drag, setDrag] = useState<GestureKind | null>(null);
  // the clip being dragged keeps its ring even where the playhead no longer shows it
  const [held, setHeld] = useState<string | null>(null);
  useLayoutEffect(measureLanes, [overlays, drag, height, camera === null]);
  const [cutPreview, setCutPreview] = useState<Span | null>(null);
  const [guide, setGuide] = useState<number | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const moveFrame = useRef(0);
  const edgeFrame = useRef(0);

  const box = () => content.current!.getBoundingClientRect();
  const scrubSource = (output: number) => Math.min(outputToSource(segments, output), lastPlayable(segments));

  // Applies the pointer's newest position; unchanged results dispatch nothing.
  const laneAt = (y: number) => {
    const element = lanes.current;
    return element ? wantedLane(y, element.getBoundingClientRect().top, element.scrollTop) : 0;
  };
  const applyGesture = (force = false) => {
    const g = gesture.current;
    if (!g || !content.current) return;
    const b = box();
    const time = pointerToTime(g.x, b.left, b.width, total);
    const lane = g.kind === "move" ? laneAt(g.y) : 0;
    const a = g.applied;
    if (!force && a && a.time === time && a.lane === lane && a.shift === g.shift && a.ctrl === g.ctrl) return;
    g.applied = { time, lane, shift: g.shift, ctrl: g.ctrl };
    const threshold = snapThreshold(total, b.width);
    const snapped = () => snap(time, g.targets, threshold, g.ctrl);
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
      case "move": {
        // with Shift only the row changes
        const moved = g.shift ? null : moveShift(g.piece, time - g.grab, g.targets, threshold, g.ctrl, total);
        setGuide(moved?.guide ?? null);
        props.onEdit({ type: "moveOverlay", id: g.id, span: moved ? shiftedSpan(segments, g.piece, moved.shift) : g.span, lane });
        return;
      }
      case "resize":
      case "cameraTrim": {
        const s = snapped();
        const source = g.edge === "start" ? outputToSource(segments, s.time) : outputToSourceEnd(segments, s.time);
        setGuide(s.target);
        if (g.kind === "resize") {
          props.onEdit({ type: "trimOverlay", id: g.id, edge: g.edge, time: source });
        } else {
          props.onEdit({ type: "trimCameraOff", index: g.index, edge: g.edge, time: source });
          props.onScrub(Math.min(source, lastPlayable(segments)), perPixel);
        }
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
    setHeld(null);
    setCutPreview(null);
    setGuide(null);
    if (content.current?.hasPointerCapture(g.pointerId)) content.current.releasePointerCapture(g.pointerId);
    if (g.kind === "scrub" || g.kind === "trim" || g.kind === "cameraTrim") props.onEndScrub();
    if (g.kind === "move" || g.kind === "resize" || g.kind === "cameraTrim") props.onEdit({ type: commit ? "endDrag" : "cancelDrag" });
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

  // Near a side of the zoomed view, the view scrolls that way for as long as it can; so do the
  // rows near their top or bottom while a clip is moved.
  const scrollAtEdges = () => {
    const g = gesture.current;
    if (edgeFrame.current || !g || (live.current.zoom <= 1 && g.kind !== "move")) return;
    let last: number | null = null;
    const step = (now: number) => {
      edgeFrame.current = 0;
      const g = gesture.current;
      const v = viewport.current;
      if (!g || !v) return;
      const elapsed = last === null ? null : now - last;
      last = now;
      let moved = false;
      if (live.current.zoom > 1) {
        const r = v.getBoundingClientRect();
        const dx = edgeScroll(g.x, r.left, r.width, elapsed);
        const before = v.scrollLeft;
        if (dx !== 0) v.scrollLeft = before + dx;
        moved = v.scrollLeft !== before;
      }
      const l = lanes.current;
      if (g.kind === "move" && l) {
        const r = l.getBoundingClientRect();
        const dy = edgeScroll(g.y, r.top, r.height, elapsed, laneEdgeZone, laneEdgeSpeed);
        const before = l.scrollTop;
        if (dy !== 0) l.scrollTop = before + dy;
        moved = moved || l.scrollTop !== before;
      }
      if (!moved) return;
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

  // Snap targets: the cuts, the playhead and the edges of every annotation and camera-off range
  // but the one dragged.
  const targetsFor = (overlay: string | null, off: number | null) =>
    snapTargets(segments, durationMs, position, [
      ...overlays.filter((o) => o.annotation.id !== overlay).map((o) => o.span),
      ...hidden.filter((_, i) => i !== off).map((r) => ({ start: r.startMs, end: r.endMs })),
    ]);

  const begin = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !e.isPrimary || gesture.current || total <= 0 || !content.current) return;
    const target = (e.target as HTMLElement).closest<HTMLElement>("[data-part]");
    const part = target?.dataset.part;
    // a restore mark acts on its click alone
    if (part === "restore") return;
    const index = Number(target?.closest<HTMLElement>("[data-off-index]")?.dataset.offIndex ?? -1);
    props.onPress();
    // a camera-off range's body only selects it
    if (part === "camera-off") {
      e.preventDefault();
      props.onEdit({ type: "selectCameraOff", index });
      return;
    }
    content.current.setPointerCapture(e.pointerId);
    e.preventDefault();
    const b = box();
    const time = pointerToTime(e.clientX, b.left, b.width, total);
    const clip = part?.startsWith("clip") ? clips.find((c) => c.overlay.annotation.id === target?.closest<HTMLElement>("[data-overlay]")?.dataset.overlay) : undefined;
    const g: Gesture = {
      kind: "press", pointerId: e.pointerId, x: e.clientX, y: e.clientY, shift: e.shiftKey, ctrl: e.ctrlKey, applied: null, pressX: e.clientX, pressTime: time, anchor: time,
      before: selection, edge: "start", targets: [], cut: null, id: "", piece: { start: 0, end: 0 }, span: { start: 0, end: 0 }, grab: time, index,
    };
    let except: { overlay: string | null; off: number | null } = { overlay: null, off: null };
    if (clip) {
      g.kind = part === "clip" ? "move" : "resize";
      g.edge = part === "clip-end" ? "end" : "start";
      g.id = clip.overlay.annotation.id;
      g.piece = clip.piece;
      g.span = clip.overlay.span;
      except = { overlay: g.id, off: null };
      // a click without a move leaves everything where it is
      g.applied = { time, lane: g.kind === "move" ? laneAt(e.clientY) : 0, shift: g.shift, ctrl: g.ctrl };
      props.onEdit({ type: "selectOverlay", id: g.id });
    } else if ((part === "camera-off-start" || part === "camera-off-end") && hidden[index]) {
      g.kind = "cameraTrim";
      g.edge = part === "camera-off-start" ? "start" : "end";
      except = { overlay: null, off: index };
      g.applied = { time, lane: 0, shift: g.shift, ctrl: g.ctrl };
      props.onEdit({ type: "selectCameraOff", index });
    } else if (part === "ruler") g.kind = "scrub";
    else if (part === "trim-start" || part === "trim-end") {
      g.kind = "trim";
      g.edge = part === "trim-start" ? "start" : "end";
    } else if ((part === "selection-start" || part === "selection-end") && selection) {
      g.kind = "selectEdge";
      g.anchor = part === "selection-start" ? selection.end : selection.start;
    }
    g.targets = targetsFor(except.overlay, except.off);
    gesture.current = g;
    setDrag(g.kind);
    if (clip) setHeld(g.id);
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
              g.y = e.clientY;
              g.shift = e.shiftKey;
              g.ctrl = e.ctrlKey;
              scheduleMove();
              scrollAtEdges();
            }}
            onPointerUp={(e) => {
              const g = gesture.current;
              if (!g || e.pointerId !== g.pointerId) return;
              g.x = e.clientX;
              g.y = e.clientY;
              g.shift = e.shiftKey;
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
            </div>
            {camera ? (
              <div className={css.cameraRow} data-camera-row="" data-off={camera.visible ? undefined : ""}>
                <span className={css.cameraLabel}>
                  <IconGlyph name="video" size={14} />
                  {camera.visible ? "Camera" : "Camera hidden"}
                </span>
                {offBlocks.map((block) => (
                  <div
                    key={block.index}
                    role="button"
                    aria-label={block.name}
                    aria-pressed={props.cameraOff === block.index}
                    title={block.title}
                    className={css.cameraOff}
                    data-part="camera-off"
                    data-off-index={block.index}
                    style={{ left: percent(block.piece.start, total), width: `max(6px, ${percent(block.piece.end - block.piece.start, total)})` }}
                  >
                    <IconGlyph name="videoOff" size={12} />
                    <span className={css.clipLabel}>Camera off</span>
                    <span className={css.edge} data-part="camera-off-start" data-edge="start" />
                    <span className={css.edge} data-part="camera-off-end" data-edge="end" />
                  </div>
                ))}
              </div>
            ) : null}
            <div ref={lanes} className={css.lanes} data-lanes="" data-more-above={more.above ? "" : undefined} data-more-below={more.below ? "" : undefined} onScroll={measureLanes}>
              <div className={css.laneRows} style={{ height: (laneCount(overlays) + (drag === "move" ? 1 : 0)) * laneHeight }}>
                {drag === "move" ? <div className={css.spareRow} data-spare-row="" style={{ top: laneCount(overlays) * laneHeight }} /> : null}
                {clips.map((clip) => {
                  const { annotation, lane } = clip.overlay;
                  const color = "color" in annotation ? annotation.color : undefined;
                  return (
                    <div
                      key={annotation.id}
                      role="button"
                      aria-label={clip.label}
                      aria-pressed={props.selectedOverlay === annotation.id || held === annotation.id}
                      title={clip.title}
                      className={css.clip}
                      data-part="clip"
                      data-overlay={annotation.id}
                      data-lane={lane}
                      style={{
                        left: percent(clip.piece.start, total),
                        width: percent(clip.piece.end - clip.piece.start, total),
                        top: lane * laneHeight,
                        ...(color ? { "--clip-color": color } : {}),
                      }}
                    >
                      <ClipGlyph kind={annotation.kind} head={annotation.kind === "arrow" ? annotation.head : undefined} />
                      <span className={css.clipLabel}>{clip.label}</span>
                      <span className={css.edge} data-part="clip-start" data-edge="start" />
                      <span className={css.edge} data-part="clip-end" data-edge="end" />
                    </div>
                  );
                })}
              </div>
            </div>
            {/* from the track down through the rows, where clips snap too */}
            {guide !== null ? <div className={css.guide} data-snap-guide="" style={{ left: percent(guide, total) }} /> : null}
            <div ref={playheadRef} className={css.playhead} data-playhead="" style={{ left: percent(position, total) }} />
          </div>
        </div>
      </section>
    </>
  );
}
