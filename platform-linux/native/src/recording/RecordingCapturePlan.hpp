// What a native recording is asked for (a monitor, a region of one, or a window) and what every
// segment of it then captures, and how, as the X server lays the screens out when it starts.
//
// Threads: any thread; `recordingCapturePlan` opens an X connection of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform-linux/native/src/recording/RecordingAudioOptions.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingFrameStream.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/recording/RecordingSegmentAudio.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

inline constexpr const char* kDisplayGone = "The selected display is no longer available";
inline constexpr const char* kRegionOutside = "Recording region is outside the display";

struct NativeRecordingRequest {
    std::uint32_t id = 0;
    std::uint32_t kind = 1;  // 0 region, 2 window, anything else a whole display
    std::uint32_t display = 0;
    std::uint32_t window = 0;
    PointRect rect;  // a region, in points from the display's top-left corner
    RecordingQuality quality = RecordingQuality::balanced;
    std::uint32_t keystrokes = 0;  // 0 off, 1 shortcuts, 2 all
    std::filesystem::path destination;
    NativeRecordingAudio audio;
    std::optional<std::string> camera;
};

// What every segment of a recording captures, and how.
struct RecordingCapturePlan {
    RecordingCaptureSource source;
    RecordingStreamConfiguration configuration;
    RecordingAudioPlan audio;
};

// The source and the stream's size for the request, from the X server as it is now; the audio
// plan is left empty. A window that is gone or our own, a display that is gone and a region
// outside its display are refused.
std::expected<RecordingCapturePlan, RecordingError> recordingCapturePlan(
    const NativeRecordingRequest& request);

}  // namespace pimo_capture_native
