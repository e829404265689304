#include "platform-linux/native/src/x11/WindowLifecycle.hpp"

#include <gtk/gtk.h>

#include <glib-unix.h>

#include <atomic>
#include <csignal>

#include "platform-linux/native/src/support/NativeLog.hpp"

namespace {

constexpr std::uint32_t kQuitRequested = 2;

std::atomic<pimo_capture_native::WindowLifecycle::Handler> handler{nullptr};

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

void pimo_capture_native::WindowLifecycle::setQuitHandler(Handler callback) {
    static const bool installed = (install_sources(), true);
    (void)installed;
    handler.store(callback, std::memory_order_release);
}
