// The native module's log lines, written where the application's own lines go: the standard
// output and the log file, each line flushed as it is written.
#pragma once

namespace pimo_capture_platform_linux::native_log {

// Hands the native module the handler that writes its lines through the application's logging;
// from then on they no longer go to the standard error. Any thread, once the log file is open.
void forward();

}  // namespace pimo_capture_platform_linux::native_log
