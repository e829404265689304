// Permissions: what the desktop allows (screen, input monitoring, microphone), each row reading
// its access when the section first shows and on window focus.
import { SystemAccessList } from "../recording/recording";

export function PermissionsSection() {
  return <SystemAccessList />;
}
