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
}

export function AnnotationCanvas({
  canvasRef,
  items,
  pixels,
  scale,
  clip,
  draftId = null,
  layout = "window",
}: AnnotationCanvasProps) {
  const own = useRef<HTMLCanvasElement | null>(null);
  const ref = canvasRef ?? own;
  const cache = useRef(new PixelationCache());
  useCanvasRelease(ref, pixels.width, pixels.height);
  useLayoutEffect(() => {
    const canvas = ref.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    const pixelated = cache.current.update(items, pixels, scale, draftId);
    renderAnnotations(context, items, { scale, pixelated });
  }, [ref, items, pixels, scale, draftId]);
  const clipPath = clip
    ? `inset(${clip.y}px calc(100% - ${clip.x + clip.width}px) calc(100% - ${clip.y + clip.height}px) ${clip.x}px)`
    : undefined;
  return (
    <canvas
      ref={ref}
      width={pixels.width}
      height={pixels.height}
      className={layout === "window" ? styles.canvasWindow : styles.canvasStage}
      style={{ clipPath }}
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
