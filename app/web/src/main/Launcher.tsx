// The capture launcher: title bar, mode switch, source cards and, when something stands in the
// way, the footer. Every action is a command; the page only shows the core's state.
import { currentTool, launcherFlags } from "./launcherModel";
import { LauncherFooter } from "./LauncherFooter";
import { LauncherTitleBar } from "./LauncherTitleBar";
import { ModeSwitch } from "./ModeSwitch";
import { SourceCards } from "./SourceCards";
import styles from "./launcher.module.css";
import { useLauncher } from "./useLauncher";

export function Launcher() {
  const { load, action, refresh, launch, finish, openProject, selectTool, openSettings } = useLauncher();
  const flags = launcherFlags(load, action);
  const tool = currentTool(load);
  return (
    <div className={styles.page}>
      <LauncherTitleBar
        sending={action.kind === "sending"}
        onOpenProject={() => void openProject()}
        onOpenSettings={(section) => void openSettings(section)}
      />
      <main className={styles.column}>
        <ModeSwitch tool={tool} disabled={flags.modeSwitchDisabled} onSelect={(next) => void selectTool(next)} />
        <SourceCards
          tool={tool}
          shortcuts={load.kind === "ready" ? load.state.shortcuts : []}
          disabled={flags.sourcesDisabled}
          onLaunch={(source) => void launch(tool, source)}
        />
        {flags.footerShown ? (
          <LauncherFooter
            load={load}
            action={action}
            activity={flags.activity}
            onRetry={() => void refresh()}
            onFinish={(id) => void finish(id)}
            onOpenSettings={(section) => void openSettings(section)}
          />
        ) : null}
      </main>
    </div>
  );
}
