// Blocking work the shell lends to the work of other families: waiting for the answer of a
// main-thread step, the callback that announces each change of a video export, and asking (at most
// every 100 ms) whether a work-window request is still the current one. Each runs on the blocking
// thread of the work that borrows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>

#include "app/src/ipc/error.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell_work {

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

// The export change callback given to the video-edit service's export run for the `video-export`
// route: every snapshot the run publishes goes to `announce` (the video editor's announcement of
// `video-export-changed`) with the application, on the export's thread.
using ExportAnnouncer =
    std::function<void(pimo_framework::application::Application&,
                       const pimo_capture_core::video_edit::VideoExportSnapshot&)>;
pimo_capture_core::video_edit::ExportListener export_change_callback(
    pimo_framework::application::Application& app, ExportAnnouncer announce);

// Whether a work-window request is still current: true without asking when the last question
// was less than 100 ms ago, else the native side's answer (`ask`: the platform's
// `window::work_current`). One per borrowing work; not shared.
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

}  // namespace pimo_capture_lib::shell_work
