// The toolkit's page parts: the canvas that paints the marks, the outline of a selected or
// hovered mark, the in-place text editor, and the pointer gesture that feeds the editor.
import {
  type ChangeEvent,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  useEffect,
  useLayoutEffect,
  useRef,
} from "react";
import { isComposing, type Rect } from "../ipc";
import { useCanvasRelease } from "../kit/canvas";
import type { AnnotationDispatch, TextDraft } from "./editor";
import { type Annotation, type Point, type Scale, sizeMeasures } from "./model";
import { PixelationCache, renderAnnotations, type RgbaImage } from "./render";
import styles from "./keyLetter.module.css";

export interface AnnotationCanvasProps {
  canvasRef?: RefObject<HTMLCanvasElement | null>;
  items: Annotation[];
  pixels: RgbaImage;
  scale: Scale;
  clip?: Rect | null;
  draftId?: string | null;
  layout?: "window" | "stage";
  // The image pixels the canvas covers, placed over them in the window; the whole image if none.
  area?: Rect | null;
}

export function AnnotationCanvas({
  canvasRef,
  items,
  pixels,
  scale,
  clip,
  draftId = null,
  layout = "window",
  area = null,
}: AnnotationCanvasProps) {
  const own = useRef<HTMLCanvasElement | null>(null);
  const ref = canvasRef ?? own;
  const cache = useRef(new PixelationCache());
  const bitmap = area ?? { x: 0, y: 0, width: pixels.width, height: pixels.height };
  useCanvasRelease(ref, bitmap.width, bitmap.height);
  useLayoutEffect(() => {
    const canvas = ref.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    const pixelated = cache.current.update(items, pixels, scale, draftId);
    renderAnnotations(context, items, { scale, origin: { x: bitmap.x, y: bitmap.y }, pixelated });
  }, [ref, items, pixels, scale, draftId, bitmap.x, bitmap.y, bitmap.width, bitmap.height]);
  // Where the canvas sits in the window, in the window's units.
  const place = area
    ? { left: area.x / scale.x, top: area.y / scale.y, width: area.width / scale.x, height: area.height / scale.y }
    : null;
  const left = place?.left ?? 0;
  const top = place?.top ?? 0;
  const clipPath = clip
    ? `inset(${clip.y - top}px calc(100% - ${clip.x + clip.width - left}px) calc(100% - ${clip.y + clip.height - top}px) ${clip.x - left}px)`
    : undefined;
  const placement = place ? styles.canvasArea : layout === "window" ? styles.canvasWindow : styles.canvasStage;
  return (
    <canvas
      ref={ref}
      width={bitmap.width}
      height={bitmap.height}
      className={placement}
      style={{ ...place, clipPath }}
      data-annotation-canvas=""
    />
  );
}

export function AnnotationOutline({ rect, hover = false }: { rect: Rect; hover?: boolean }) {
  return (
    <div
      className={styles.outline}
      data-hover={hover ? "" : undefined}
      style={{ left: rect.x - 4, top: rect.y - 4, width: rect.width + 8, height: rect.height + 8 }}
    />
  );
}

const zeroWidthSpace = "\u200B";

export function AnnotationTextEditor({ draft, dispatch }: { draft: TextDraft; dispatch: AnnotationDispatch }) {
  const area = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    area.current?.focus({ preventScroll: true });
  }, []);
  const font = sizeMeasures[draft.style.size].font;
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposing(event.nativeEvent)) return;
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      dispatch({ type: "commitText" });
    } else if (event.key === "Escape") {
      event.preventDefault();
      dispatch({ type: "cancelText" });
    }
  };
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <div
      className={styles.textEditor}
      style={{ left: draft.at.x, top: draft.at.y, color: draft.style.color, fontSize: font }}
      onPointerDown={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
    >
      <span className={styles.textMirror} aria-hidden="true">
        {draft.text}
        {zeroWidthSpace}
      </span>
      <textarea
        ref={area}
        aria-label="Annotation text"
        className={styles.textArea}
        value={draft.text}
        spellCheck={false}
        wrap="off"
        onChange={(event: ChangeEvent<HTMLTextAreaElement>) => dispatch({ type: "typeText", text: event.target.value })}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

type GesturePointer = Pick<
  PointerEvent,
  "pointerId" | "isPrimary" | "button" | "buttons" | "shiftKey" | "clientX" | "clientY"
> & {
  target: EventTarget | null;
};

// One annotation gesture at a time, for the primary pointer's main button.
export class PointerGesture {
  private pointer: number | null = null;

  constructor(
    private readonly dispatch: AnnotationDispatch,
    private readonly toPoint: (event: GesturePointer) => Point | null,
  ) {}

  isDragging(): boolean {
    return this.pointer !== null;
  }

  press(event: GesturePointer | ReactPointerEvent): boolean {
    if (this.pointer !== null || !event.isPrimary || event.button !== 0) return false;
    const point = this.toPoint(event);
    if (!point) return false;
    this.pointer = event.pointerId;
    const target = event.target as { setPointerCapture?: (id: number) => void } | null;
    try {
      target?.setPointerCapture?.(event.pointerId);
    } catch {
      // the pointer is already gone: the gesture still runs until its release or cancel
    }
    this.dispatch({ type: "pointerDown", point });
    return true;
  }

  move(event: GesturePointer | ReactPointerEvent): void {
    if (this.pointer !== event.pointerId) return;
    if ((event.buttons & 1) === 0) {
      this.cancel();
      return;
    }
    const point = this.toPoint(event);
    if (point) this.dispatch({ type: "pointerMove", point, constrain: event.shiftKey });
  }

  release(event: GesturePointer | ReactPointerEvent): void {
    if (this.pointer !== event.pointerId || event.button !== 0) return;
    const point = this.toPoint(event);
    if (point) this.dispatch({ type: "pointerMove", point, constrain: event.shiftKey });
    this.dispatch({ type: "pointerUp" });
    this.pointer = null;
  }

  cancel(): void {
    if (this.pointer === null) return;
    this.pointer = null;
    this.dispatch({ type: "pointerCancel" });
  }
}
