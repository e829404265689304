// The host clock of the recording engine: CLOCK_MONOTONIC in whole microseconds. Every time a
// recording handles (frames, sound, input events, segment ends) is read from it.
#pragma once

#include <time.h>

#include <cstdint>

namespace pimo_capture_native {

inline std::int64_t hostTimeUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

}  // namespace pimo_capture_native
