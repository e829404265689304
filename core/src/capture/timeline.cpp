/*
 * Keeps at most one running timeline for the process and turns it into a single log line. `begin`
 * fills the slot, `mark` appends to it, and `finish` and `abandon` both empty it through `take`. A
 * `mark` or `finish` without a running timeline does nothing.
 */
#include "core/src/capture/timeline.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/log.hpp"

namespace pimo_capture_core::capture::timeline {
namespace {

using Clock = std::chrono::steady_clock;

struct Timeline {
    std::string_view label;
    Clock::time_point start;
    // Milliseconds since `start`, not since the previous step: marks at 5 ms and 12 ms are kept as
    // 5 and 12.
    std::vector<std::pair<std::string_view, double>> steps;
};

// A leaf lock: it may be taken under the capture service's lock, and nothing is taken under it.
std::mutex lock;
std::optional<Timeline> running;  // guarded by `lock`

// Moves the timeline out under the lock, so `finish` can format and log without holding it.
std::optional<Timeline> take() {
    std::lock_guard guard(lock);
    return std::exchange(running, std::nullopt);
}

}  // namespace

void begin(std::string_view label) {
    const auto start = Clock::now();
    std::lock_guard guard(lock);
    running = Timeline{label, start, {}};
}

void mark(std::string_view step) {
    std::lock_guard guard(lock);
    if (!running)
        return;
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - running->start;
    running->steps.emplace_back(step, elapsed.count());
}

void finish() {
    const auto timeline = take();
    if (!timeline)
        return;
    std::string steps;
    for (const auto& [name, ms] : timeline->steps) {
        if (!steps.empty())
            steps += " \u00b7 ";
        fmt::format_to(std::back_inserter(steps), "{} {:.1f}", name, ms);
    }
    log::info("pimo_capture_core::capture::timeline", "{} timeline (ms): {}", timeline->label,
              steps);
}

void abandon() {
    take();
}

}  // namespace pimo_capture_core::capture::timeline
