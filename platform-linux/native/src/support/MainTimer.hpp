// A GLib timeout on the main context that calls back while it is held; dropping it cancels it
// (also from inside its own tick). Main thread only: made, ticked and dropped there.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace pimo_capture_native {

class MainTimer {
  public:
    // `tick` answers whether the timer goes on.
    MainTimer(guint intervalMs, std::function<bool()> tick);
    ~MainTimer();
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

  private:
    std::shared_ptr<std::function<bool()>> tick_;
    GSource* source_;
};

}  // namespace pimo_capture_native
