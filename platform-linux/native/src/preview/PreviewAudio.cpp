/*
 * Plays a composition's sound through PulseAudio in step with the player's clock. `open` builds
 * one reader per audio track that has segments, connects a float stream and starts a writer
 * thread, which then does all the reading and writing. On each pass the thread asks the clock
 * where playback stands, works out which sample should be heard when newly queued data plays, and
 * writes silence, skips or mixes to match. `clockChanged` must follow a jump such as a seek, so
 * that sound already queued is dropped. The small mutex guards only the two wake flags, while the
 * stream is used under the PulseAudio loop's lock.
 */
#include "platform-linux/native/src/preview/PreviewAudio.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-linux/native/src/audio/PulseClient.hpp"
#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {

namespace {

constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
constexpr std::int64_t kBufferUs = 100'000;
// 40 ms, or 1920 samples: smaller differences from the clock are left alone, because correcting
// each one would put gaps or skips into the sound.
constexpr std::int64_t kDriftSamples = kSampleRate * 40 / 1000;
// The longest the writer sleeps between looks at the clock and the stream.
constexpr auto kPoll = std::chrono::milliseconds(10);

// Rounds to the nearest sample: 10,000 us gives 480.
std::int64_t samplesOfUs(double us) {
    return static_cast<std::int64_t>(std::llround(us * kSampleRate / 1e6));
}

}  // namespace

struct PreviewAudio::State {
    // Held by reference, so the composition must outlive this object.
    const MovieComposition& composition;
    // Called on the writer thread with neither lock held.
    ClockSource clock;
    std::unique_ptr<PulseClient> client;
    pa_stream* stream = nullptr;
    std::int64_t endSample = 0;

    // Used on the writing thread only.
    std::vector<CompositionAudioReader> readers;
    std::int64_t position = 0;  // the composition sample written next
    bool positioned = false;

    std::mutex mutex;  // guards `stopping` and `changed`
    std::condition_variable wake;
    bool stopping = false;
    bool changed = false;
    std::thread writer;

    State(const MovieComposition& compositionIn, ClockSource clockIn)
        : composition(compositionIn), clock(std::move(clockIn)) {}

    // Under the loop's lock: `count` frames of sound from `position` on, silence past the end.
    std::vector<float> mix(int count) {
        std::vector<float> sum(static_cast<std::size_t>(count) * kChannels, 0.0F);
        for (auto& reader : readers) {
            auto samples = reader.read(position, count);
            // A reader that fails adds nothing to this block, and the other tracks still sound.
            if (!samples)
                continue;
            const std::size_t n = std::min(sum.size(), samples->size());
            for (std::size_t i = 0; i < n; ++i)
                sum[i] += (*samples)[i];
        }
        return sum;
    }

    void write(const std::vector<float>& samples) {
        // With no free callback PulseAudio copies the data, so the caller's buffer may be a
        // temporary.
        if (!samples.empty())
            pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE);
    }

    // Under the loop's lock: fills what the stream can take so that each sample plays when the
    // clock reaches it.
    void feed(const PreviewPlayerClock& now) {
        const std::size_t writable = pa_stream_writable_size(stream);
        // PulseAudio's error value; unchecked, it would be taken for a huge amount of room.
        if (writable == static_cast<std::size_t>(-1))
            return;
        int frames = static_cast<int>(writable / (sizeof(float) * kChannels));
        if (frames <= 0)
            return;
        pa_usec_t latencyUs = 0;
        int negative = 0;
        // Latency can't be read until the first timing data arrives; until then the queue counts
        // as empty.
        if (pa_stream_get_latency(stream, &latencyUs, &negative) != 0 || negative != 0)
            latencyUs = 0;
        // The next sample written plays once what is queued before it has played.
        const std::int64_t playsAtUs = hostTimeUs() + static_cast<std::int64_t>(latencyUs);
        std::int64_t lead = 0;  // silence before a start scheduled later than that
        // Example at rate 1: output at 2 s with new data playing 50 ms after `hostUs` gives 96,000
        // + 2,400 = 98,400.
        std::int64_t expected = samplesOfUs(now.output.seconds() * 1e6);
        if (playsAtUs < now.hostUs)
            lead = samplesOfUs(static_cast<double>(now.hostUs - playsAtUs));
        else
            expected += samplesOfUs(static_cast<double>(playsAtUs - now.hostUs) * now.rate);
        if (!positioned) {
            // After a start or jump the position is taken exactly from the clock, without the
            // drift allowance.
            position = expected;
            positioned = true;
        } else if (lead == 0 && position - expected > kDriftSamples) {
            lead = position - expected;  // ahead of the clock: wait in silence
        } else if (lead == 0 && expected - position > kDriftSamples) {
            position = expected;  // behind: skip what is late
        }
        // A lead longer than the room fills this pass with silence and leaves `position` alone;
        // the next pass works out the rest from the new latency.
        const int silent = static_cast<int>(std::min<std::int64_t>(lead, frames));
        write(std::vector<float>(static_cast<std::size_t>(silent) * kChannels, 0.0F));
        frames -= silent;
        // Past the end the difference is negative and clamps to 0, so nothing more is written.
        const int sound =
            static_cast<int>(std::clamp<std::int64_t>(endSample - position, 0, frames));
        if (sound > 0) {
            write(mix(sound));
            position += sound;
        }
    }

    void run() {
        while (true) {
            bool jumped = false;
            {
                std::unique_lock lock(mutex);
                // The timeout keeps the stream topped up even when nobody signals; a stop or clock
                // change ends the wait early.
                wake.wait_for(lock, kPoll, [this] { return stopping || changed; });
                if (stopping)
                    return;
                // Clearing the flag under the mutex means a change arriving after this point is
                // kept for the next pass.
                jumped = std::exchange(changed, false);
            }
            const PreviewPlayerClock now = clock();
            PulseClient::Lock lock(*client);
            // A failed stream ends the thread for good; the destructor can still join it.
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                return;
            if (jumped) {
                // Drops queued sound from the old place, which would otherwise be heard for up to
                // the buffer's length after the jump.
                if (pa_operation* flushed = pa_stream_flush(stream, nullptr, nullptr))
                    pa_operation_unref(flushed);
                positioned = false;
            }
            if (now.rate > 0)
                feed(now);
        }
    }
};

// Returns null when there is no audio to play, or when the connection or the stream fails.
std::unique_ptr<PreviewAudio> PreviewAudio::open(const MovieComposition& composition,
                                                 ClockSource clock) {
    auto state = std::make_unique<State>(composition, std::move(clock));
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::audio && !track.segments.empty())
            state->readers.emplace_back(composition, track.trackID, kSampleRate, kChannels);
    }
    if (state->readers.empty())
        return nullptr;
    state->endSample = samplesOfUs(composition.duration().seconds() * 1e6);
    auto client = PulseClient::connect();
    if (!client)
        return nullptr;
    state->client = std::move(*client);

    // Declared after `state`, so on an early return the lock is released before the client it
    // belongs to is destroyed.
    PulseClient::Lock lock(*state->client);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kSampleRate, kChannels};
    state->stream = pa_stream_new(state->client->context(), "Preview", &spec, nullptr);
    if (state->stream == nullptr)
        return nullptr;
    pa_stream_set_state_callback(
        state->stream,
        [](pa_stream*, void* loop) {
            // Wakes the wait loop below, which would otherwise sleep through the stream's state
            // changes.
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        state->client->loop());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // 100 ms of stereo float at 48 kHz is 38,400 bytes; the fields set to -1 leave the choice to
    // the server.
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUs, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // The timing flags keep latency data arriving and estimate it between updates, which `feed`
    // relies on.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    bool ready = pa_stream_connect_playback(state->stream, nullptr, &attributes, flags, nullptr,
                                            nullptr) == 0;
    while (ready) {
        const pa_stream_state_t streamState = pa_stream_get_state(state->stream);
        if (streamState == PA_STREAM_READY)
            break;
        ready = PA_STREAM_IS_GOOD(streamState);
        // The wait releases the loop's lock while sleeping, so the loop thread can move the
        // connection forward.
        if (ready)
            pa_threaded_mainloop_wait(state->client->loop());
    }
    if (!ready) {
        pa_stream_set_state_callback(state->stream, nullptr, nullptr);
        pa_stream_unref(state->stream);
        state->stream = nullptr;
        return nullptr;
    }
    State* running = state.get();
    state->writer = std::thread([running] { running->run(); });
    return std::unique_ptr<PreviewAudio>(new PreviewAudio(std::move(state)));
}

PreviewAudio::PreviewAudio(std::unique_ptr<State> state) : state_(std::move(state)) {}

PreviewAudio::~PreviewAudio() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // Join before taking the loop's lock: the writer may need that lock to finish its pass, so
    // holding it here would deadlock. The stream is freed only once the writer is gone.
    state_->writer.join();
    PulseClient::Lock lock(*state_->client);
    pa_stream_set_state_callback(state_->stream, nullptr, nullptr);
    pa_stream_disconnect(state_->stream);
    pa_stream_unref(state_->stream);
}

// Only sets a flag, so several calls before the writer wakes cause a single flush.
void PreviewAudio::clockChanged() {
    {
        std::lock_guard lock(state_->mutex);
        state_->changed = true;
    }
    state_->wake.notify_all();
}

}  // namespace pimo_capture_native
