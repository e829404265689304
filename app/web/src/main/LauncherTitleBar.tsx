// The launcher's title bar: the brand, which moves the window, and the navigation to projects,
// Recent and Settings.
import { IconGlyph, KeyHintTooltip, type GlyphName, type SettingsSection } from "../ipc";
import { AppIconMark } from "../icon/icon";
import { titleBarClass } from "../titleBar/titleBar";
import styles from "./launcher.module.css";

const drag = { "data-pimo-drag-region": "" };

function NavButton({
  label,
  glyph,
  shortcut,
  disabled,
  onClick,
}: {
  label: string;
  glyph: GlyphName;
  shortcut?: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <KeyHintTooltip label={label} shortcut={shortcut} placement="below">
      <button type="button" className={styles.navButton} aria-label={label} disabled={disabled} onClick={onClick}>
        <IconGlyph name={glyph} size={16} />
      </button>
    </KeyHintTooltip>
  );
}

export function LauncherTitleBar({
  sending,
  onOpenProject,
  onOpenSettings,
}: {
  sending: boolean;
  onOpenProject: () => void;
  onOpenSettings: (section: SettingsSection) => void;
}) {
  return (
    <header className={titleBarClass(styles.titleBar)} {...drag}>
      <div className={styles.brand} {...drag}>
        <AppIconMark size={18} />
        <h1 className={styles.brandName} {...drag}>
          Pimo Capture
        </h1>
      </div>
      <nav aria-label="App navigation" className={styles.nav}>
        {/* The application menu's "Open Project…" key, which the shell handles. */}
        <NavButton label="Open Project" glyph="folder" shortcut="Ctrl+O" disabled={sending} onClick={onOpenProject} />
        <NavButton label="Recent Captures" glyph="pictures" onClick={() => onOpenSettings("recent")} />
        <NavButton label="Settings" glyph="gear" onClick={() => onOpenSettings("general")} />
      </nav>
    </header>
  );
}
