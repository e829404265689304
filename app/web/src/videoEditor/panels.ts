// The choices and texts of the Camera, Mouse and Keyboard panels.
import type { CameraLayer, LayerCorner } from "../ipc/bindings";
import { isDefaultLayout } from "./layers";

// The open panel's element id: keys typed inside it are the panel's own.
export const inspectorId = "recording-inspector";

export const cornerLabels: Record<LayerCorner, string> = {
  topLeft: "Top left",
  topRight: "Top right",
  bottomLeft: "Bottom left",
  bottomRight: "Bottom right",
};
export const cameraSizes = [10, 15, 22, 30, 40, 45];
export const cursorSizes = [50, 75, 100, 150, 200, 300];
export const keyboardSizes = [50, 75, 100, 150, 200];

// The listed sizes plus the current one when it is not among them, ascending.
export const sizeChoices = (sizes: number[], current: number) =>
  sizes.includes(current) ? sizes : [...sizes, current].sort((a, b) => a - b);

// A camera placed by dragging shows "Custom position" in the select.
export const positionChoice = (camera: CameraLayer): LayerCorner | "custom" =>
  camera.position ? "custom" : camera.corner;

export function layoutHint(camera: CameraLayer): string {
  if (!camera.visible) return "Show camera to reset its layout.";
  return isDefaultLayout(camera)
    ? "Bottom right · 22% · Rounded rectangle."
    : "Restore position, size, shape and framing.";
}

export const canResetLayout = (camera: CameraLayer) => camera.visible && !isDefaultLayout(camera);

export const roundnessText = (camera: CameraLayer) =>
  camera.roundness === undefined || camera.roundness === null ? "Default" : `${camera.roundness}%`;
export const zoomValueText = (zoom: number) => `${(zoom / 100).toFixed(2)}×`;
export const framingValueText = (basisPoints: number) => `${Math.round(basisPoints / 100)}%`;
