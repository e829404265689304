/*
 * Attaches a GLib timeout source to the default main context. The source holds only a weak pointer
 * to the tick, so the timer object alone keeps it alive.
 */
#include "platform-linux/native/src/support/MainTimer.hpp"

#include <utility>

namespace pimo_capture_native {

MainTimer::MainTimer(guint intervalMs, std::function<bool()> tick)
    : tick_(std::make_shared<std::function<bool()>>(std::move(tick))),
      source_(g_timeout_source_new(intervalMs)) {
    g_source_set_callback(
        source_,
        [](gpointer data) -> gboolean {
            // A copy: the tick may drop the timer that holds it.
            auto tick = static_cast<std::weak_ptr<std::function<bool()>>*>(data)->lock();
            return tick && (*tick)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new std::weak_ptr<std::function<bool()>>(tick_),
        [](gpointer data) { delete static_cast<std::weak_ptr<std::function<bool()>>*>(data); });
    g_source_attach(source_, nullptr);
}

MainTimer::~MainTimer() {
    // Destroying takes the source off its context; the unref then gives up the reference held
    // since creation.
    g_source_destroy(source_);
    g_source_unref(source_);
}

}  // namespace pimo_capture_native
