// A wall clock that tests set and advance by hand.
#pragma once

#include <atomic>

#include "core/src/time.hpp"

namespace pimo_capture_core::test_support {

class ManualClock final : public time::Clock {
  public:
    explicit ManualClock(time::SysTime now = {}) : now_(now) {}
    time::SysTime now() const override { return now_.load(); }
    void set(time::SysTime now) { now_.store(now); }
    void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

  private:
    std::atomic<time::SysTime> now_;
};

}  // namespace pimo_capture_core::test_support
