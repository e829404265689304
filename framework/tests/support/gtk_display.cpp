#include "framework/tests/support/gtk_display.hpp"

#include <cstdlib>
#include <thread>

#include "framework/tests/support/services.hpp"

namespace pimo_framework::testing {

// Never destroyed: GTK keeps using both until the process ends, and the services end with the
// process on their own.
XServer* gtk_display_server = nullptr;
SessionBus* gtk_session_bus = nullptr;

bool start_gtk() {
    static bool started = [] {
        gtk_display_server = new XServer();
        gtk_session_bus = new SessionBus();
        setenv("NO_AT_BRIDGE", "1", 1);
        return gtk_init_check(nullptr, nullptr);
    }();
    return started;
}

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace pimo_framework::testing
