// The workspace: the heading of the current workflow and one card per capture source, each
// starting a capture from that source.
import { useId } from "react";
import { Button, IconGlyph, type CaptureSource, type CaptureTool, type LauncherShortcut } from "../ipc";
import { captureSources, type SourceEntry } from "./launcherModel";
import styles from "./launcher.module.css";

function SourceCard({
  entry,
  verb,
  keyLabel,
  disabled,
  onLaunch,
}: {
  entry: SourceEntry;
  verb: string;
  keyLabel: string;
  disabled: boolean;
  onLaunch: () => void;
}) {
  const described = useId();
  return (
    <Button
      className={styles.card}
      aria-label={`${verb} ${entry.title}`}
      aria-describedby={described}
      disabled={disabled}
      onClick={onLaunch}
    >
      <span className={styles.cardTop}>
        <IconGlyph name={entry.glyph} size={22} className={styles.cardGlyph} />
        {keyLabel ? <kbd className={styles.keyCap}>{keyLabel}</kbd> : null}
      </span>
      <span className={styles.cardTitle}>{entry.title}</span>
      <span id={described} className={styles.cardDescription}>
        {entry.description}
      </span>
    </Button>
  );
}

export function SourceCards({
  tool,
  shortcuts,
  disabled,
  onLaunch,
}: {
  tool: CaptureTool;
  shortcuts: readonly LauncherShortcut[];
  disabled: boolean;
  onLaunch: (source: CaptureSource) => void;
}) {
  const screenshot = tool === "screenshot";
  return (
    <section aria-label="Capture launcher" className={styles.workspace}>
      <div className={styles.workspaceHeading}>
        <h2 className={styles.workspaceTitle}>{screenshot ? "Capture a screenshot" : "Record a video"}</h2>
        <span className={styles.badge}>{screenshot ? "PNG" : "MOVO"}</span>
      </div>
      <div role="group" aria-label={screenshot ? "Screenshot sources" : "Recording sources"} className={styles.sources}>
        {captureSources.map((entry) => (
          <SourceCard
            key={entry.source}
            entry={entry}
            verb={screenshot ? "Capture" : "Record"}
            keyLabel={screenshot ? (shortcuts.find((each) => each.source === entry.source)?.label ?? "") : ""}
            disabled={disabled}
            onLaunch={() => onLaunch(entry.source)}
          />
        ))}
      </div>
    </section>
  );
}
