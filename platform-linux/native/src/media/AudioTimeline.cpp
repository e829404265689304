/*
 * Keeps a track continuous by padding or trimming each chunk before it enters the fifo, then
 * cutting frames from the front. `next_` advances with each write and `framed_` with each frame
 * taken, so until finish() their difference is what the fifo holds. finish() empties the fifo and
 * must be the last call.
 */
#include "platform-linux/native/src/media/AudioTimeline.hpp"

#include <algorithm>

#include "platform-linux/native/src/media/MediaEncoder.hpp"

namespace pimo_capture_native {

namespace {

const std::vector<float>& silentPlane() {
    static const std::vector<float> silence(kAacFrameSamples, 0.0f);
    return silence;
}

std::string outOfMemory() {
    return avErrorText(AVERROR(ENOMEM));
}

}  // namespace

// Room for four frames to begin with; av_audio_fifo_write enlarges the fifo when needed. A failed
// allocation shows up as an error from add() or finish().
AudioTimeline::AudioTimeline(int channels, int sampleRate)
    : channels_(channels),
      sampleRate_(sampleRate),
      fifo_(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, kAacFrameSamples * 4)) {}

bool AudioTimeline::accepts(const AVFrame& pcm) const {
    return pcm.format == AV_SAMPLE_FMT_FLTP && pcm.ch_layout.nb_channels == channels_ &&
           pcm.sample_rate == sampleRate_ && pcm.nb_samples >= 0 &&
           (pcm.nb_samples == 0 || pcm.extended_data != nullptr);
}

std::expected<std::vector<FramePtr>, std::string> AudioTimeline::add(const AVFrame& pcm,
                                                                     std::int64_t position) {
    std::vector<FramePtr> frames;
    if (!fifo_)
        return std::unexpected(outOfMemory());
    // Nothing lies before the track's start.
    std::int64_t skipped = std::clamp<std::int64_t>(-position, 0, pcm.nb_samples);
    // A chunk of 1,024 at position -300 loses 300 samples and continues at 0 with 724.
    position += skipped;
    // Smaller deviations are ignored and the chunk simply follows on. With `next_` at 10,240, a
    // chunk at 10,900 is appended directly, while one at 12,000 gets 1,760 samples of silence
    // first.
    if (position - next_ > kAacFrameSamples) {
        if (auto filled = writeSilence(position - next_); !filled)
            return std::unexpected(filled.error());
    } else if (next_ - position > kAacFrameSamples) {
        // Capped at what the chunk has left, so one that lies wholly in the overlap gives a count
        // of 0 rather than a negative one.
        skipped += std::min<std::int64_t>(next_ - position, pcm.nb_samples - skipped);
    }
    int count = pcm.nb_samples - static_cast<int>(skipped);
    if (count > 0) {
        std::vector<const float*> planes;
        for (int channel = 0; channel < channels_; ++channel)
            planes.push_back(reinterpret_cast<const float*>(pcm.extended_data[channel]) + skipped);
        if (auto written = write(planes, count); !written)
            return std::unexpected(written.error());
    }
    // Only whole frames leave here; the rest waits for the next chunk or for finish().
    if (auto taken = takeFrames(kAacFrameSamples, av_audio_fifo_size(fifo_.get()), frames); !taken)
        return std::unexpected(taken.error());
    return frames;
}

std::expected<std::vector<FramePtr>, std::string> AudioTimeline::finish(std::int64_t endPosition) {
    std::vector<FramePtr> frames;
    if (!fifo_)
        return std::unexpected(outOfMemory());
    if (endPosition > next_) {
        if (auto filled = writeSilence(endPosition - next_); !filled)
            return std::unexpected(filled.error());
    }
    // Samples past the end are the newest in the fifo; frames already taken stay as they are.
    int queued = av_audio_fifo_size(fifo_.get());
    // With `next_` at 5,000 and 904 samples queued, an end at 4,900 drops 100 and frames 804; an
    // end at 4,000 drops all 904.
    int past = static_cast<int>(std::clamp<std::int64_t>(next_ - endPosition, 0, queued));
    // A minimum of 1 lets the last, shorter frame out.
    if (auto taken = takeFrames(1, queued - past, frames); !taken)
        return std::unexpected(taken.error());
    // Discards the samples past the end that were held back above.
    av_audio_fifo_reset(fifo_.get());
    return frames;
}

std::expected<void, std::string> AudioTimeline::write(const std::vector<const float*>& planes,
                                                      int count) {
    // The fifo's interface takes mutable plane pointers but only reads them.
    std::vector<void*> data;
    for (const float* plane : planes)
        data.push_back(const_cast<float*>(plane));
    int written = av_audio_fifo_write(fifo_.get(), data.data(), count);
    // A short write counts as a failure, so `next_` moves only when the whole chunk is in.
    if (written < count)
        return std::unexpected(written < 0 ? avErrorText(written) : outOfMemory());
    next_ += count;
    return {};
}

std::expected<void, std::string> AudioTimeline::writeSilence(std::int64_t count) {
    // Every channel can point at the same silent plane because it is only read. That plane is one
    // frame long, hence the chunks: 2,500 samples go in as 1,024, 1,024 and 452.
    std::vector<const float*> planes(static_cast<std::size_t>(channels_), silentPlane().data());
    while (count > 0) {
        int chunk = static_cast<int>(std::min<std::int64_t>(count, kAacFrameSamples));
        if (auto written = write(planes, chunk); !written)
            return written;
        count -= chunk;
    }
    return {};
}

std::expected<void, std::string> AudioTimeline::takeFrames(int atLeast, int available,
                                                           std::vector<FramePtr>& frames) {
    while (available > 0 && available >= atLeast) {
        int count = std::min(available, kAacFrameSamples);
        FramePtr frame = allocateFrame();
        if (!frame)
            return std::unexpected(outOfMemory());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = sampleRate_;
        av_channel_layout_default(&frame->ch_layout, channels_);
        frame->nb_samples = count;
        // av_frame_get_buffer sizes the planes from the format, layout and sample count, so these
        // must be set first.
        int allocated = av_frame_get_buffer(frame.get(), 0);
        if (allocated < 0)
            return std::unexpected(avErrorText(allocated));
        int read =
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count);
        if (read < count)
            return std::unexpected(read < 0 ? avErrorText(read) : outOfMemory());
        // Timestamps count samples from 0 and run on without gaps, since silence was queued like
        // any other sound.
        frame->pts = framed_;
        framed_ += count;
        available -= count;
        frames.push_back(std::move(frame));
    }
    return {};
}

}  // namespace pimo_capture_native
