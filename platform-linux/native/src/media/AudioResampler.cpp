/*
 * Feeds decoded frames through one libswresample context and appends the result to the caller's
 * vector. convert() has configure() build or keep the context, then run() does the conversion;
 * drain() uses run() without input to flush the tail. The context and the four input fields belong
 * together: they describe the format it was built for.
 */
#include "platform-linux/native/src/media/AudioResampler.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace pimo_capture_native {

namespace {

RecordingError resampleError() {
    return RecordingError("The movie's sound cannot be converted");
}

}  // namespace

AudioResampler::~AudioResampler() {
    swr_free(&context_);
}

std::expected<void, RecordingError> AudioResampler::configure(const AVFrame& frame) {
    // The mask is meaningful only in the native channel order, so other orders are recorded as 0.
    const std::uint64_t layout =
        frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0;
    // The context carries samples over from one frame to the next, so it is kept while the format
    // stays the same.
    if (context_ != nullptr && frame.sample_rate == inputRate_ && frame.format == inputFormat_ &&
        layout == inputLayout_ && frame.ch_layout.nb_channels == inputChannels_)
        return {};
    swr_free(&context_);
    AVChannelLayout output;
    av_channel_layout_default(&output, channels_);
    // Zeroed because av_channel_layout_copy first releases whatever its target holds.
    AVChannelLayout input{};
    int made = av_channel_layout_copy(&input, &frame.ch_layout);
    if (made >= 0)
        made = swr_alloc_set_opts2(&context_, &output, AV_SAMPLE_FMT_FLT, sampleRate_, &input,
                                   static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                   nullptr);
    av_channel_layout_uninit(&output);
    av_channel_layout_uninit(&input);
    if (made < 0 || context_ == nullptr || swr_init(context_) < 0) {
        // Leaves the pointer null, so the next frame tries again and drain() has nothing to flush.
        swr_free(&context_);
        return std::unexpected(resampleError());
    }
    inputRate_ = frame.sample_rate;
    inputFormat_ = frame.format;
    inputLayout_ = layout;
    inputChannels_ = frame.ch_layout.nb_channels;
    return {};
}

std::expected<void, RecordingError> AudioResampler::run(const std::uint8_t* const* input,
                                                        int samples, std::vector<float>& out) {
    // An upper bound that includes samples held from earlier calls. `out` grows by that much and
    // is then cut to what was written: with room for 1,100 stereo samples and 1,024 written, 2,048
    // floats remain.
    const int room = swr_get_out_samples(context_, samples);
    if (room < 0)
        return std::unexpected(resampleError());
    const std::size_t before = out.size();
    out.resize(before + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
    std::uint8_t* output[] = {reinterpret_cast<std::uint8_t*>(out.data() + before)};
    const int written =
        swr_convert(context_, output, room, const_cast<const std::uint8_t**>(input), samples);
    if (written < 0) {
        // A failure gives `out` back at its old length.
        out.resize(before);
        return std::unexpected(resampleError());
    }
    out.resize(before + static_cast<std::size_t>(written) * static_cast<std::size_t>(channels_));
    return {};
}

std::expected<void, RecordingError> AudioResampler::convert(const AVFrame& frame, int skip,
                                                            std::vector<float>& out) {
    if (skip >= frame.nb_samples)
        return {};
    if (auto configured = configure(frame); !configured)
        return configured;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Planar sound has one pointer per channel, interleaved sound a single one whose step spans
    // all channels. Skipping 100 samples of stereo moves 400 bytes in each plane of planar float,
    // and 400 bytes in the one plane of interleaved 16-bit. `skip` must not be negative.
    const int planes = av_sample_fmt_is_planar(format) ? frame.ch_layout.nb_channels : 1;
    const int step = av_get_bytes_per_sample(format) *
                     (av_sample_fmt_is_planar(format) ? 1 : frame.ch_layout.nb_channels);
    std::vector<const std::uint8_t*> input(static_cast<std::size_t>(planes));
    for (int p = 0; p < planes; ++p)
        input[static_cast<std::size_t>(p)] = frame.extended_data[p] + std::ptrdiff_t{skip} * step;
    return run(input.data(), frame.nb_samples - skip, out);
}

std::expected<void, RecordingError> AudioResampler::drain(std::vector<float>& out) {
    if (context_ == nullptr)
        return {};
    // Null input tells swr_convert to flush what it has delayed.
    return run(nullptr, 0, out);
}

}  // namespace pimo_capture_native
