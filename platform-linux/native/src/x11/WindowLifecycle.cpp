// The window-lifecycle report's quit half. X11 has no application delegate that a quit request
// passes through: the requests are SIGTERM, SIGINT and the session manager's end-of-session
// query. Each reaches the handler as code 2 on the main thread, and none ends the process here:
// the shell decides when to quit.
#include <gtk/gtk.h>

#include <glib-unix.h>

#include <atomic>
#include <csignal>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/AppObservers.hpp"
#include "platform-linux/native/src/x11/WorkWindows.hpp"

namespace {

constexpr std::uint32_t kQuitRequested = 2;

std::atomic<vq_window_lifecycle_callback> handler{nullptr};

void report_quit(const char* source) {
    pimo_capture_native::log::logger(pimo_capture_native::log::target("lifecycle"))
        .info("quit requested by {}", source);
    if (auto callback = handler.load(std::memory_order_acquire))
        callback(kQuitRequested, 0);
}

gboolean on_signal(gpointer name) {
    report_quit(static_cast<const char*>(name));
    return G_SOURCE_CONTINUE;  // a second signal is a second request; the gate runs one quit
}

void on_query_end(GtkApplication*, gpointer) {
    report_quit("the end of the session");
}

// Main thread, once per process.
void install_sources() {
    g_unix_signal_add(SIGTERM, &on_signal, const_cast<char*>("SIGTERM"));
    g_unix_signal_add(SIGINT, &on_signal, const_cast<char*>("SIGINT"));
    // The session manager asks the application, which the framework registers with it, before
    // the session ends.
    if (GApplication* application = g_application_get_default();
        application && GTK_IS_APPLICATION(application))
        g_signal_connect(application, "query-end", G_CALLBACK(&on_query_end), nullptr);
}

}  // namespace

extern "C" void vq_set_window_lifecycle_handler(vq_window_lifecycle_callback callback) {
    pimo_capture_native::requireMainThread();
    pimo_capture_native::AppObservers::install();
    // The work-window controller follows the windows from start-up on, before any capture.
    pimo_capture_native::WindowPresentation::shared();
    pimo_capture_native::Focus::setHandler(callback);
    static const bool installed = (install_sources(), true);
    (void)installed;
    handler.store(callback, std::memory_order_release);
}
