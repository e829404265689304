// The pointer, clicks and keys of one recording segment, as the session sees them: the segment's
// input capture, which lives on the main thread, driven from the session's own thread (never the
// main thread, which must be free to run the capture).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingFramePlacement.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

// The fields of the recording request the input capture reads.
struct SegmentInputRequest {
    std::uint32_t kind = 1;
    std::uint32_t display = 0;
    std::uint32_t window = 0;
    PointRect rect;
    std::uint32_t keystrokes = 0;  // 0 off, 1 shortcuts, 2 all
};

// What the input capture of a closed segment leaves for the manifest.
struct FinishedSegmentInputs {
    std::vector<RecordedEventChunk> chunks;
    std::optional<std::string> warning;
    std::map<std::string, RecordedCursorAsset> cursors;
};

class RecordingInputCapture;

class SegmentInputs final {
  public:
    // Starts capturing segment `segment` of the package `directory` from `epochUs` (host clock).
    static std::expected<std::unique_ptr<SegmentInputs>, RecordingError> start(
        const SegmentInputRequest& request, VideoSize frame, std::int64_t epochUs,
        const std::filesystem::path& directory, std::int64_t segment,
        std::shared_ptr<RecordingFramePlacement> placement);

    ~SegmentInputs();
    SegmentInputs(const SegmentInputs&) = delete;
    SegmentInputs& operator=(const SegmentInputs&) = delete;

    // Keystrokes of this segment are being recorded.
    bool keyboardCaptured() const { return keyboardCaptured_; }
    // Ends the capture at `endUs` (host clock) and answers what it wrote, once the segment's
    // event store has written its last chunk.
    FinishedSegmentInputs finish(std::int64_t endUs);

  private:
    explicit SegmentInputs(std::unique_ptr<RecordingInputCapture> capture);

    std::unique_ptr<RecordingInputCapture> capture_;  // used on the main thread only
    bool keyboardCaptured_ = false;
};

}  // namespace pimo_capture_native
