// The bar under the preview: the time, the playback buttons, the camera and cut buttons and the
// timeline's zoom.
import type { ReactNode, RefObject } from "react";
import { HudIconButton, HudSeparator, IconGlyph } from "../ipc";
import type { VideoActions } from "./actions";
import { formatTime } from "./time";
import { TimelineZoom } from "./TimelineZoom";
import styles from "./videoEditor.module.css";

export interface TransportBarProps {
  timeRef: RefObject<HTMLSpanElement | null>;
  position: number;
  total: number;
  playing: boolean;
  actions: VideoActions;
  cameraButton: ReactNode;
  zoom: number;
  maxZoom: number;
  onZoom: (zoom: number) => void;
}

export function TransportBar({
  timeRef,
  position,
  total,
  playing,
  actions,
  cameraButton,
  zoom,
  maxZoom,
  onZoom,
}: TransportBarProps) {
  return (
    <div className={styles.transport}>
      <span className={styles.time}>
        <span ref={timeRef}>{formatTime(position)}</span> / {formatTime(total)}
      </span>
      <div className={styles.buttons}>
        <HudIconButton
          label="Go to start"
          shortcut="Home"
          icon={<IconGlyph name="skipBack" size={16} />}
          disabled={!actions.toStart.enabled}
          onClick={actions.toStart.run}
        />
        <HudIconButton
          label={playing ? "Pause" : "Play"}
          shortcut="Space"
          className={styles.play}
          icon={<IconGlyph name={playing ? "pause" : "play"} size={18} />}
          disabled={!actions.togglePlay.enabled}
          onClick={actions.togglePlay.run}
        />
        <HudIconButton
          label="Go to end"
          shortcut="End"
          icon={<IconGlyph name="skipForward" size={16} />}
          disabled={!actions.toEnd.enabled}
          onClick={actions.toEnd.run}
        />
      </div>
      <div className={styles.tools}>
        {cameraButton}
        <HudIconButton
          label="Delete selection"
          shortcut="Delete"
          icon={<IconGlyph name="scissors" size={16} />}
          disabled={!actions.cut.enabled}
          onClick={actions.cut.run}
        />
        <HudSeparator />
        <TimelineZoom zoom={zoom} max={maxZoom} onZoom={onZoom} zoomIn={actions.zoomIn} zoomOut={actions.zoomOut} />
      </div>
    </div>
  );
}
