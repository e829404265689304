#include "platform-linux/native/src/audio/AudioCapture.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>

#include "platform-linux/native/src/audio/AudioDevices.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {
namespace {

// Buffers of about 20 ms keep the writer's timeline fed without waking the loop too often.
constexpr std::uint32_t kFragmentUs = 20'000;
// How far the samples' own count may stray from the reads' estimates before it is moved.
constexpr std::int64_t kResyncUs = 100'000;

// Interleaved float to the writer's planar frame.
FramePtr planarFrame(const float* samples, int count, int channels) {
    FramePtr frame = allocateFrame();
    if (!frame)
        return {};
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kCaptureSampleRate;
    frame->nb_samples = count;
    av_channel_layout_default(&frame->ch_layout, channels);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    for (int channel = 0; channel < channels; ++channel) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
        for (int i = 0; i < count; ++i)
            plane[i] = samples[i * channels + channel];
    }
    return frame;
}

std::string contextError(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

}  // namespace

std::expected<AudioCaptureSource, std::string> systemAudioSource(int channels) {
    auto devices = readAudioDevices();
    if (!devices)
        return std::unexpected(std::move(devices.error()));
    if (!devices->defaultSinkMonitor)
        return std::unexpected(kNoSystemAudio);
    return AudioCaptureSource{*devices->defaultSinkMonitor, channels == 1 ? 1 : 2};
}

std::expected<std::unique_ptr<AudioCapture>, std::string> AudioCapture::start(
    const AudioCaptureSource& source, AudioBufferConsumer consume, AudioCaptureFailure failed) {
    auto client = PulseClient::connect();
    if (!client)
        return std::unexpected(std::move(client.error()));
    std::unique_ptr<AudioCapture> capture(new AudioCapture());
    capture->client_ = std::move(*client);
    capture->channels_ = source.channels == 1 ? 1 : 2;
    capture->consume_ = std::move(consume);
    capture->failed_ = std::move(failed);

    PulseClient::Lock lock(*capture->client_);
    pa_context* context = capture->client_->context();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kCaptureSampleRate,
                              static_cast<std::uint8_t>(capture->channels_)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    capture->stream_ = pa_stream_new(context, "Recording", &spec, &map);
    if (capture->stream_ == nullptr)
        return std::unexpected(contextError(context));
    pa_stream_set_state_callback(capture->stream_, onState, capture.get());
    pa_stream_set_read_callback(capture->stream_, onRead, capture.get());
    pa_context_set_state_callback(context, onContextState, capture.get());

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));
    // DONT_MOVE: a source that goes away ends the stream instead of moving it elsewhere.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(capture->stream_, source.name.c_str(), &attributes, flags) < 0)
        return std::unexpected(contextError(context));
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(capture->stream_);
        if (state == PA_STREAM_READY) {
            capture->started_ = true;
            break;
        }
        if (!PA_STREAM_IS_GOOD(state))
            return std::unexpected(contextError(context));
        pa_threaded_mainloop_wait(capture->client_->loop());
    }
    return capture;
}

AudioCapture::~AudioCapture() {
    stop();
    if (client_ && stream_ != nullptr) {
        {
            PulseClient::Lock lock(*client_);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_context_set_state_callback(client_->context(), nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        stream_ = nullptr;
    }
}

void AudioCapture::awaitSoundUntil(std::int64_t untilUs, std::int64_t graceUs) {
    if (!client_)
        return;
    PulseClient::Lock lock(*client_);
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool passed = false;
    } deadline{client_->loop()};
    auto dueUs = [&] {
        return static_cast<pa_usec_t>(std::max<std::int64_t>(untilUs + graceUs + readLagUs_, 0));
    };
    // The loop's own timer wakes the wait at the deadline; buffers wake it as they come.
    pa_usec_t due = dueUs();
    pa_time_event* timer = pa_context_rttime_new(
        client_->context(), due,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto& reached = *static_cast<Deadline*>(data);
            reached.passed = true;
            pa_threaded_mainloop_signal(reached.loop, 0);
        },
        &deadline);
    if (timer == nullptr)
        return;
    waiting_ = true;
    while (!deadline.passed && !stopped_ && !reported_ &&
           !(anchored_ && anchorUs_ + sinceAnchor_ * 1'000'000 / kCaptureSampleRate >= untilUs)) {
        pa_threaded_mainloop_wait(client_->loop());
        // The first buffer tells how late this source's samples come.
        if (dueUs() != due && !deadline.passed)
            pa_context_rttime_restart(client_->context(), timer, due = dueUs());
    }
    waiting_ = false;
    pa_threaded_mainloop_get_api(client_->loop())->time_free(timer);
}

void AudioCapture::stop() {
    if (!client_)
        return;
    PulseClient::Lock lock(*client_);
    stopped_ = true;
}

void AudioCapture::onState(pa_stream* stream, void* self) {
    auto& capture = *static_cast<AudioCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        capture.fail(contextError(pa_stream_get_context(stream)));
    pa_threaded_mainloop_signal(capture.client_->loop(), 0);
}

void AudioCapture::onContextState(pa_context* context, void* self) {
    auto& capture = *static_cast<AudioCapture*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        capture.fail(contextError(context));
    pa_threaded_mainloop_signal(capture.client_->loop(), 0);
}

void AudioCapture::onRead(pa_stream*, std::size_t, void* self) {
    static_cast<AudioCapture*>(self)->read();
}

void AudioCapture::fail(const std::string& reason) {
    // Before `start` has answered, the failure is its answer instead.
    if (!started_ || stopped_ || reported_)
        return;
    reported_ = true;
    if (failed_)
        failed_(reason);
}

void AudioCapture::read() {
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    for (;;) {
        // The age of the oldest unread sample, taken before it is read.
        const std::int64_t readUs = hostTimeUs();
        pa_usec_t latency = 0;
        int negative = 0;
        const bool timed = pa_stream_get_latency(stream_, &latency, &negative) == 0;
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        const int count = static_cast<int>(bytes / frameBytes);
        if (data != nullptr && count > 0 && !stopped_ && consume_) {
            // Without timing yet, the buffer is taken to end at the read (the bound below).
            const std::int64_t ageUs = timed ? (negative != 0 ? -static_cast<std::int64_t>(latency)
                                                              : static_cast<std::int64_t>(latency))
                                             : 0;
            // Samples cannot end after the read (a source that renders ahead of time).
            const std::int64_t durationUs = std::int64_t{count} * 1'000'000 / kCaptureSampleRate;
            const std::int64_t latestUs = readUs - durationUs;
            const std::int64_t estimatedUs = std::min(readUs - ageUs, latestUs);
            // The samples follow each other: their times come from the count since an anchor.
            // A read's own estimate is never early but often late (the reading thread waited),
            // so the count moves back at once to an estimate well before it. It moves forward
            // only when the reads themselves fell behind the count, by the least slip they kept
            // over a whole second (samples were lost, or the source's clock runs slow). The
            // latency the server reports is no reason: a monitor's falls by hundreds of
            // milliseconds once its output takes our shorter latency, while its samples go on
            // without a gap.
            std::int64_t capturedUs = anchorUs_ + sinceAnchor_ * 1'000'000 / kCaptureSampleRate;
            const std::int64_t leadUs = estimatedUs - capturedUs;
            if (!anchored_ || capturedUs > latestUs || leadUs < -kResyncUs) {
                anchored_ = true;
                anchorUs_ = estimatedUs;
                sinceAnchor_ = 0;
                capturedUs = estimatedUs;
                readLagUs_ = latestUs - estimatedUs;
                leastSlipUs_.reset();
                windowSamples_ = 0;
            } else {
                const std::int64_t slipUs = latestUs - capturedUs - readLagUs_;
                leastSlipUs_ = std::min(leastSlipUs_.value_or(slipUs), slipUs);
                windowSamples_ += count;
                if (windowSamples_ >= kCaptureSampleRate) {
                    if (*leastSlipUs_ > kResyncUs) {
                        anchorUs_ += *leastSlipUs_;
                        capturedUs += *leastSlipUs_;
                    }
                    leastSlipUs_.reset();
                    windowSamples_ = 0;
                }
            }
            sinceAnchor_ += count;
            if (FramePtr pcm = planarFrame(static_cast<const float*>(data), count, channels_))
                consume_(AudioSample{capturedUs, std::move(pcm)});
        }
        // A hole (no data) still takes its time: the samples after it come later by as much, and
        // the writer's timeline fills it with silence.
        if (data == nullptr && anchored_)
            sinceAnchor_ += count;
        pa_stream_drop(stream_);
        if (waiting_)
            pa_threaded_mainloop_signal(client_->loop(), 0);
    }
}

}  // namespace pimo_capture_native
