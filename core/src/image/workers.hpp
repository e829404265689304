// Runs one piece of CPU-bound work on several cores at once without oversubscribing them: helper
// threads come from one process-wide budget, so encodes started together from a pool share the
// cores instead of each starting one thread per core.
#pragma once

#include <functional>

namespace pimo_capture_core::image::workers {

// The number of cores the budget is sized for (at least 1).
unsigned core_count();

// Runs `work` on the calling thread and, at the same time, on as many as `wanted - 1` helper
// threads as the budget has spare; returns once every run has returned, with the number of runs.
// Each run is expected to pull its share of the work from a queue the caller shares with it.
unsigned run(unsigned wanted, const std::function<void()>& work);

}  // namespace pimo_capture_core::image::workers
