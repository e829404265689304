// The bar under the preview: the time, the playback buttons, the camera and cut buttons and the
// timeline's zoom.
import type { ReactNode, RefObject } from "react";
import { HudIconButton, HudSeparator, IconGlyph } from "../ipc";
import type { Playback } from "./playback";
import { formatTime } from "./time";
import { TimelineZoom } from "./TimelineZoom";
import styles from "./videoEditor.module.css";
import type { TimelineZoomState } from "./zoom";

export interface TransportBarProps {
  timeRef: RefObject<HTMLSpanElement | null>;
  position: number;
  total: number;
  ready: boolean;
  playing: boolean;
  playback: Playback;
  cameraButton: ReactNode;
  canCut: boolean;
  onCut: () => void;
  zoom: TimelineZoomState;
}

export function TransportBar({
  timeRef,
  position,
  total,
  ready,
  playing,
  playback,
  cameraButton,
  canCut,
  onCut,
  zoom,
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
          disabled={!ready}
          onClick={playback.toStart}
        />
        <HudIconButton
          label={playing ? "Pause" : "Play"}
          shortcut="Space"
          className={styles.play}
          icon={<IconGlyph name={playing ? "pause" : "play"} size={18} />}
          disabled={!ready}
          onClick={playback.togglePlay}
        />
        <HudIconButton
          label="Go to end"
          shortcut="End"
          icon={<IconGlyph name="skipForward" size={16} />}
          disabled={!ready}
          onClick={playback.toEnd}
        />
      </div>
      <div className={styles.tools}>
        {cameraButton}
        <HudIconButton
          label="Delete selection"
          shortcut="Delete"
          icon={<IconGlyph name="scissors" size={16} />}
          disabled={!canCut}
          onClick={onCut}
        />
        <HudSeparator />
        <TimelineZoom zoom={zoom.zoom} max={zoom.maxZoom} onZoom={zoom.setZoom} />
      </div>
    </div>
  );
}
