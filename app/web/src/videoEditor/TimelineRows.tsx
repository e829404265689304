// The timeline's rows: the ruler, the kept ranges with their trim handles, the selection and the
// restore marks, the camera row and the annotations' rows.
import type { RefObject } from "react";
import { type CameraLayer, GlyphFrame, IconGlyph } from "../ipc";
import { laneHeight, type TimedOverlay } from "./overlays";
import { type CameraOffBlock, type Clip, laneCount } from "./rows";
import { formatTime, gapsOf, type Span } from "./time";
import type { Tick } from "./timeline";
import css from "./Timeline.module.css";

export const percent = (ms: number, total: number) => `${total > 0 ? (ms / total) * 100 : 0}%`;

// How far past the timeline's ends the marks of cuts at the very start or end stand.
const markOutside = 7;

export function Ruler({ ticks, wholeSeconds }: { ticks: Tick[]; wholeSeconds: boolean }) {
  return (
    <div className={css.ruler} data-part="ruler">
      {ticks.map((tick) => (
        <span key={tick.ms} className={tick.major ? css.major : css.minor} style={{ left: tick.x }}>
          {tick.major ? formatTime(tick.ms, !wholeSeconds) : null}
        </span>
      ))}
    </div>
  );
}

export interface KeptTrackProps {
  ticks: Tick[];
  segments: Span[];
  durationMs: number;
  total: number;
  cutPreview: Span | null;
  selection: Span | null;
  onRestore: (index: number) => void;
}

export function KeptTrack({ ticks, segments, durationMs, total, cutPreview, selection, onRestore }: KeptTrackProps) {
  let before = 0;
  const blocks = segments.map((s) => {
    const at = before;
    before += s.end - s.start;
    return { at, length: s.end - s.start };
  });
  const gaps = gapsOf(segments, durationMs);
  return (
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
        <div
          className={css.cutPreview}
          data-cut-preview=""
          style={{ left: percent(cutPreview.start, total), width: percent(cutPreview.end - cutPreview.start, total) }}
        />
      ) : null}
      <div
        role="slider"
        aria-label="Trim start"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={0}
        className={css.trim}
        data-part="trim-start"
        data-edge="start"
      />
      <div
        role="slider"
        aria-label="Trim end"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={total}
        className={css.trim}
        data-part="trim-end"
        data-edge="end"
      />
      {selection ? (
        <div
          className={css.selection}
          data-selection=""
          style={{ left: percent(selection.start, total), width: percent(selection.end - selection.start, total) }}
        >
          <span className={css.selectionLength}>{formatTime(selection.end - selection.start)}</span>
          <div
            role="slider"
            aria-label="Selection start"
            aria-valuemin={0}
            aria-valuemax={total}
            aria-valuenow={selection.start}
            className={css.selectionHandle}
            data-part="selection-start"
            data-edge="start"
          />
          <div
            role="slider"
            aria-label="Selection end"
            aria-valuemin={0}
            aria-valuemax={total}
            aria-valuenow={selection.end}
            className={css.selectionHandle}
            data-part="selection-end"
            data-edge="end"
          />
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
            onClick={() => onRestore(index)}
          />
        );
      })}
    </div>
  );
}

export function CameraRow({
  camera,
  blocks,
  total,
  selectedOff,
}: {
  camera: CameraLayer;
  blocks: CameraOffBlock[];
  total: number;
  selectedOff: number | null;
}) {
  return (
    <div className={css.cameraRow} data-camera-row="" data-off={camera.visible ? undefined : ""}>
      <span className={css.cameraLabel}>
        <IconGlyph name="video" size={14} />
        {camera.visible ? "Camera" : "Camera hidden"}
      </span>
      {blocks.map((block) => (
        <div
          key={block.index}
          role="button"
          aria-label={block.name}
          aria-pressed={selectedOff === block.index}
          title={block.title}
          className={css.cameraOff}
          data-part="camera-off"
          data-off-index={block.index}
          style={{
            left: percent(block.piece.start, total),
            width: `max(6px, ${percent(block.piece.end - block.piece.start, total)})`,
          }}
        >
          <IconGlyph name="videoOff" size={12} />
          <span className={css.clipLabel}>Camera off</span>
          <span className={css.edge} data-part="camera-off-start" data-edge="start" />
          <span className={css.edge} data-part="camera-off-end" data-edge="end" />
        </div>
      ))}
    </div>
  );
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

export interface AnnotationLanesProps {
  lanesRef: RefObject<HTMLDivElement | null>;
  // the rows fade at an edge past which there is more
  more: { above: boolean; below: boolean };
  onScroll: () => void;
  overlays: TimedOverlay[];
  clips: Clip[];
  // a clip is being moved: a spare row stands under the others
  moving: boolean;
  selectedOverlay: string | null;
  held: string | null;
  total: number;
}

export function AnnotationLanes({
  lanesRef,
  more,
  onScroll,
  overlays,
  clips,
  moving,
  selectedOverlay,
  held,
  total,
}: AnnotationLanesProps) {
  return (
    <div
      ref={lanesRef}
      className={css.lanes}
      data-lanes=""
      data-more-above={more.above ? "" : undefined}
      data-more-below={more.below ? "" : undefined}
      onScroll={onScroll}
    >
      <div className={css.laneRows} style={{ height: (laneCount(overlays) + (moving ? 1 : 0)) * laneHeight }}>
        {moving ? (
          <div className={css.spareRow} data-spare-row="" style={{ top: laneCount(overlays) * laneHeight }} />
        ) : null}
        {clips.map((clip) => {
          const { annotation, lane } = clip.overlay;
          const color = "color" in annotation ? annotation.color : undefined;
          return (
            <div
              key={annotation.id}
              role="button"
              aria-label={clip.label}
              aria-pressed={selectedOverlay === annotation.id || held === annotation.id}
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
  );
}
