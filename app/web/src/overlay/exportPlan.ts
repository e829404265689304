// What an output sends: the exported frame area, the metadata with the edit document moved to
// the area's corner, and the route's path.
import type { ImageCaptureMetadata, Rect } from "../ipc/bindings";
import type { Annotation, AnnotationDocument, Scale } from "../keyLetter/model";
import { pixelArea, translateAnnotation } from "../keyLetter/model";

export interface ExportPlan {
  area: Rect;
  metadata: ImageCaptureMetadata;
}

// Nothing when the selection touches no frame pixel.
export function exportPlan(
  selection: Rect,
  scale: Scale,
  frame: { width: number; height: number },
  annotations: Annotation[],
): ExportPlan | null {
  const area = pixelArea(selection, scale, frame);
  if (!area) return null;
  const dx = -area.x / scale.x;
  const dy = -area.y / scale.y;
  const edit: AnnotationDocument = { version: 1, annotations: annotations.map((a) => translateAnnotation(a, dx, dy)) };
  return {
    area,
    metadata: {
      sourceArea: { x: area.x, y: area.y, width: area.width, height: area.height },
      logicalWidth: area.width / scale.x,
      logicalHeight: area.height / scale.y,
      edit,
    },
  };
}
