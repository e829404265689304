// The timeline's zoom slider with its buttons, under the preview.
import { ZoomControl } from "../editorChrome/editorChrome";
import { clampZoom, positionToZoom, zoomFactor, zoomText, zoomToPosition } from "./timeline";
import styles from "./videoEditor.module.css";

export function TimelineZoom({ zoom, max, onZoom }: { zoom: number; max: number; onZoom: (zoom: number) => void }) {
  return (
    <div className={styles.zoom}>
      <ZoomControl
        position={zoomToPosition(zoom, max)}
        label="Timeline zoom"
        title="Zoom the timeline (Ctrl+0 fits the whole video)"
        valueText={(position) => zoomText(positionToZoom(position, max))}
        sliderDisabled={max <= 1}
        canZoomIn={zoom < max}
        canZoomOut={zoom > 1}
        onPosition={(position) => onZoom(positionToZoom(position, max))}
        onZoomIn={() => onZoom(clampZoom(zoom * zoomFactor, max))}
        onZoomOut={() => onZoom(clampZoom(zoom / zoomFactor, max))}
      />
    </div>
  );
}
