// The screen frames of one recording segment, from the X server: a 30 Hz tick on absolute
// monotonic deadlines. At each tick XDamage tells whether the recorded area (or window) changed
// since the last frame: if not, an idle sample; if so, an XShm grab of the area or of the
// window's XComposite pixmap, converted to NV12 and delivered as complete with the tick's host
// time and where it lies on screen. A tick that runs late goes on with the last tick due and skips
// those before it; when nothing changed meanwhile, they are delivered as idle samples too. A
// lost connection or a closed window stops the stream and fails the segment's output.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform-linux/native/src/recording/RecordingOutput.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/recording/RecordingWriter.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

// What a recording captures: an area of the root window (a display or a region), in root pixels,
// or a top-level window by its id.
struct RecordingCaptureSource {
    enum class Kind { area, window };
    Kind kind = Kind::area;
    PixelRect area;
    unsigned long window = 0;
};

// How every segment's stream of one recording is set up.
struct RecordingStreamConfiguration {
    VideoSize size;      // the frames' pixel size
    int scale = 1;       // pixels per point of the desktop
    int frameRate = 30;  // ticks a second
    // Frames delivered and still held downstream, at most: the writer keeps the last one, and a
    // software encoder on a busy machine now and then takes a few frames' time for one, which
    // the rest cover.
    int queueDepth = 8;
};

// The configuration for an area of `widthPt` × `heightPt` points at `scale` (the size from the
// quality's `dimensions`).
RecordingStreamConfiguration recordingConfiguration(double widthPt, double heightPt, int scale,
                                                    RecordingQuality quality);

inline constexpr const char* kWindowGone = "The selected window is no longer available";

class RecordingFrameStream final {
  public:
    using Sink = std::function<void(ScreenSample)>;

    // Starts ticking at once; `sink` receives every sample on the stream's thread. Fails when
    // the server lacks what the source needs, or the window is gone.
    static std::expected<std::unique_ptr<RecordingFrameStream>, std::string> start(
        const RecordingCaptureSource& source, const RecordingStreamConfiguration& configuration,
        std::shared_ptr<RecordingDelegate> delegate, Sink sink);

    // Stops and waits for the stream's thread.
    ~RecordingFrameStream();
    RecordingFrameStream(const RecordingFrameStream&) = delete;
    RecordingFrameStream& operator=(const RecordingFrameStream&) = delete;

    // Ends the ticks; returns once no sample is delivered any more.
    void stop();

    // Changes that found every frame still held downstream, or could not be grabbed.
    std::int64_t framesDropped() const { return dropped_.load(); }

  private:
    struct Capture;
    explicit RecordingFrameStream(std::unique_ptr<Capture> capture);
    void run();

    std::unique_ptr<Capture> capture_;  // used on the stream's thread only, once started
    std::atomic<bool> stopping_ = false;
    std::atomic<std::int64_t> dropped_ = 0;
    std::thread thread_;
};

}  // namespace pimo_capture_native
