// The window-lifecycle report's quit half. X11 has no application delegate that a quit request
// passes through: the requests are SIGTERM, SIGINT and the session manager's end-of-session
// query. Each reaches the handler as code 2 on the main thread, and none ends the process here:
// the shell decides when to quit. Main thread only.
#pragma once

#include <cstdint>

namespace pimo_capture_native::WindowLifecycle {

// The window-lifecycle report: a code and its value; a quit request is code 2 with value 0.
using Handler = void (*)(std::uint32_t code, std::uint64_t value);

// Reports quit requests to `handler` from now on, watching for them from the first call on.
void setQuitHandler(Handler handler);

}  // namespace pimo_capture_native::WindowLifecycle
