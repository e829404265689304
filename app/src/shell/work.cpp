/*
 * Throttles a repeated question to one per interval, measured on an injectable clock.
 */
#include "app/src/shell/work.hpp"

namespace pimo_capture_lib::shell::work {

namespace {
constexpr std::chrono::milliseconds kAskEvery{100};
}

WorkCurrency::WorkCurrency(std::uint64_t request, std::function<bool(std::uint64_t)> ask, Clock now)
    : request_(request), ask_(std::move(ask)), now_(std::move(now)) {}

bool WorkCurrency::is_current() {
    auto now = now_();
    if (asked_ && now - *asked_ < kAskEvery)
        return true;
    // Taken before asking, so the interval counts from the question's start.
    asked_ = now;
    return ask_(request_);
}

}  // namespace pimo_capture_lib::shell::work
