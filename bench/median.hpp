// The benchmarks' timer: the median of several runs, so one run disturbed by the machine does
// not decide the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace pimo_bench {

// Milliseconds of the median run of `run`; `prepare` runs untimed before each one.
inline double median_ms(int runs, const std::function<void()>& prepare,
                        const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline double median_ms(int runs, const std::function<void()>& run) {
    return median_ms(runs, {}, run);
}

}  // namespace pimo_bench
