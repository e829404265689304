// The title-bar insets read at page start. Placeholder until the editor chrome lands; the chunk
// exists from the first build so that the documents and their preloads keep their final form.
import { joinClassNames } from "../ipc";

export function titleBarClass(extra?: string): string {
  return joinClassNames("pimo-title-bar", extra);
}
