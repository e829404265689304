// Zoom out, a slider over the page's zoom positions, and zoom in.
import { Slider } from "@base-ui/react/slider";
import { HudIconButton, IconGlyph } from "../ipc";
import styles from "./zoom.module.css";

export interface ZoomControlProps {
  position: number;
  label: string;
  title: string;
  valueText: (position: number) => string;
  sliderDisabled?: boolean;
  canZoomIn: boolean;
  canZoomOut: boolean;
  onPosition: (position: number) => void;
  onZoomIn: () => void;
  onZoomOut: () => void;
}

export function ZoomControl({
  position,
  label,
  title,
  valueText,
  sliderDisabled = false,
  canZoomIn,
  canZoomOut,
  onPosition,
  onZoomIn,
  onZoomOut,
}: ZoomControlProps) {
  return (
    <div className={styles.zoom}>
      <HudIconButton
        label="Zoom out"
        shortcut="Ctrl+−"
        icon={<IconGlyph name="zoomOut" size={16} />}
        disabled={!canZoomOut}
        onClick={onZoomOut}
      />
      <Slider.Root
        className={styles.zoomSlider}
        title={title}
        value={position}
        min={0}
        max={1}
        step={0.01}
        largeStep={0.1}
        disabled={sliderDisabled}
        onValueChange={(next) => onPosition(next)}
      >
        <Slider.Control className={styles.sliderControl}>
          <Slider.Track className={styles.sliderTrack}>
            <Slider.Indicator className={styles.sliderFill} />
            <Slider.Thumb
              className={styles.sliderThumb}
              getAriaLabel={() => label}
              getAriaValueText={(_, value) => valueText(value)}
            />
          </Slider.Track>
        </Slider.Control>
      </Slider.Root>
      <HudIconButton
        label="Zoom in"
        shortcut="Ctrl+="
        icon={<IconGlyph name="zoomIn" size={16} />}
        disabled={!canZoomIn}
        onClick={onZoomIn}
      />
    </div>
  );
}
