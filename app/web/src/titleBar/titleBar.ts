// Title-bar insets read at page start: where the window's own buttons leave room for the page.
import { commands } from "../ipc";

export interface TitleBarInsets {
  height: number;
  buttonsEnd: number;
}

// Read once; null where the system draws its own title bar.
export const titleBarInsets: Promise<TitleBarInsets | null> = commands
  .windowTitleBar()
  .then((answer) => (answer.status === "ok" ? (answer.data as TitleBarInsets | null) : null))
  .catch(() => null);
