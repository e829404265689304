// The drawing layer over the native video: the annotations showing at the playhead painted at the
// video's pixel size, their outlines and text box, and the toolkit's gestures on the frame.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { AnnotationOutline, AnnotationTextEditor, PointerGesture } from "../keyLetter/components";
import { type AnnotationAction, type AnnotationEditorState, visibleAnnotations } from "../keyLetter/editor";
import { annotationAtPoint, annotationBounds, type Point } from "../keyLetter/model";
import { measureTextWidth, renderAnnotations } from "../keyLetter/render";
import type { EditingSpace } from "./time";
import styles from "./videoEditorPanels.module.css";

export interface TimedAnnotationStageProps {
  toolkit: AnnotationEditorState;
  space: EditingSpace;
  fit: number;
  dispatch: (action: AnnotationAction) => void;
  // a primary press on the frame: pause playback and let go of the camera
  onPress: () => void;
}

export function TimedAnnotationStage({ toolkit, space, fit, dispatch, onPress }: TimedAnnotationStageProps) {
  const layer = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [hover, setHover] = useState<Point | null>(null);
  const items = useMemo(() => visibleAnnotations(toolkit), [toolkit]);
  const pixels = { width: Math.round(space.width * space.scale), height: Math.round(space.height * space.scale) };

  useLayoutEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (context) renderAnnotations(context, items, { scale: { x: space.scale, y: space.scale } });
  }, [items, space.scale, pixels.width, pixels.height]);

  const toPoint = (event: { clientX: number; clientY: number }): Point | null => {
    const box = layer.current?.getBoundingClientRect();
    return box && fit > 0 ? { x: (event.clientX - box.left) / fit, y: (event.clientY - box.top) / fit } : null;
  };
  const toPointRef = useRef(toPoint);
  toPointRef.current = toPoint;
  const dispatchRef = useRef(dispatch);
  dispatchRef.current = dispatch;
  const gesture = useMemo(
    () =>
      new PointerGesture(
        (action) => dispatchRef.current(action),
        (event) => toPointRef.current(event),
      ),
    [],
  );
  useEffect(() => {
    const cancel = () => gesture.cancel();
    window.addEventListener("blur", cancel);
    return () => window.removeEventListener("blur", cancel);
  }, [gesture]);

  const present = toolkit.history.present;
  const idle = toolkit.tool === "select" && !toolkit.text && toolkit.gesture.kind === "none";
  const hovered = idle && hover ? annotationAtPoint(present, hover, measureTextWidth) : null;
  const selected = toolkit.text ? null : (present.find((a) => a.id === toolkit.selectedId) ?? null);
  const cursor =
    toolkit.tool === "select" ? (hovered ? "move" : "default") : toolkit.tool === "text" ? "text" : "crosshair";
  return (
    <div
      ref={layer}
      className={styles.drawing}
      style={{ cursor }}
      data-drawing-layer=""
      onPointerDown={(event) => {
        if (gesture.isDragging()) return;
        if (event.isPrimary) onPress();
        if (event.button === 2) {
          const point = toPoint(event);
          if (point) dispatch({ type: "deleteAt", point });
          return;
        }
        if (event.button !== 0) return;
        if (toolkit.text) dispatch({ type: "commitText" });
        if (gesture.press(event)) event.preventDefault();
      }}
      onPointerMove={(event) => {
        setHover(toPoint(event));
        gesture.move(event);
      }}
      onPointerUp={(event) => gesture.release(event)}
      onPointerCancel={() => gesture.cancel()}
      onLostPointerCapture={() => gesture.cancel()}
      onPointerLeave={() => setHover(null)}
      onDoubleClick={(event) => {
        const point = toPoint(event);
        if (point) dispatch({ type: "editTextAt", point });
      }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <canvas ref={canvas} width={pixels.width} height={pixels.height} data-annotation-canvas="" />
      {hovered && hovered.id !== selected?.id ? (
        <AnnotationOutline rect={annotationBounds(hovered, measureTextWidth)} hover />
      ) : null}
      {selected ? <AnnotationOutline rect={annotationBounds(selected, measureTextWidth)} /> : null}
      {toolkit.text ? <AnnotationTextEditor key={toolkit.text.id} draft={toolkit.text} dispatch={dispatch} /> : null}
    </div>
  );
}
