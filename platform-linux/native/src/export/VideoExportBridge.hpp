// The bridge's blocking export: the request decoded and its overlay blocks copied on the calling
// thread, the pipeline on a thread of its own writing a hidden file beside the destination, the
// caller polled for progress every 100 ms, and the finished file moved into place without ever
// replacing what is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform-linux/native/src/export/VideoExport.hpp"

namespace pimo_capture_native {

// The state one export shares between the waiting call and the exporting thread.
class ExportState {
  public:
    // Keeps the fraction in [0, 1] and never lets it fall; not a number changes nothing.
    void update(double fraction);
    // Stores the outcome; answers whether the waiting call had given up.
    bool finish(std::expected<void, RecordingError> outcome);
    // Gives up when no outcome is there yet; answers whether it did.
    bool abandon();
    double fraction() const;
    std::optional<std::expected<void, RecordingError>> outcome() const;

  private:
    mutable std::mutex mutex_;  // guards the three fields below
    double fraction_ = 0;
    std::optional<std::expected<void, RecordingError>> outcome_;
    bool abandoned_ = false;
};

using ExportPipeline = std::function<std::expected<void, RecordingError>(
    const EditedVideoRequest&, const OverlayFrames&, const std::filesystem::path& to,
    const ExportProgress&, std::stop_token)>;

struct ExportWaits {
    std::chrono::milliseconds poll{100};
    // After the caller asked to stop, how long the pipeline may take before the call gives up.
    std::chrono::milliseconds abandonAfter{30'000};
};

enum class ExportResult : std::int32_t { done = 0, failed = 1, cancelled = 2 };

struct ExportReply {
    ExportResult result = ExportResult::failed;
    // The failure's text; empty otherwise.
    std::string error;
};

// ".pimo-capture-export-<UUID>.mp4" in the destination's folder.
std::filesystem::path exportTemporaryPath(const std::filesystem::path& destination);

// The whole call: `pixels` holds `count` blocks, one per overlay; `progress` runs on the calling
// thread and answers false to cancel.
ExportReply runVideoExport(std::string_view requestJson, const std::uint8_t* const* pixels,
                           std::intptr_t count, const std::function<bool(float)>& progress,
                           ExportPipeline pipeline = exportEditedVideo, ExportWaits waits = {});

// Moves `from` to `to` unless something, a link included, is there: then both stay as they were.
std::expected<void, std::string> moveWithoutReplacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace pimo_capture_native
