// The segmented switch between the screenshot and the recorder workflow: two ordinary radios, so
// Tab reaches the checked one and the arrows move between them.
import type { CaptureTool } from "../ipc";
import { IconGlyph, type GlyphName } from "../ipc";
import styles from "./launcher.module.css";

const modes: ReadonlyArray<{ tool: CaptureTool; label: string; glyph: GlyphName }> = [
  { tool: "screenshot", label: "Screenshot", glyph: "picture" },
  { tool: "recorder", label: "Recorder", glyph: "video" },
];

export function ModeSwitch({
  tool,
  disabled,
  onSelect,
}: {
  tool: CaptureTool;
  disabled: boolean;
  onSelect: (tool: CaptureTool) => void;
}) {
  return (
    <fieldset className={styles.modeSwitch} disabled={disabled}>
      <legend className={styles.visuallyHidden}>Select Mode</legend>
      {modes.map((mode) => (
        <label key={mode.tool} className={styles.mode}>
          <input
            type="radio"
            name="capture-mode"
            value={mode.tool}
            checked={tool === mode.tool}
            disabled={disabled}
            onChange={() => onSelect(mode.tool)}
            className={styles.modeInput}
          />
          <IconGlyph name={mode.glyph} size={18} className={styles.modeGlyph} />
          {mode.label}
        </label>
      ))}
    </fieldset>
  );
}
