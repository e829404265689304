/*
 * Makes a still picture from a movie file. It opens the file and the best video stream, seeks to
 * the key frame before the wanted time, and decodes forward to the frame shown then. That frame is
 * stretched to square pixels and shrunk in a single scaling step, and the result is turned upright
 * last. The size calculation and the rotation work on plain values and can be used by themselves.
 * A stop request is noticed between packets while decoding.
 */
#include "platform-linux/native/src/media/MoviePoster.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform-linux/native/src/media/PictureMemory.hpp"

namespace pimo_capture_native {

namespace {

std::string ffmpegText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg's closing functions take the address of a pointer and set it to null. Here that is the
// deleter's own parameter, so the owner's pointer is not touched.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// Clockwise quarter turns that make the stream's pictures upright.
int uprightQuarterTurns(const AVStream* stream) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (matrix == nullptr)
        return 0;
    // FFmpeg reports the rotation counterclockwise, so the sign is flipped to get clockwise
    // degrees. A matrix that cannot be read as a rotation gives NaN, which counts as no turn.
    double degrees = -av_display_rotation_get(matrix);
    if (std::isnan(degrees))
        return 0;
    auto turns = static_cast<int>(std::lround(degrees / 90.0)) % 4;
    // The remainder keeps the sign of the turns, so 4 is added to bring it into 0 to 3: a
    // counterclockwise 90° gives -1, which becomes 3 clockwise turns.
    return (turns + 4) % 4;
}

// Decodes forward from where the input stands and keeps the last frame at or before `target`
// (the first frame when all come later).
std::expected<Frame, std::string> frameAt(AVFormatContext* input, int index,
                                          AVCodecContext* decoder, std::int64_t target,
                                          const std::stop_token& stop) {
    // With a target of 100 and frames at 0, 40, 80 and 120, each of the first three replaces the
    // one before; 120 is later, so 80 is returned.
    Frame chosen;
    Frame frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    bool draining = false;
    // One round feeds at most one packet and then takes every frame the decoder has ready, so
    // `stop` is looked at once per packet.
    while (!stop.stop_requested()) {
        if (!draining) {
            int read = av_read_frame(input, packet.get());
            if (read < 0) {
                // A read error is treated like the end of the file. The null packet makes the
                // decoder hand out the frames it still holds back for reordering.
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                bool ours = packet->stream_index == index;
                int sent = ours ? avcodec_send_packet(decoder, packet.get()) : 0;
                // The decoder keeps its own reference to the data, so the packet can be released
                // before the result is checked, which covers the error path too.
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return std::unexpected(ffmpegText(sent));
                if (!ours)
                    continue;
            }
        }
        while (true) {
            int received = avcodec_receive_frame(decoder, frame.get());
            if (received == AVERROR(EAGAIN))
                break;
            // Reached after draining, when no frame came later than the target: the last one kept
            // is the answer. If nothing was decoded at all, the file counts as having no video.
            if (received == AVERROR_EOF)
                return chosen ? std::expected<Frame, std::string>(std::move(chosen))
                              : std::unexpected(kNoVideo);
            if (received < 0)
                return std::unexpected(ffmpegText(received));
            auto when = frame->best_effort_timestamp;
            // A frame without a timestamp is not taken as later, so it replaces the chosen one and
            // decoding goes on.
            bool later = when != AV_NOPTS_VALUE && when > target;
            if (later && chosen)
                return chosen;
            // The clone refers to the same picture data, which stays alive when `frame` is
            // released for the next call.
            chosen.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            // The very first frame already lies after the target, so nothing better can follow.
            if (later)
                return chosen;
        }
    }
    return std::unexpected("Reading the file timed out");
}

}  // namespace

std::pair<int, int> fittedSize(int width, int height, std::int64_t maxPixels) {
    int longer = std::max(width, height);
    // 3840 × 2160 with a bound of 1280 gives a scale of 1/3 and so 1280 × 720. For 4000 × 1 with a
    // bound of 100 the height would round to 0, hence the minimum of 1.
    if (maxPixels < 1 || longer <= maxPixels)
        return {width, height};
    double scale = static_cast<double>(maxPixels) / longer;
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

Picture rotatedClockwise(const Picture& picture, int quarterTurns) {
    if (quarterTurns == 0)
        return picture;
    int w = picture.width;
    int h = picture.height;
    Picture turned;
    // An odd number of turns swaps the sides; the pixel count, and so the buffer size, stays the
    // same.
    bool swaps = quarterTurns % 2 == 1;
    turned.width = swaps ? h : w;
    turned.height = swaps ? w : h;
    turned.rgba.resize(picture.rgba.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = x;
            int ty = y;
            // For a 3 × 2 picture turned once, the top left pixel (0, 0) goes to (1, 0), the top
            // right of the 2 × 3 result. The last branch takes whatever is not 1 or 2, so
            // `quarterTurns` must already be within 0 to 3.
            if (quarterTurns == 1) {
                tx = h - 1 - y;
                ty = x;
            } else if (quarterTurns == 2) {
                tx = w - 1 - x;
                ty = h - 1 - y;
            } else {
                tx = y;
                ty = w - 1 - x;
            }
            std::copy_n(&picture.rgba[(static_cast<std::size_t>(y) * w + x) * 4], 4,
                        &turned.rgba[(static_cast<std::size_t>(ty) * turned.width + tx) * 4]);
        }
    }
    return turned;
}

std::expected<Picture, std::string> moviePoster(const std::filesystem::path& path,
                                                std::int64_t maxPixels, std::stop_token stop) {
    AVFormatContext* opened = nullptr;
    if (int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); code < 0)
        return std::unexpected(ffmpegText(code));
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (int code = avformat_find_stream_info(input.get(), nullptr); code < 0)
        return std::unexpected(ffmpegText(code));
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index == AVERROR_STREAM_NOT_FOUND)
        return std::unexpected(kNoVideo);
    if (index < 0)
        return std::unexpected(ffmpegText(index));
    AVStream* stream = input->streams[index];

    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (int code = avcodec_parameters_to_context(decoder.get(), stream->codecpar); code < 0)
        return std::unexpected(ffmpegText(code));
    if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
        return std::unexpected(ffmpegText(code));

    // The container's duration is already in microseconds. The stream's own is the fallback and
    // needs converting; with neither, the poster time is worked out from 0.
    std::int64_t durationUs = input->duration != AV_NOPTS_VALUE ? input->duration : 0;
    if (durationUs <= 0 && stream->duration != AV_NOPTS_VALUE)
        durationUs = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1'000'000});
    std::int64_t target =
        av_rescale_q(posterTimeUs(durationUs), AVRational{1, 1'000'000}, stream->time_base);
    // Timestamps count from the stream's start, not from zero. One second in a 1/90000 base is
    // 90000 ticks; with a start time of 3000 the target is 93000.
    if (stream->start_time != AV_NOPTS_VALUE)
        target += stream->start_time;
    // Without an index to seek by, the frames are read from the start.
    av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

    auto frame = frameAt(input.get(), index, decoder.get(), target, stop);
    if (!frame)
        return std::unexpected(frame.error());

    int width = (*frame)->width;
    int height = (*frame)->height;
    AVRational aspect = (*frame)->sample_aspect_ratio;
    // Pixels that are not square are evened out in the width: 720 wide at 16:15 becomes 768. An
    // aspect with a zero is unknown and changes nothing.
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
        width = static_cast<int>(std::lround(width * av_q2d(aspect)));
    // The bound can be applied before the rotation because a quarter turn just swaps the sides, so
    // the longer one keeps its length.
    auto [scaledWidth, scaledHeight] = fittedSize(width, height, maxPixels);
    std::unique_ptr<SwsContext, ScalerFreer> scaler(sws_getContext(
        (*frame)->width, (*frame)->height, static_cast<AVPixelFormat>((*frame)->format),
        scaledWidth, scaledHeight, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::unexpected(ffmpegText(AVERROR(EINVAL)));
    Picture picture;
    picture.width = scaledWidth;
    picture.height = scaledHeight;
    picture.rgba.resize(static_cast<std::size_t>(scaledWidth) * scaledHeight * 4);
    if (!scalePicture(scaler.get(), **frame, AV_PIX_FMT_RGBA, scaledWidth, scaledHeight,
                      picture.rgba.data(), scaledWidth * 4, false))
        return std::unexpected(ffmpegText(AVERROR(EINVAL)));
    return rotatedClockwise(picture, uprightQuarterTurns(stream));
}

}  // namespace pimo_capture_native
