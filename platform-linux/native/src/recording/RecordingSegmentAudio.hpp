// The sound of a recording: the audio choice resolved once at start (the default output's monitor
// and the microphone's source, which later checks look for by name), and per segment the record
// streams that feed the segment's writer. A stream that ends on its own fails the segment's output
// with the text the user is shown.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform-linux/native/src/audio/AudioCapture.hpp"
#include "platform-linux/native/src/recording/RecordingAudioOptions.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingOutput.hpp"
#include "platform-linux/native/src/recording/RecordingWriter.hpp"

namespace pimo_capture_native {

inline constexpr const char* kSystemAudioStopped =
    "System audio stopped. Original recording "
    "segments are preserved";

struct RecordingAudioPlan {
    std::optional<AudioCaptureSource> systemAudio;
    std::optional<std::string> microphone;  // the source, resolved at start

    int systemAudioChannels() const { return systemAudio ? systemAudio->channels : 0; }
};

// Resolves the choice: the monitor of the default output now, and the default microphone now or
// the one named; fails with the text the user is shown.
std::expected<RecordingAudioPlan, RecordingError> configureRecordingAudio(
    const NativeRecordingAudio& audio);

// With a microphone: it is still connected (at start, before each segment, at each health check).
std::expected<void, RecordingError> validateRecordingMicrophone(const RecordingAudioPlan& plan);

class SegmentAudio final {
  public:
    // Starts the plan's streams into `writer` and returns once they deliver the sound of the
    // moment it was called (a silent source may deliver nothing: then a second or so later);
    // nothing to start answers an empty capture.
    static std::expected<std::unique_ptr<SegmentAudio>, RecordingError> start(
        const RecordingAudioPlan& plan, std::shared_ptr<RecordingWriter> writer,
        std::shared_ptr<RecordingDelegate> delegate);

    // Lets the sound captured before `endUs` (host clock) reach the writer, waiting for it a
    // moment; no buffer reaches the writer once this returns.
    void stop(std::int64_t endUs);

  private:
    SegmentAudio() = default;
    void awaitSoundUntil(std::int64_t untilUs, std::int64_t graceUs);

    std::unique_ptr<AudioCapture> systemAudio_;
    std::unique_ptr<AudioCapture> microphone_;
};

}  // namespace pimo_capture_native
