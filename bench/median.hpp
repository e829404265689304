// The benchmarks' timer: the median of several runs, so one run disturbed by the machine does
// not decide the figure; rounds that interleave ours and the reference, so a load spike or a
// warm cache favours neither; and the load average printed beside the figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pimo_bench {

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The median, fastest and slowest of a set of times in milliseconds.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> times_ms) {
    if (times_ms.empty())
        return {};
    std::sort(times_ms.begin(), times_ms.end());
    return {times_ms[times_ms.size() / 2], times_ms.front(), times_ms.back()};
}

// Milliseconds of the median run of `run`; `prepare` runs untimed before each one.
inline double median_ms(int runs, const std::function<void()>& prepare,
                        const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(elapsed_ms(start));
    }
    return spread_of(std::move(times)).median;
}

inline double median_ms(int runs, const std::function<void()>& run) {
    return median_ms(runs, {}, run);
}

// One side of a comparison: `prepare` runs untimed before each timed `run`.
struct Contender {
    std::function<void()> prepare;
    std::function<void()> run;
};

// Runs every contender once per round, the order turned by one each round (AB, BA, AB, ... for
// two), so that neither always runs first on a cold cache or last on a warm one. One spread per
// contender, in the order given.
inline std::vector<Spread> interleaved_ms(int rounds, const std::vector<Contender>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            const std::size_t which = (turn + std::size_t(round)) % contenders.size();
            const auto& contender = contenders[which];
            if (contender.prepare)
                contender.prepare();
            const auto start = std::chrono::steady_clock::now();
            contender.run();
            times[which].push_back(elapsed_ms(start));
        }
    }
    std::vector<Spread> spreads;
    for (auto& each : times)
        spreads.push_back(spread_of(std::move(each)));
    return spreads;
}

// How busy the machine was while the figures above were taken.
// The 1, 5 and 15 minute load averages as text: a shared machine's figures are read against it.
inline std::string load_average_text() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

inline void print_load_average() {
    std::printf("  load average: %s (1, 5, 15 min) on %u cores\n", load_average_text().c_str(),
                std::thread::hardware_concurrency());
}

}  // namespace pimo_bench
