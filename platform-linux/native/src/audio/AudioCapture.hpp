// One record stream of a recording: what the computer plays (the default output's monitor,
// resolved at start) or a microphone, at 48 kHz in planar float. Each buffer goes to the consumer
// with the host-clock instant its first sample was captured; a source that vanishes or a server
// that goes away fails the capture once.
//
// A monitor carries every application's sound, ours included: nothing excludes our own, which is
// silent while recording.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform-linux/native/src/audio/PulseClient.hpp"
#include "platform-linux/native/src/recording/RecordingWriter.hpp"

namespace pimo_capture_native {

inline constexpr int kCaptureSampleRate = 48'000;

struct AudioCaptureSource {
    std::string name;  // the PulseAudio source
    int channels = 1;  // 1 or 2; the server mixes the source to these
};

// The monitor of the default output, in `channels`; fails with kNoSystemAudio when there is no
// output, or with kSoundServerUnavailable.
std::expected<AudioCaptureSource, std::string> systemAudioSource(int channels);

// Run on the capture's own thread, never after `stop` has returned.
using AudioBufferConsumer = std::function<void(AudioSample)>;
using AudioCaptureFailure = std::function<void(const std::string&)>;

class AudioCapture final {
  public:
    // Starts recording `source`; `failed` gets the server's reason when the stream ends on its
    // own (the caller shows its own text).
    static std::expected<std::unique_ptr<AudioCapture>, std::string> start(
        const AudioCaptureSource& source, AudioBufferConsumer consume, AudioCaptureFailure failed);

    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Waits until the sound captured up to `untilUs` (host clock) has been handed over, the
    // capture failed or was stopped, or `graceUs` has passed since that sound should have come
    // (`untilUs` plus the delay with which this source's samples reach us).
    void awaitSoundUntil(std::int64_t untilUs, std::int64_t graceUs);

    // No buffer is handed over and no failure reported once this returns.
    void stop();

    int channels() const { return channels_; }

  private:
    AudioCapture() = default;
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onContextState(pa_context* context, void* self);
    void read();
    void fail(const std::string& reason);

    std::unique_ptr<PulseClient> client_;
    pa_stream* stream_ = nullptr;
    int channels_ = 1;
    AudioBufferConsumer consume_;
    AudioCaptureFailure failed_;
    // Under the loop's lock.
    bool started_ = false;
    bool stopped_ = false;
    bool reported_ = false;
    // The host time of the sample counted from, and the samples handed over since.
    bool anchored_ = false;
    bool waiting_ = false;  // someone waits in `awaitSoundUntil`: each buffer signals the loop
    std::int64_t anchorUs_ = 0;
    std::int64_t sinceAnchor_ = 0;
    // How long after its capture, by the anchoring estimate, a sample was read.
    std::int64_t readLagUs_ = 0;
    // The least delay of the reads beyond that lag in the current second of samples.
    std::optional<std::int64_t> leastSlipUs_;
    std::int64_t windowSamples_ = 0;
};

}  // namespace pimo_capture_native
