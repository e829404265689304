// The screen movie of one recording segment: NV12 frames and planar-float sound at their host
// times in, one fragmented MPEG-4 file out. The movie starts at the first complete frame, with the
// sound from that instant on; a frame the video encoder has no room for is dropped and counted,
// sound it has no room for fails the segment; finishing holds a still last picture to the end
// time. Encoding runs on a thread per track; every other piece of state lives on the writer's
// serial queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MediaEncoder.hpp"
#include "platform-linux/native/src/recording/RecordingFramePlacement.hpp"
#include "platform-linux/native/src/recording/RecordingOutput.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/support/SerialQueue.hpp"

namespace pimo_capture_native {

enum class RecordingOutputType { screen = 0, audio = 1, microphone = 2 };

// What the frame stream says of a screen sample; only a complete one carries a picture.
enum class RecordingFrameStatus {
    complete = 0,
    idle = 1,
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5
};

struct ScreenSample {
    RecordingFrameStatus status = RecordingFrameStatus::complete;
    std::int64_t hostTimeUs = 0;
    FramePtr frame;                          // NV12 at the writer's size, when complete
    std::optional<RecordingFrameInfo> info;  // where the frame lies on screen, when complete
};

struct AudioSample {
    std::int64_t hostTimeUs = 0;  // of the first sample
    FramePtr pcm;                 // planar float at 48 kHz, the track's channels
};

struct RecordingWriterConfiguration {
    std::filesystem::path path;  // must not exist yet
    int width = 0;
    int height = 0;
    RecordingQuality quality = RecordingQuality::balanced;
    int systemAudioChannels = 0;  // 0: no system-audio track
    bool capturesMicrophone = false;
};

// How the writer's encoders are set up; tests shrink the queues and hold an encoder busy.
struct RecordingWriterStages {
    // As many as the screen stream may have in flight besides the last one, kept by the writer.
    std::size_t videoQueueFrames = 7;
    // Sound waits for its encoder by time, not by buffers: a source may hand over seconds at once,
    // and an encoder held up by a busy machine catches up later.
    double audioQueueSeconds = 10;
    std::function<std::unique_ptr<MediaEncoder>(RecordingOutputType, std::unique_ptr<MediaEncoder>)>
        wrapEncoder;
};

// AAC at 48 kHz: 96 kbit/s for one channel, 128 kbit/s for more.
AudioEncoderSettings recordingAudioSettings(int channels);

// The outcome of a finish: the movie is complete, or the text the user is shown.
using RecordingFinish = std::expected<void, std::string>;

class RecordingWriter final {
  public:
    // Creates the file and its tracks (video, then system audio, then microphone, each when
    // configured) and writes the movie header. Fails with the text the user is shown.
    static std::expected<std::unique_ptr<RecordingWriter>, std::string> create(
        const RecordingWriterConfiguration& configuration,
        std::shared_ptr<RecordingDelegate> delegate, RecordingWriterStages stages = {});

    // Ends the encoders and the queue; an unfinished movie is left as written so far.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    SerialQueue& queue() { return *queue_; }
    // Shared with the segment's input capture.
    const std::shared_ptr<RecordingFramePlacement>& placement() const { return placement_; }

    // From any thread: queues the sample on the writer's queue.
    void deliverScreen(ScreenSample sample);
    void deliverAudio(RecordingOutputType type, AudioSample sample);

    // From any thread: samples taken at or after `endUs` are left out. A stop calls it at the
    // moment it takes, since the sources go on delivering until they have been stopped.
    void takeSamplesBefore(std::int64_t endUs);

    // The host time of the first frame written, or nothing before it. Waits for the queue.
    std::optional<std::int64_t> originUs();

    // Ends the movie at `endUs` (host clock); `done` runs on the writer's queue with the outcome.
    // Every call, also a concurrent or later one, gets the outcome of the one finish.
    void finishAsync(std::int64_t endUs,
                     std::move_only_function<void(const RecordingFinish&)> done);
    // The same, waiting for the outcome; never on the writer's queue.
    RecordingFinish finish(std::int64_t endUs);

    // The one warning a finish can leave; meaningful once it has ended.
    std::optional<std::string> finishWarning();

  private:
    struct State;
    explicit RecordingWriter(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;  // used on `queue_` only
    std::shared_ptr<RecordingFramePlacement> placement_;
    std::atomic<std::int64_t> samplesEndUs_{std::numeric_limits<std::int64_t>::max()};
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace pimo_capture_native
