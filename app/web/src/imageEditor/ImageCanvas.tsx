// The viewport: a board of the framed size at the zoom factor, the image's paper on it with the
// original pixels and the annotation layer, the toolkit's gestures, Ctrl+wheel zoom and Space
// panning.
import {
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { isComposing } from "../ipc";
import { AnnotationCanvas, AnnotationOutline, AnnotationTextEditor, PointerGesture } from "../keyLetter/components";
import type { AnnotationSession } from "../keyLetter/session";
import type { RgbaImage } from "../keyLetter/render";
import { type BackgroundFrame, frameShadow, framedSize, type ImageSize, presetCss, presetOf, wheelZoom } from "./frame";
import styles from "./imageEditor.module.css";
import { annotationScale } from "./output";
import type { ImageZoom } from "./useImageZoom";

// Space pans while the keyboard is on the page itself or in the viewport, never while typing.
function panningTarget(target: EventTarget | null, viewport: HTMLElement | null): boolean {
  if (
    target === null ||
    target === document.body ||
    target === document.documentElement ||
    target === window ||
    target === document
  )
    return true;
  if (!(target instanceof HTMLElement) || !viewport?.contains(target)) return false;
  return !(target instanceof HTMLTextAreaElement || target instanceof HTMLInputElement || target.isContentEditable);
}

function useSpacePanning(viewport: RefObject<HTMLElement | null>): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (event.code !== "Space" && event.key !== " ") return;
      if (event.defaultPrevented || isComposing(event) || !panningTarget(event.target, viewport.current)) return;
      event.preventDefault();
      setHeld(true);
    };
    const up = (event: KeyboardEvent) => {
      if (event.code === "Space" || event.key === " ") setHeld(false);
    };
    const blur = () => setHeld(false);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, [viewport]);
  return held;
}

export interface ImageCanvasProps {
  image: ImageSize;
  background: BackgroundFrame;
  annotations: AnnotationSession;
  pixels: RgbaImage;
  original: HTMLCanvasElement;
  zoom: ImageZoom;
  viewportRef: RefObject<HTMLDivElement | null>;
  boardRef: RefObject<HTMLDivElement | null>;
}

export function ImageCanvas({
  image,
  background,
  annotations,
  pixels,
  original,
  zoom,
  viewportRef,
  boardRef,
}: ImageCanvasProps) {
  const { factor } = zoom;
  const framed = framedSize(image, background);
  const margin = background.enabled ? background.padding : 0;
  const stage = useRef<HTMLDivElement | null>(null);
  const originalCanvas = useRef<HTMLCanvasElement | null>(null);
  const panning = useSpacePanning(viewportRef);
  const pan = useRef<{ pointer: number; x: number; y: number; left: number; top: number } | null>(null);
  const editor = annotations.state;
  const scale = useMemo(() => annotationScale(image), [image]);
  const toPoint = (event: { clientX: number; clientY: number }) => {
    const box = stage.current?.getBoundingClientRect();
    return box ? { x: (event.clientX - box.left) / factor, y: (event.clientY - box.top) / factor } : null;
  };
  const toPointRef = useRef(toPoint);
  toPointRef.current = toPoint;
  const gesture = useMemo(
    () => new PointerGesture(annotations.dispatch, (event) => toPointRef.current(event)),
    [annotations],
  );

  useLayoutEffect(() => {
    const context = originalCanvas.current?.getContext("2d");
    context?.drawImage(original, 0, 0);
  }, [original]);

  // Ctrl+wheel zooms at the pointer; the listener is active so the page itself never zooms.
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  useEffect(() => {
    const view = viewportRef.current;
    if (!view) return;
    const wheel = (event: WheelEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      const z = zoomRef.current;
      z.zoomTo(wheelZoom(z.factor, event), event);
    };
    view.addEventListener("wheel", wheel, { passive: false });
    return () => view.removeEventListener("wheel", wheel);
  }, [viewportRef]);

  useEffect(() => {
    const cancel = () => gesture.cancel();
    window.addEventListener("blur", cancel);
    return () => window.removeEventListener("blur", cancel);
  }, [gesture]);

  const onPanDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!panning) return;
    // the press belongs to panning: the annotation tools never see it
    event.stopPropagation();
    event.preventDefault();
    const view = viewportRef.current;
    if (!view || event.button !== 0) return;
    try {
      view.setPointerCapture(event.pointerId);
    } catch {
      // a pointer already gone: nothing to drag
    }
    pan.current = {
      pointer: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      left: view.scrollLeft,
      top: view.scrollTop,
    };
  };
  const onPanMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = pan.current;
    const view = viewportRef.current;
    if (!p || !view || p.pointer !== event.pointerId) return;
    view.scrollLeft = p.left - (event.clientX - p.x);
    view.scrollTop = p.top - (event.clientY - p.y);
  };
  const onPanEnd = () => {
    pan.current = null;
  };
  useEffect(() => {
    if (!panning) pan.current = null;
  }, [panning]);

  const selected = editor.text ? null : annotations.selected;
  const cursor = panning ? "grab" : editor.tool === "select" ? "default" : "crosshair";
  const fill = presetOf(background.preset).fill;
  const paperStyle = background.enabled
    ? {
        left: margin * factor,
        top: margin * factor,
        borderRadius: background.radius * factor,
        boxShadow: background.shadow
          ? `0 ${frameShadow.offset * factor}px ${frameShadow.blur * factor}px ${frameShadow.color}`
          : undefined,
      }
    : { left: 0, top: 0 };
  return (
    <div
      ref={viewportRef}
      className={styles.viewport}
      style={{ cursor }}
      data-panning={panning ? "" : undefined}
      onPointerDownCapture={onPanDown}
      onPointerMove={onPanMove}
      onPointerUp={onPanEnd}
      onPointerCancel={onPanEnd}
      data-image-viewport=""
    >
      <div className={styles.boardFrame}>
        <div
          ref={boardRef}
          className={styles.board}
          style={{
            width: framed.width * factor,
            height: framed.height * factor,
            background: background.enabled ? presetCss(fill) : undefined,
          }}
          data-board=""
        >
          <div
            className={styles.paper}
            data-framed={background.enabled ? "" : undefined}
            style={{ ...paperStyle, width: image.logicalWidth * factor, height: image.logicalHeight * factor }}
          >
            <div
              ref={stage}
              className={styles.stage}
              style={{ width: image.logicalWidth, height: image.logicalHeight, transform: `scale(${factor})` }}
              onPointerDown={(event) => {
                if (event.button !== 0) return;
                if (annotations.state.text) annotations.dispatch({ type: "commitText" });
                if (gesture.press(event)) event.preventDefault();
              }}
              onPointerMove={(event) => gesture.move(event)}
              onPointerUp={(event) => gesture.release(event)}
              onPointerCancel={() => gesture.cancel()}
              onLostPointerCapture={() => gesture.cancel()}
              onDoubleClick={(event) => {
                const point = toPoint(event);
                if (point) annotations.dispatch({ type: "editTextAt", point });
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                const point = toPoint(event);
                if (point) annotations.dispatch({ type: "deleteAt", point });
              }}
            >
              <canvas
                ref={originalCanvas}
                width={image.width}
                height={image.height}
                className={styles.original}
                data-original-canvas=""
              />
              <AnnotationCanvas
                items={annotations.visible}
                pixels={pixels}
                scale={scale}
                draftId={annotations.draftId}
                layout="stage"
              />
              {selected ? <AnnotationOutline rect={annotations.boundsOf(selected)} /> : null}
              {editor.text ? (
                <AnnotationTextEditor key={editor.text.id} draft={editor.text} dispatch={annotations.dispatch} />
              ) : null}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
