// What the overlay draws over the frozen display: the dimming with the selection or a source
// highlight, the size label, the loupe and the hint.
import { type RefObject, useLayoutEffect, useRef } from "react";
import { HudKey, HudSurface, type Rect } from "../ipc";
import type { Point, Scale } from "../keyLetter/model";
import type { RgbaImage } from "../keyLetter/render";
import { frameArea } from "./frameArea";
import styles from "./overlay.module.css";
import {
  handlePoint,
  handlesOf,
  labelPlacement,
  loupeGrid,
  loupeLens,
  loupePlacement,
  type SelectionState,
  sizeText,
} from "./selection";

export function SizeLabel({
  rect,
  scale,
  at,
  labelRef,
  hidden,
}: {
  rect: Rect;
  scale: Scale;
  at?: Point;
  labelRef?: RefObject<HTMLDivElement | null>;
  hidden?: boolean;
}) {
  const place = at ?? labelPlacement(rect);
  return (
    <div
      ref={labelRef}
      className={styles.labelSpot}
      style={{ left: place.x, top: place.y, visibility: hidden ? "hidden" : undefined }}
    >
      <HudSurface shape="pill" className={styles.label} data-size-label="">
        {sizeText(rect, scale)}
      </HudSurface>
    </div>
  );
}

export interface SourceHighlight {
  rect: Rect;
  label: string;
}

export function SelectionLayer({
  state,
  rect,
  source,
  scale,
  showSize = true,
}: {
  state: SelectionState;
  rect: Rect | null;
  source?: SourceHighlight | null;
  scale: Scale;
  showSize?: boolean;
}) {
  if (rect) {
    return (
      <div className={styles.layer}>
        <div
          className={styles.frame}
          style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
          data-selection=""
        />
        {state.kind !== "drawing" &&
          handlesOf(rect).map((handle) => {
            const p = handlePoint(rect, handle);
            return (
              <span
                key={handle}
                className={styles.handle}
                data-handle={handle}
                style={{ left: p.x - 5, top: p.y - 5 }}
              />
            );
          })}
        {state.kind !== "selected" && showSize ? <SizeLabel rect={rect} scale={scale} /> : null}
      </div>
    );
  }
  if (source) {
    const place = labelPlacement(source.rect);
    return (
      <div className={styles.layer}>
        <div
          className={styles.sourceFrame}
          style={{ left: source.rect.x, top: source.rect.y, width: source.rect.width, height: source.rect.height }}
          data-source=""
        />
        <div className={styles.labelSpot} style={{ left: place.x, top: place.y }}>
          <HudSurface shape="pill" className={styles.label}>
            {source.label}
            {showSize ? <span className={styles.muted}>{sizeText(source.rect, scale)}</span> : null}
          </HudSurface>
        </div>
      </div>
    );
  }
  return <div className={`${styles.layer} ${styles.dimmed}`} />;
}

export function Loupe({ source, pixel, pointer }: { source: RgbaImage; pixel: Point; pointer: Point }) {
  const lens = useRef<HTMLCanvasElement | null>(null);
  const grid = useRef<HTMLCanvasElement | null>(null);
  const ratio = window.devicePixelRatio || 1;
  const side = Math.round(loupeLens * ratio);
  useLayoutEffect(() => {
    const context = lens.current?.getContext("2d");
    if (!context) return;
    const cell = side / loupeGrid;
    context.imageSmoothingEnabled = false;
    context.fillStyle = "#000000";
    context.fillRect(0, 0, side, side);
    const half = (loupeGrid - 1) / 2;
    const left = Math.max(0, pixel.x - half);
    const top = Math.max(0, pixel.y - half);
    const right = Math.min(source.width, pixel.x + half + 1);
    const bottom = Math.min(source.height, pixel.y + half + 1);
    if (right > left && bottom > top) {
      const dx = (left - (pixel.x - half)) * cell;
      const dy = (top - (pixel.y - half)) * cell;
      const area = { x: left, y: top, width: right - left, height: bottom - top };
      // One grid-sized canvas for the loupe's life, not a new one on every pointer move.
      grid.current ??= Object.assign(document.createElement("canvas"), { width: loupeGrid, height: loupeGrid });
      const pixels = grid.current.getContext("2d");
      if (!pixels) return;
      pixels.putImageData(new ImageData(frameArea(source, area), area.width, area.height), 0, 0);
      context.drawImage(grid.current, 0, 0, area.width, area.height, dx, dy, area.width * cell, area.height * cell);
    }
    context.strokeStyle = "rgb(128 128 128 / 0.22)";
    context.lineWidth = 1;
    context.beginPath();
    for (let k = 1; k < loupeGrid; k += 1) {
      const at = Math.round(k * cell) + 0.5;
      context.moveTo(at, 0);
      context.lineTo(at, side);
      context.moveTo(0, at);
      context.lineTo(side, at);
    }
    context.stroke();
    const width = Math.max(1, cell / 8);
    const corner = half * cell;
    context.lineWidth = width;
    context.strokeStyle = "#000000";
    context.strokeRect(corner, corner, cell, cell);
    context.strokeStyle = "#FFFFFF";
    context.strokeRect(corner - width, corner - width, cell + 2 * width, cell + 2 * width);
  }, [source, pixel.x, pixel.y, side]);
  const place = loupePlacement(pointer, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div className={styles.loupe} style={{ left: place.x, top: place.y }} data-loupe="">
      <canvas ref={lens} width={side} height={side} className={styles.lens} />
      <HudSurface shape="pill" className={styles.position}>
        {pixel.x}, {pixel.y}
      </HudSurface>
    </div>
  );
}

export function SelectHint() {
  return (
    <div className={styles.hintSpot}>
      <HudSurface shape="pill" className={styles.hint}>
        <span>Drag to select</span>
        <span className={styles.faint}>·</span>
        <span className={styles.hintItem}>
          <HudKey>Space</HudKey> Full screen
        </span>
        <span className={styles.hintItem}>
          <HudKey>Esc</HudKey> Cancel
        </span>
      </HudSurface>
    </div>
  );
}
