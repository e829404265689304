#include "framework/tests/support/gtk_display.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/tests/support/services.hpp"

namespace pimo_framework::testing {

// Never destroyed: GTK keeps using both until the process ends, and the services end with the
// process on their own. Only the bus's folder is removed at exit: its socket is not needed by a
// connection already made.
XServer* gtk_display_server = nullptr;
SessionBus* gtk_session_bus = nullptr;

bool start_gtk() {
    static bool started = [] {
        gtk_display_server = new XServer();
        gtk_session_bus = new SessionBus();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(gtk_session_bus->folder(), ignored);
        });
        // No accessibility bus and no settings service: nothing outside the test's own.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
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

// Full allocation stacks, so that leaks kept by the system's libraries for the life of the
// process can be told from ours by the library they come from.
extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// The exported tray menu at times lets go of an item without releasing the accelerator closure
// GTK made for it; a few bytes per rebuilt menu, outside our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:gtk_widget_add_accelerator\n";
}
