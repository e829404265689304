// Canvases that give their pixel memory back as soon as they leave the page.
import { type RefObject, useLayoutEffect } from "react";

// A canvas's backing store lives until the element is collected, which an idle page may never
// do; a canvas of no size holds none.
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

// Keeps the canvas of `ref` at its size while mounted and releases it on unmount. Call it before
// the effect that draws, so a remount (React's strict mode does one) restores the size first.
export function useCanvasRelease(ref: RefObject<HTMLCanvasElement | null>, width: number, height: number): void {
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    // Setting a size clears the canvas, even to the same value: only a released one is restored.
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    return () => releaseCanvas(canvas);
  }, [ref, width, height]);
}
