// The page's own title bar in a window whose title bar the page draws: the insets read once at
// start, and the class the pages with such a bar carry.
import { attempt, commands, joinClassNames, pageLog, type TitleBarInsets } from "../ipc";

export function titleBarClass(extra?: string): string {
  return joinClassNames("pimo-title-bar", extra);
}

// Reads the window's title-bar geometry once and hands it to the style sheets. The page renders
// with the fallbacks meanwhile; a null answer (the window manager draws an ordinary title bar)
// and any failure keep them.
export async function applyTitleBarInsets(): Promise<void> {
  const answer = await attempt(Promise.resolve().then(() => commands.windowTitleBar()));
  if (!answer.ok || answer.value.status === "error") {
    pageLog.error("Couldn't read the window's title bar");
    return;
  }
  const insets: TitleBarInsets | null = answer.value.data;
  if (insets !== null) {
    const style = document.documentElement.style;
    style.setProperty("--title-bar-height", `${insets.height}px`);
    style.setProperty("--window-buttons-end", `${insets.buttonsEnd}px`);
  }
}
