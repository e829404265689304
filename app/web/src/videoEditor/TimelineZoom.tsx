// The timeline's zoom slider with its buttons, under the preview.
import { ZoomControl } from "../editorChrome/editorChrome";
import type { VideoAction } from "./actions";
import { positionToZoom, zoomText, zoomToPosition } from "./timeline";
import styles from "./videoEditor.module.css";

export function TimelineZoom({
  zoom,
  max,
  onZoom,
  zoomIn,
  zoomOut,
}: {
  zoom: number;
  max: number;
  onZoom: (zoom: number) => void;
  zoomIn: VideoAction;
  zoomOut: VideoAction;
}) {
  return (
    <div className={styles.zoom}>
      <ZoomControl
        position={zoomToPosition(zoom, max)}
        label="Timeline zoom"
        title="Zoom the timeline (Ctrl+0 fits the whole video)"
        valueText={(position) => zoomText(positionToZoom(position, max))}
        sliderDisabled={max <= 1}
        canZoomIn={zoomIn.enabled}
        canZoomOut={zoomOut.enabled}
        onPosition={(position) => onZoom(positionToZoom(position, max))}
        onZoomIn={zoomIn.run}
        onZoomOut={zoomOut.run}
      />
    </div>
  );
}
