// The editors' leave protocol and save state. Placeholder until its own work lands: the window's
// close button asks the editor first, which for now always agrees.
import { guardEditorClose } from "../ipc";

export function installEditorCloseGuard(mayLeave: () => Promise<boolean>): Promise<() => void> {
  return guardEditorClose(mayLeave);
}
