/*
 * Builds libavcodec encoders and runs them behind one interface. Each open function fills a codec
 * context and passes it with its options to `openCodec`, which opens it and wraps it in a
 * `CodecEncoder`. An `encode` call sends one frame and collects the packets that are ready, so it
 * may answer none or several. A null frame drains what the codec still holds, and after that it
 * takes no more frames. Video key frames are requested by the time elapsed between frame
 * timestamps.
 */
#include "platform-linux/native/src/media/MediaEncoder.hpp"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <mutex>
#include <optional>
#include <utility>

namespace pimo_capture_native {

namespace {

struct CodecContextRelease {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextRelease>;

// Has no lock, though `encode` changes both the context and `lastKeyPts_`, so calls must not
// overlap.
class CodecEncoder final : public MediaEncoder {
  public:
    // `keyFrameInterval`, in the codec's time base: a key frame is asked for once that much time
    // has passed since the last one the codec made.
    CodecEncoder(CodecContextPtr context, std::optional<std::int64_t> keyFrameInterval)
        : context_(std::move(context)), keyFrameInterval_(keyFrameInterval) {}

    const AVCodecContext& codec() const override { return *context_; }

    std::expected<std::vector<PacketPtr>, std::string> encode(const AVFrame* frame) override {
        FramePtr forced;
        // With an interval of 2,000,000 ticks, the first frame at 0 is forced, one at 1,900,000
        // passes unchanged and one at 2,050,000 is forced, unless the codec made a key frame of
        // its own in between. A frame without a timestamp cannot be measured and passes unchanged.
        if (frame && keyFrameInterval_ && frame->pts != AV_NOPTS_VALUE &&
            (!lastKeyPts_ || frame->pts - *lastKeyPts_ >= *keyFrameInterval_)) {
            // The caller's frame is const, so the picture type is set on a second reference that
            // shares its data. `forced` is declared outside this block to stay alive through the
            // send.
            forced = referenceFrame(*frame);
            if (!forced)
                return std::unexpected(avErrorText(AVERROR(ENOMEM)));
            forced->pict_type = AV_PICTURE_TYPE_I;
            frame = forced.get();
            // Counted from now: an encoder that looks ahead hands the key packet over only frames
            // later, and every frame until then would be made a key frame too.
            lastKeyPts_ = frame->pts;
        }
        int sent = avcodec_send_frame(context_.get(), frame);
        // End of file here means that an earlier null frame already started the drain, so the loop
        // below simply collects whatever is left.
        if (sent < 0 && sent != AVERROR_EOF)
            return std::unexpected(avErrorText(sent));
        std::vector<PacketPtr> packets;
        for (;;) {
            auto packet = allocatePacket();
            if (!packet)
                return std::unexpected(avErrorText(AVERROR(ENOMEM)));
            int received = avcodec_receive_packet(context_.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                break;
            if (received < 0)
                return std::unexpected(avErrorText(received));
            // Key frames the codec chose by itself restart the interval too. The comparison keeps
            // a late packet from turning the clock back: if 4,000,000 has been requested, the key
            // packet of 2,000,000 that arrives afterwards is ignored.
            if ((packet->flags & AV_PKT_FLAG_KEY) && (!lastKeyPts_ || packet->pts > *lastKeyPts_))
                lastKeyPts_ = packet->pts;
            packets.push_back(std::move(packet));
        }
        return packets;
    }

  private:
    CodecContextPtr context_;
    // Empty for audio, where `encode` then forces nothing.
    std::optional<std::int64_t> keyFrameInterval_;
    // Timestamp of the latest key frame, requested or delivered; empty until there is one.
    std::optional<std::int64_t> lastKeyPts_;
};

std::expected<std::unique_ptr<MediaEncoder>, std::string> openCodec(
    CodecContextPtr context, const AVCodec* codec, AVDictionary** options,
    std::optional<std::int64_t> keyFrameInterval) {
    // The codecs print a page of statistics at information level each time one closes; the
    // recording logger keeps the figures that matter.
    static std::once_flag quiet;
    // The log level belongs to the whole process, so this also quiets other users of FFmpeg in it.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_WARNING); });
    int opened = avcodec_open2(context.get(), codec, options);
    // `avcodec_open2` leaves the entries it did not recognise in the dictionary. They are freed on
    // success and failure alike, so an option unknown to the chosen encoder is not an error.
    av_dict_free(options);
    if (opened < 0)
        return std::unexpected(avErrorText(opened));
    return std::make_unique<CodecEncoder>(std::move(context), keyFrameInterval);
}

}  // namespace

std::expected<std::unique_ptr<MediaEncoder>, std::string> openVideoEncoder(
    const VideoEncoderSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(settings.encoder).c_str());
    if (!codec)
        return std::unexpected("no " + std::string(settings.encoder) + " encoder");
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return std::unexpected(avErrorText(AVERROR(ENOMEM)));
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = settings.pixelFormat;
    context->time_base = settings.timeBase;
    context->framerate = {settings.frameRate, 1};
    context->bit_rate = settings.bitRate;
    context->max_b_frames = settings.maxBFrames;
    context->thread_count = settings.threads;
    // Key frames follow recorded time (see `encode`), not a count of frames, which a still
    // screen stretches.
    context->gop_size = 1 << 30;
    context->color_primaries = settings.colorPrimaries;
    context->color_trc = settings.colorTransfer;
    context->colorspace = settings.colorSpace;
    context->color_range = settings.colorRange;
    // Puts the codec's headers into the context's extradata, where a muxer can read them, instead
    // of repeating them in the key packets.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.closedGop)
        context->flags |= AV_CODEC_FLAG_CLOSED_GOP;

    AVDictionary* options = nullptr;
    // An empty setting is left out, which keeps the encoder's own default. The dictionary copies
    // the value, so the temporary string may go.
    auto set = [&options](const char* key, std::string_view value) {
        if (!value.empty())
            av_dict_set(&options, key, std::string(value).c_str(), 0);
    };
    set("preset", settings.preset);
    set("tune", settings.tune);
    set("profile", settings.profile);
    set("x264-params", settings.x264Params);
    if (settings.crf > 0)
        av_dict_set_int(&options, "crf", settings.crf, 0);
    // A key frame asked for is an IDR frame, where a decoder can start.
    av_dict_set(&options, "forced-idr", "1", 0);
    // The interval is converted to codec ticks because `encode` compares it with `pts`: 2,000,000
    // microseconds become 180,000 ticks in a time base of 1/90,000.
    return openCodec(std::move(context), codec, &options,
                     av_rescale_q(settings.keyFrameIntervalUs, {1, 1'000'000}, settings.timeBase));
}

std::expected<std::unique_ptr<MediaEncoder>, std::string> openAudioEncoder(
    const AudioEncoderSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return std::unexpected(std::string("no aac encoder"));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return std::unexpected(avErrorText(AVERROR(ENOMEM)));
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = settings.sampleRate;
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->bit_rate = settings.bitRate;
    // One tick is one sample, so after a first frame of 1,024 samples at 0, the second has `pts`
    // 1,024.
    context->time_base = {1, settings.sampleRate};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    return openCodec(std::move(context), codec, &options, std::nullopt);
}

}  // namespace pimo_capture_native
