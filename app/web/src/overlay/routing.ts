// Which part a pointer position belongs to in the screenshot view: the selection, the marks, or
// nothing; and the view's cursor from it.
import type { AnnotationTool } from "../keyLetter/model";
import type { SelectionHit } from "./selection";

export type PointerTarget = "selection" | "annotation" | "none";

export interface TargetContext {
  settled: boolean;
  hit: SelectionHit["kind"];
  tool: AnnotationTool;
  overAnnotation: boolean;
  annotationsExist: boolean;
}

export function pointerTarget(c: TargetContext): PointerTarget {
  if (!c.settled || c.hit === "handle") return "selection";
  if (c.hit === "outside") return c.tool === "select" && !c.annotationsExist ? "selection" : "none";
  if (c.tool !== "select") return "annotation";
  return c.overAnnotation ? "annotation" : "selection";
}

export function annotationCursor(tool: AnnotationTool): string {
  if (tool === "select") return "move";
  return tool === "text" ? "text" : "crosshair";
}
