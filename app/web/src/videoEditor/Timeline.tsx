// The timeline: the divider that resizes it, the ruler, the kept ranges with their trim handles
// and restore marks, the selection, the camera row, the annotations' rows and the playhead, in a
// view that zooms with the slider or Ctrl+wheel. Every drag runs through one gesture: scrub on
// the ruler, press-or-select on empty space, a selection edge, a trim handle, an annotation's
// clip or its edges, or a camera-off range's edges; it snaps to nearby edges and scrolls at the
// edges.
import {
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { type CameraLayer, isComposing } from "../ipc";
import { useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { snapTargets } from "./cuts";
import type { VideoEditorAction } from "./editorState";
import {
  edgeScroll,
  followScroll,
  laneEdgeSpeed,
  laneEdgeZone,
  moveShift,
  pressBecomesSelect,
  shiftedSpan,
  trimPreview,
} from "./gestures";
import { type TimedOverlay, wantedLane } from "./overlays";
import { cameraOffBlocks, clipsOf } from "./rows";
import { lastPlayable, outputToSource, outputToSourceEnd, type Span, totalOf } from "./time";
import { minorStep, pointerToTime, snap, snapThreshold, ticksBetween, tickStep } from "./timeline";
import { useTimelineHeight } from "./TimelineHeight";
import { useTimelineScroll } from "./timelineScroll";
import { AnnotationLanes, CameraRow, KeptTrack, percent, Ruler } from "./TimelineRows";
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

export function Timeline(props: TimelineProps) {
  const { segments, durationMs, position, selection, zoom, maxZoom, playheadRef, onWidth, onZoom, overlays, camera } =
    props;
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

  const { stretch, track } = useTimelineScroll({
    viewport,
    zoom,
    maxZoom,
    viewportWidth,
    onZoom,
    total,
    position,
    gutter,
  });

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
  const cameraShown = camera !== null;
  useLayoutEffect(measureLanes, [overlays, drag, height, cameraShown]);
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
        props.onEdit({
          type: "moveOverlay",
          id: g.id,
          span: moved ? shiftedSpan(segments, g.piece, moved.shift) : g.span,
          lane,
        });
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
    if (g.kind === "move" || g.kind === "resize" || g.kind === "cameraTrim")
      props.onEdit({ type: commit ? "endDrag" : "cancelDrag" });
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
  // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the playhead when it moves, not on every render
  useLayoutEffect(follow, [position]);
  useEffect(() => {
    if (!props.playing) return;
    let frame = requestAnimationFrame(function step() {
      follow();
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one frame loop per playback; `follow` reads live refs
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
    const clip = part?.startsWith("clip")
      ? clips.find((c) => c.overlay.annotation.id === target?.closest<HTMLElement>("[data-overlay]")?.dataset.overlay)
      : undefined;
    const g: Gesture = {
      kind: "press",
      pointerId: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      shift: e.shiftKey,
      ctrl: e.ctrlKey,
      applied: null,
      pressX: e.clientX,
      pressTime: time,
      anchor: time,
      before: selection,
      edge: "start",
      targets: [],
      cut: null,
      id: "",
      piece: { start: 0, end: 0 },
      span: { start: 0, end: 0 },
      grab: time,
      index,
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
            <Ruler ticks={ticks} wholeSeconds={wholeSeconds} />
            <KeptTrack
              ticks={ticks}
              segments={segments}
              durationMs={durationMs}
              total={total}
              cutPreview={cutPreview}
              selection={selection}
              onRestore={props.onRestore}
            />
            {camera ? (
              <CameraRow camera={camera} blocks={offBlocks} total={total} selectedOff={props.cameraOff} />
            ) : null}
            <AnnotationLanes
              lanesRef={lanes}
              more={more}
              onScroll={measureLanes}
              overlays={overlays}
              clips={clips}
              moving={drag === "move"}
              selectedOverlay={props.selectedOverlay}
              held={held}
              total={total}
            />
            {/* from the track down through the rows, where clips snap too */}
            {guide !== null ? (
              <div className={css.guide} data-snap-guide="" style={{ left: percent(guide, total) }} />
            ) : null}
            <div
              ref={playheadRef}
              className={css.playhead}
              data-playhead=""
              style={{ left: percent(position, total) }}
            />
          </div>
        </div>
      </section>
    </>
  );
}
