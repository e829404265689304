/*
 * Paints frames through the caller's colour function and encodes them as MPEG-4 video in an MP4
 * file. Each RGB picture is converted to YUV 4:2:0 and sent to the encoder, and the packets that
 * are ready go to the muxer at once. Encoder settings and rotation must be in place before the
 * header is written, and the encoder must be flushed before the trailer.
 */
#include "platform-linux/native/tests/test_movies.hpp"

#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace pimo_capture_native::testing {

namespace {

void check(int code, const char* what) {
    if (code < 0)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(code));
}

// Writes out what the encoder has ready. The loop ends when it wants more input or, after
// flushing, when nothing is left.
void drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream, AVPacket* packet) {
    while (avcodec_receive_packet(encoder, packet) == 0) {
        // The muxer may choose its own time base when it writes the header. If it took 1/10240,
        // timestamp 3 in tenths of a second would become 3072.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(output, packet), "writing a packet");
    }
}

}  // namespace

void writeMovie(const std::filesystem::path& path, const MovieSpec& spec) {
    AVFormatContext* output = nullptr;
    check(avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()), "the muxer");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = spec.width;
    encoder->height = spec.height;
    encoder->time_base = AVRational{1, spec.framesPerSecond};
    encoder->framerate = AVRational{spec.framesPerSecond, 1};
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One key frame for the whole movie: a reader must decode forward from it.
    encoder->gop_size = 1000;
    // Without B-frames, packets leave the encoder in display order.
    encoder->max_b_frames = 0;
    // A low, narrow quantiser range keeps the decoded colours close to the painted ones.
    encoder->qmin = 2;
    encoder->qmax = 3;
    // MP4 stores the codec's headers once for the track, not in the packets, and the encoder has
    // to know this before it is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder, codec, nullptr), "the encoder");
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "the stream parameters");
    stream->time_base = encoder->time_base;
    if (spec.rotationDegrees != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(matrix, spec.rotationDegrees);
    }
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "opening the file");
    check(avformat_write_header(output, nullptr), "the header");

    SwsContext* converter =
        sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = spec.width;
    frame->height = spec.height;
    check(av_frame_get_buffer(frame, 0), "a frame");
    AVPacket* packet = av_packet_alloc();
    // With room after the last row for libswscale's reads.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(spec.width) * spec.height * 3 +
                                  AV_INPUT_BUFFER_PADDING_SIZE);
    for (int index = 0; index < spec.frames; ++index) {
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                auto colour = spec.colour(index, x, y);
                std::copy(colour.begin(), colour.end(),
                          &rgb[(static_cast<std::size_t>(y) * spec.width + x) * 3]);
            }
        // The encoder may still hold the previous picture's buffer; this gives the frame a fresh
        // one in that case, so painting cannot alter it.
        check(av_frame_make_writable(frame), "a writable frame");
        const std::uint8_t* planes[1] = {rgb.data()};
        int strides[1] = {spec.width * 3};
        sws_scale(converter, planes, strides, 0, spec.height, frame->data, frame->linesize);
        // Counted in units of the time base: at 10 frames per second, index 5 is shown at 0.5 s.
        frame->pts = index;
        check(avcodec_send_frame(encoder, frame), "encoding a frame");
        drain(encoder, output, stream, packet);
    }
    // A null frame marks the end of input and makes the encoder release the packets it still
    // holds.
    check(avcodec_send_frame(encoder, nullptr), "flushing the encoder");
    drain(encoder, output, stream, packet);
    check(av_write_trailer(output), "the trailer");

    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(converter);
    avcodec_free_context(&encoder);
    // The file is closed first because its handle is a field of the context freed next.
    avio_closep(&output->pb);
    avformat_free_context(output);
}

}  // namespace pimo_capture_native::testing
