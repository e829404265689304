// GTK on a display of the test's own (and a session bus, for what talks D-Bus), started once
// per test process.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace pimo_framework::testing {

// Starts Xvfb and a session bus and initialises GTK on them; false when GTK cannot start.
bool start_gtk();

// Runs the default main context until `done` answers true; false when `limit` passed first.
bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace pimo_framework::testing
