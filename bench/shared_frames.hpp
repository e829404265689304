// The benchmarks' screenshot: every display frozen on a worker thread, as the program's capture
// worker does, each frame shared the way the overlays hold it.
#pragma once

#include <future>
#include <memory>
#include <vector>

#include "core/src/ports/capture.hpp"
#include "platform-linux/src/capture.hpp"

namespace pimo_bench {

using SharedFrames = std::vector<std::shared_ptr<const pimo_capture_core::ports::DisplayFrame>>;

// Empty when the capture fails.
inline SharedFrames capture_on_worker() {
    return std::async(
               std::launch::async,
               [] {
                   auto taken = pimo_capture_platform_linux::capture::capture_all_displays(false);
                   SharedFrames shared;
                   if (taken)
                       for (auto& frame : *taken)
                           shared.push_back(
                               std::make_shared<const pimo_capture_core::ports::DisplayFrame>(
                                   std::move(frame)));
                   return shared;
               })
        .get();
}

}  // namespace pimo_bench
