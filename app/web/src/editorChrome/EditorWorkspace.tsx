// The editors' workspace grid: the tools rail, the viewer, the open inspector, the dock of panel
// buttons, and an optional area below.
import type { CSSProperties, ReactNode } from "react";
import { HudIconButton } from "../ipc";
import styles from "./workspace.module.css";

export interface PanelEntry {
  id: string;
  label: string;
  icon: ReactNode;
}

export interface EditorWorkspaceProps {
  tools: ReactNode;
  panels: PanelEntry[];
  panel: string | null;
  panelId?: string;
  onPanel: (id: string) => void;
  inspector?: ReactNode;
  below?: ReactNode;
  style?: CSSProperties;
  children: ReactNode;
}

export function EditorWorkspace({
  tools,
  panels,
  panel,
  panelId,
  onPanel,
  inspector,
  below,
  style,
  children,
}: EditorWorkspaceProps) {
  const docked = panels.length > 0;
  return (
    <div className={styles.workspace} style={style} data-docked={docked ? "" : undefined}>
      <div role="toolbar" aria-label="Tools" aria-orientation="vertical" className={styles.tools} data-flyout-rail="">
        {tools}
      </div>
      <div className={styles.viewer}>{children}</div>
      {panel !== null ? <div className={styles.panel}>{inspector}</div> : null}
      {docked ? (
        <div role="toolbar" aria-label="Panels" aria-orientation="vertical" className={styles.dock}>
          {panels.map((entry) => (
            <HudIconButton
              key={entry.id}
              label={entry.label}
              tooltip="before"
              icon={entry.icon}
              className={styles.dockButton}
              aria-expanded={entry.id === panel}
              aria-controls={entry.id === panel ? panelId : undefined}
              onClick={() => onPanel(entry.id)}
            />
          ))}
        </div>
      ) : null}
      {below ? <div className={styles.below}>{below}</div> : null}
    </div>
  );
}
