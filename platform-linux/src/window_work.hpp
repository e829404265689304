// The work windows' presentation: a request to bring a work window forward, answered once the
// native side's presentation controller lets it come (or cancelled).
#pragma once

#include <cstdint>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_platform_linux::window_work {

// Any thread. `label` is a fixed text of the shell; a NUL in it stops the process.
std::uint64_t begin_work(std::string_view label, bool foreground);
bool work_pending(std::uint64_t request);
bool work_current(std::uint64_t request);
void cancel_work(std::uint64_t request);
// Main.
bool present_work(GtkWindow* window, std::uint64_t request);
bool reopen_work();

}  // namespace pimo_capture_platform_linux::window_work
