// The Background panel: whether the image is framed, the colour, padding, corner radius and
// shadow, with the size Copy and Export will produce.
import { useRef } from "react";
import { Switch } from "../ipc";
import { Inspector, InspectorRow, InspectorSlider } from "../editorChrome/editorChrome";
import { type BackgroundFrame, paddingRange, presetCss, presets, radiusRange } from "./frame";
import styles from "./imageEditor.module.css";

export const backgroundPanelId = "image-background";

export interface BackgroundPanelProps {
  background: BackgroundFrame;
  output: { width: number; height: number };
  onChange: (next: BackgroundFrame) => void;
  onClose: () => void;
}

export function BackgroundPanel({ background, output, onChange, onClose }: BackgroundPanelProps) {
  // the background from before a slider drag, given back when the drag is called off
  const before = useRef<BackgroundFrame | null>(null);
  const off = !background.enabled;
  const slider = (key: "padding" | "radius", label: string, range: { min: number; max: number }) => (
    <InspectorSlider
      label={label}
      value={background[key]}
      min={range.min}
      max={range.max}
      text={`${background[key]} pt`}
      disabled={off}
      onChange={(value) => {
        before.current ??= background;
        onChange({ ...background, [key]: value });
      }}
      onCommit={() => (before.current = null)}
      onCancel={() => {
        if (before.current) onChange(before.current);
        before.current = null;
      }}
    />
  );
  return (
    <Inspector
      id={backgroundPanelId}
      title="Background"
      label="Background settings"
      footer={`Copy and Export: ${output.width} × ${output.height} pixels`}
      onClose={onClose}
    >
      <InspectorRow label="Show background" description="Frame the image for sharing. The original stays unchanged.">
        <Switch
          aria-label="Show background"
          checked={background.enabled}
          onChange={(enabled) => onChange({ ...background, enabled })}
        />
      </InspectorRow>
      <div
        role="radiogroup"
        aria-label="Background color"
        aria-disabled={off || undefined}
        className={styles.swatches}
        onKeyDown={(event) => {
          // arrows move the choice, as in any radio group; the chosen swatch is the one tab stop
          const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
          if (step === undefined || off) return;
          event.preventDefault();
          const at = presets.findIndex((p) => p.id === background.preset);
          const next = presets[(at + step + presets.length) % presets.length]!;
          onChange({ ...background, preset: next.id });
          event.currentTarget.querySelector<HTMLElement>(`[data-preset="${next.id}"]`)?.focus();
        }}
      >
        {presets.map((preset) => (
          <button
            key={preset.id}
            type="button"
            role="radio"
            data-preset={preset.id}
            tabIndex={background.preset === preset.id ? 0 : -1}
            aria-checked={background.preset === preset.id}
            aria-label={preset.label}
            title={preset.label}
            disabled={off}
            className={styles.swatch}
            style={{ background: presetCss(preset.fill) }}
            onClick={() => onChange({ ...background, preset: preset.id })}
          />
        ))}
      </div>
      {slider("padding", "Padding", paddingRange)}
      {slider("radius", "Corner radius", radiusRange)}
      <InspectorRow label="Shadow">
        <Switch
          aria-label="Shadow"
          checked={background.shadow}
          disabled={off}
          onChange={(shadow) => onChange({ ...background, shadow })}
        />
      </InspectorRow>
    </Inspector>
  );
}
