// What the fuzz targets of the launch path share: a broken promise ends the run, and the log
// lines the code writes for every refused input stay out of the fuzzer's way.
#pragma once

#include <cstdlib>

#include "core/src/log.hpp"

namespace pimo_launch_fuzz {

inline void check(bool holds) {
    if (!holds)
        std::abort();
}

[[maybe_unused]] inline const bool kQuiet = [] {
    pimo_capture_core::log::set_stdout(false);
    return true;
}();

}  // namespace pimo_launch_fuzz
