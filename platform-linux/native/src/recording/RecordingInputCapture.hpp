// The input of one recorded segment: the pointer and its cursor image sampled 30 times a second,
// the mouse buttons and (when asked for) the keystrokes, collected in two-second chunks with their
// history and handed to the segment's event store; cursor images become PNG assets of the package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/recording/KeystrokeMode.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingFramePlacement.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

// The fields of the recording request the capture reads.
struct RecordingInputRequest {
    // 0 region, 1 display, 2 window; any other value is a whole display.
    std::uint32_t kind = 1;
    // The monitor id (`Monitor::id`) of the recorded display (region and display kinds).
    std::uint32_t display = 0;
    // The X window recorded (window kind): a top-level client window.
    std::uint32_t window = 0;
    // Region kind: the recorded area in points, relative to the display's top-left corner.
    PointRect rect{};
    KeystrokeMode keystrokes = KeystrokeMode::off;
};

// What a finished capture leaves for the segment and the manifest.
struct RecordingInputResult {
    std::vector<RecordedEventChunk> chunks;
    // The first warning of the segment, for the manifest's warnings.
    std::optional<std::string> warning;
    bool operator==(const RecordingInputResult&) const = default;
};

class RecordingInputState;

// Lives on the main thread (the GLib default context): made, sampled, fed and finished there.
class RecordingInputCapture {
  public:
    // Starts the capture of segment `segment` of the package at `directory`: creates the
    // segment's input folder and the cursor folder (their errors end it before anything runs),
    // takes the first sample, and starts sampling, the click monitor and, when the mode is not
    // off and XInput2 2.2 is there, the keystroke tap. `pixelsWidth` × `pixelsHeight` is the
    // recorded frame; `epoch` the segment's start on the host clock (`hostTimeUs`).
    static std::expected<std::unique_ptr<RecordingInputCapture>, RecordingError> start(
        const RecordingInputRequest& request, double pixelsWidth, double pixelsHeight,
        MediaTime epoch, const std::filesystem::path& directory, std::int64_t segment,
        std::shared_ptr<RecordingFramePlacement> placement);

    ~RecordingInputCapture();
    RecordingInputCapture(const RecordingInputCapture&) = delete;
    RecordingInputCapture& operator=(const RecordingInputCapture&) = delete;

    // Stops every source, writes the last chunk, ending at `end` (host clock; at least 1 µs after
    // the epoch), and calls `done` on the main thread once the store has written every chunk.
    // A later call writes nothing and gets the same result. Dropping the capture before `done`
    // ran still lets the store finish its writes; `done` is then not called.
    void finish(MediaTime end, std::move_only_function<void(RecordingInputResult)> done);

    // Keystrokes of this segment are being recorded (fixed at start).
    bool keyboardCaptured() const;
    // The cursor assets written in this segment; complete once `finish` has been called.
    const std::map<std::string, RecordedCursorAsset>& cursors() const;

  private:
    explicit RecordingInputCapture(std::shared_ptr<RecordingInputState> state);
    std::shared_ptr<RecordingInputState> state_;
};

}  // namespace pimo_capture_native
