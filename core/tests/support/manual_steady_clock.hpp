// A monotonic clock that tests move by hand, for services that measure durations.
#pragma once

#include <atomic>
#include <chrono>

#include "core/src/recording.hpp"

namespace pimo_capture_core::test_support {

class ManualSteadyClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;

    time_point now() const { return now_.load(); }
    void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }
    // What a service takes as its clock; the clock must outlive the service.
    recording::SteadyNow source() const {
        return [this] { return now(); };
    }

  private:
    std::atomic<time_point> now_{time_point{} + std::chrono::hours(1)};
};

}  // namespace pimo_capture_core::test_support
