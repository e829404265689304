// The original image of a session from the private scheme: decoded, checked against the
// session's pixel size, drawn into a canvas whose pixels the page reads (loaded anonymous
// cross-origin, so the canvas stays readable).
import { useEffect, useState } from "react";
import { pageLog, scheme } from "../ipc";
import { describe } from "../ipc/log";
import type { RgbaImage } from "../keyLetter/render";

export type OriginalImage =
  { kind: "loading" } | { kind: "failed" } | { kind: "ready"; canvas: HTMLCanvasElement; pixels: RgbaImage };

export async function loadOriginal(
  session: number,
  width: number,
  height: number,
): Promise<{ canvas: HTMLCanvasElement; pixels: RgbaImage }> {
  const image = new Image();
  image.crossOrigin = "anonymous";
  image.decoding = "async";
  image.src = scheme.imageSource(session);
  await image.decode();
  if (image.naturalWidth !== width || image.naturalHeight !== height)
    throw new Error("Image dimensions do not match its project");
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("Canvas unavailable");
  context.drawImage(image, 0, 0);
  const data = context.getImageData(0, 0, width, height).data;
  return { canvas, pixels: { width, height, data } };
}

export function useOriginalImage(
  session: number,
  width: number,
  height: number,
): { original: OriginalImage; retry: () => void } {
  const [attempt, setAttempt] = useState(0);
  const [original, setOriginal] = useState<OriginalImage>({ kind: "loading" });
  useEffect(() => {
    let current = true;
    setOriginal({ kind: "loading" });
    loadOriginal(session, width, height).then(
      (loaded) => {
        if (current) setOriginal({ kind: "ready", ...loaded });
      },
      (error) => {
        pageLog.error(`Image source failed: ${describe(error)}`);
        if (current) setOriginal({ kind: "failed" });
      },
    );
    return () => {
      current = false;
    };
  }, [session, width, height, attempt]);
  return { original, retry: () => setAttempt((n) => n + 1) };
}
