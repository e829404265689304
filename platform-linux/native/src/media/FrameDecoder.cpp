/*
 * Wraps one libavcodec decoding context: `open` configures it, packets go in through `send`, and
 * frames come out through `receive`. Callers take frames until a null one before sending the next
 * packet, because a decoder with full output takes no input. After a null packet has started the
 * drain, `flush` is needed before the decoder accepts packets again.
 */
#include "platform-linux/native/src/media/FrameDecoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace pimo_capture_native {

namespace {

RecordingError decodeError(int code) {
    return RecordingError("Cannot decode the movie: " + avErrorText(code));
}

}  // namespace

std::expected<std::unique_ptr<FrameDecoder>, RecordingError> FrameDecoder::open(
    const AVCodecParameters& parameters, int threads) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr)
        return std::unexpected(RecordingError("No decoder for the movie's codec"));
    // Owned from here on, so each failure below frees the context through the destructor.
    std::unique_ptr<FrameDecoder> decoder(new FrameDecoder());
    decoder->context_ = avcodec_alloc_context3(codec);
    if (decoder->context_ == nullptr)
        return std::unexpected(decodeError(AVERROR(ENOMEM)));
    if (const int code = avcodec_parameters_to_context(decoder->context_, &parameters); code < 0)
        return std::unexpected(decodeError(code));
    decoder->context_->thread_count = threads;
    // Threading must be chosen before `avcodec_open2`. Frame threading delays output by up to a
    // frame per extra thread, so the first packets may yield no frame.
    decoder->context_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (const int code = avcodec_open2(decoder->context_, codec, nullptr); code < 0)
        return std::unexpected(decodeError(code));
    return decoder;
}

FrameDecoder::~FrameDecoder() {
    avcodec_free_context(&context_);
}

std::expected<void, RecordingError> FrameDecoder::send(const AVPacket* packet) {
    const int code = avcodec_send_packet(context_, packet);
    // A drained decoder refuses more; the caller then only receives.
    if (code < 0 && code != AVERROR_EOF && code != AVERROR(EAGAIN))
        return std::unexpected(decodeError(code));
    return {};
}

std::expected<FramePtr, RecordingError> FrameDecoder::receive() {
    FramePtr frame = allocateFrame();
    if (!frame)
        return std::unexpected(decodeError(AVERROR(ENOMEM)));
    const int code = avcodec_receive_frame(context_, frame.get());
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
        return FramePtr();
    if (code < 0)
        return std::unexpected(decodeError(code));
    return frame;
}

void FrameDecoder::flush() {
    avcodec_flush_buffers(context_);
}

}  // namespace pimo_capture_native
