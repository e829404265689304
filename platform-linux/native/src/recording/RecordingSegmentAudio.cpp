#include "platform-linux/native/src/recording/RecordingSegmentAudio.hpp"

#include "platform-linux/native/src/audio/AudioDevices.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {
namespace {

// A monitor hands over nothing for a while after it connects, up to its output's latency (2 s at
// most): what the output had mixed ahead of time is not repeated. The picture starts once the
// sound flows, so the movie has sound from its first frame; a source that stays silent delays the
// start by at most this.
constexpr std::int64_t kSoundStartGraceUs = 2'500'000;
// The last buffers of a segment are on their way when it ends (20 ms each, later on a busy
// machine).
constexpr std::int64_t kSoundEndGraceUs = 300'000;

std::expected<std::unique_ptr<AudioCapture>, RecordingError> startCapture(
    const AudioCaptureSource& source, RecordingOutputType type,
    std::shared_ptr<RecordingWriter> writer, std::shared_ptr<RecordingDelegate> delegate,
    std::string failure) {
    auto capture = AudioCapture::start(
        source,
        [writer, type](AudioSample sample) { writer->deliverAudio(type, std::move(sample)); },
        [delegate, failure = std::move(failure)](const std::string&) { delegate->fail(failure); });
    if (!capture)
        return std::unexpected(RecordingError(std::move(capture.error())));
    return std::move(*capture);
}

}  // namespace

std::expected<RecordingAudioPlan, RecordingError> configureRecordingAudio(
    const NativeRecordingAudio& audio) {
    RecordingAudioPlan plan;
    if (audio.systemAudio != "off") {
        auto source = systemAudioSource(audio.systemAudio == "mono" ? 1 : 2);
        if (!source)
            return std::unexpected(RecordingError(std::move(source.error())));
        plan.systemAudio = std::move(*source);
    }
    if (audio.microphone.kind != "off") {
        std::optional<std::string> id;
        if (audio.microphone.kind != "default") {
            if (!audio.microphone.id)
                return std::unexpected(RecordingError(kNoMicrophone));
            id = audio.microphone.id;
        }
        auto microphone = resolveMicrophone(id);
        if (!microphone)
            return std::unexpected(RecordingError(std::move(microphone.error())));
        plan.microphone = std::move(*microphone);
    }
    if (auto valid = validateRecordingMicrophone(plan); !valid)
        return std::unexpected(std::move(valid.error()));
    return plan;
}

std::expected<void, RecordingError> validateRecordingMicrophone(const RecordingAudioPlan& plan) {
    if (!plan.microphone)
        return {};
    if (auto valid = validateMicrophone(*plan.microphone); !valid)
        return std::unexpected(RecordingError(std::move(valid.error())));
    return {};
}

std::expected<std::unique_ptr<SegmentAudio>, RecordingError> SegmentAudio::start(
    const RecordingAudioPlan& plan, std::shared_ptr<RecordingWriter> writer,
    std::shared_ptr<RecordingDelegate> delegate) {
    std::unique_ptr<SegmentAudio> audio(new SegmentAudio());
    if (plan.systemAudio) {
        auto capture = startCapture(*plan.systemAudio, RecordingOutputType::audio, writer, delegate,
                                    kSystemAudioStopped);
        if (!capture)
            return std::unexpected(std::move(capture.error()));
        audio->systemAudio_ = std::move(*capture);
    }
    if (plan.microphone) {
        auto capture = startCapture({*plan.microphone, 1}, RecordingOutputType::microphone, writer,
                                    delegate, kMicrophoneDisconnected);
        if (!capture)
            return std::unexpected(std::move(capture.error()));
        audio->microphone_ = std::move(*capture);
    }
    audio->awaitSoundUntil(hostTimeUs(), kSoundStartGraceUs);
    return audio;
}

void SegmentAudio::stop(std::int64_t endUs) {
    awaitSoundUntil(endUs, kSoundEndGraceUs);
    if (systemAudio_)
        systemAudio_->stop();
    if (microphone_)
        microphone_->stop();
}

void SegmentAudio::awaitSoundUntil(std::int64_t untilUs, std::int64_t graceUs) {
    // Deadlines on the host clock: the two waits overlap.
    for (auto* capture : {systemAudio_.get(), microphone_.get()})
        if (capture)
            capture->awaitSoundUntil(untilUs, graceUs);
}

}  // namespace pimo_capture_native
