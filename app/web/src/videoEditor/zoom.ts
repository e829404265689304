// The timeline's zoom, shared by the slider, the wheel and the keys.
import { useState } from "react";
import { clampZoom, maxZoomOf, zoomFactor } from "./timeline";

export function useTimelineZoom(total: number) {
  const [zoom, setZoom] = useState(1);
  const [timelineWidth, setTimelineWidth] = useState(0);
  const maxZoom = maxZoomOf(total, timelineWidth);
  return {
    zoom,
    maxZoom,
    setZoom,
    setTimelineWidth,
    zoomIn: () => setZoom(clampZoom(zoom * zoomFactor, maxZoom)),
    zoomOut: () => setZoom(clampZoom(zoom / zoomFactor, maxZoom)),
    fit: () => setZoom(1),
  };
}

export type TimelineZoomState = ReturnType<typeof useTimelineZoom>;
