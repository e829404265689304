// Blocking work the shell lends to the work of other families: waiting for the answer of a
// main-thread step, and asking (at most every 100 ms) whether a work-window request is still the
// current one. Each runs on the blocking
// thread of the work that borrows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>

#include "app/src/ipc/error.hpp"

namespace pimo_capture_lib::shell::work {

// The answer a main-thread step sends; a step dropped without answering fails with `internal`
// "receiving on a closed channel".
template <typename T>
std::expected<T, ipc::IpcError> receive(std::future<T>& answer) {
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(ipc::IpcError::internal("receiving on a closed channel"));
    }
}

// Whether a work-window request is still current: true without asking when the last question
// was less than 100 ms ago, else the native side's answer (`ask`: the platform's
// `window_work::work_current`). One per borrowing work; not shared.
class WorkCurrency {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    WorkCurrency(std::uint64_t request, std::function<bool(std::uint64_t)> ask,
                 Clock now = &std::chrono::steady_clock::now);

    bool is_current();

  private:
    std::uint64_t request_;
    std::function<bool(std::uint64_t)> ask_;
    Clock now_;
    std::optional<std::chrono::steady_clock::time_point> asked_;
};

}  // namespace pimo_capture_lib::shell::work
