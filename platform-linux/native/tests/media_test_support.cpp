#include "platform-linux/native/tests/media_test_support.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform-linux/native/src/NativeLog.hpp"

namespace pimo_capture_native::testing_support {

Nv12Colour nv12Of(std::uint32_t rgb) {
    double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
    return {byte(16 + 219 * y / 255), byte(128 + 224 * (b - y) / 1.8556 / 255),
            byte(128 + 224 * (r - y) / 1.5748 / 255)};
}

FramePtr makeNv12(int width, int height, Nv12Colour colour) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        std::abort();
    for (int row = 0; row < height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], colour.y,
                    static_cast<std::size_t>(width));
    for (int row = 0; row < height / 2; ++row) {
        std::uint8_t* line = frame->data[1] + row * frame->linesize[1];
        for (int column = 0; column < width / 2; ++column) {
            line[2 * column] = colour.u;
            line[2 * column + 1] = colour.v;
        }
    }
    return frame;
}

FramePtr makePcm(int channels, int samples, float value) {
    FramePtr frame = allocateFrame();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48'000;
    av_channel_layout_default(&frame->ch_layout, channels);
    frame->nb_samples = samples;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        std::abort();
    for (int channel = 0; channel < channels; ++channel) {
        auto* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
        for (int i = 0; i < samples; ++i)
            plane[i] = value;
    }
    return frame;
}

std::optional<ProbedMovie> probeMovie(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0)
        return std::nullopt;

    ProbedMovie movie;
    int videoIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        ProbedStream stream;
        stream.kind = p->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                      : p->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                            : "other";
        stream.codec = avcodec_get_name(p->codec_id);
        stream.profile = p->profile;
        stream.width = p->width;
        stream.height = p->height;
        stream.sampleRate = p->sample_rate;
        stream.channels = p->ch_layout.nb_channels;
        const AVStream* st = format->streams[i];
        if (st->start_time != AV_NOPTS_VALUE)
            stream.startS = static_cast<double>(st->start_time) * av_q2d(st->time_base);
        if (st->duration != AV_NOPTS_VALUE)
            stream.durationS = static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (videoIndex < 0 && p->codec_type == AVMEDIA_TYPE_VIDEO)
            videoIndex = static_cast<int>(i);
        movie.streams.push_back(std::move(stream));
    }

    AVCodecContext* decoder = nullptr;
    if (videoIndex >= 0) {
        const AVCodecParameters* p = format->streams[videoIndex]->codecpar;
        decoder = avcodec_alloc_context3(avcodec_find_decoder(p->codec_id));
        avcodec_parameters_to_context(decoder, p);
        decoder->pkt_timebase = format->streams[videoIndex]->time_base;
        if (avcodec_open2(decoder, nullptr, nullptr) < 0)
            avcodec_free_context(&decoder);
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoderCloser(
        decoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    FramePtr picture = allocateFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, picture.get()) == 0) {
            int cx = picture->width / 2;
            int cy = picture->height / 2;
            Nv12Colour centre{picture->data[0][cy * picture->linesize[0] + cx], 0, 0};
            if (picture->format == AV_PIX_FMT_NV12) {
                const std::uint8_t* uv = picture->data[1] + (cy / 2) * picture->linesize[1];
                centre.u = uv[(cx / 2) * 2];
                centre.v = uv[(cx / 2) * 2 + 1];
            } else {
                centre.u = picture->data[1][(cy / 2) * picture->linesize[1] + cx / 2];
                centre.v = picture->data[2][(cy / 2) * picture->linesize[2] + cx / 2];
            }
            movie.centres.push_back(centre);
            movie.pictureTimesS.push_back(picture->best_effort_timestamp *
                                          av_q2d(format->streams[videoIndex]->time_base));
            av_frame_unref(picture.get());
        }
    };

    PacketPtr packet = allocatePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        double base = av_q2d(format->streams[packet->stream_index]->time_base);
        movie.streams[static_cast<std::size_t>(packet->stream_index)].packets.push_back(
            {static_cast<double>(packet->pts) * base, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        if (decoder && packet->stream_index == videoIndex &&
            avcodec_send_packet(decoder, packet.get()) == 0)
            drain();
        av_packet_unref(packet.get());
    }
    if (decoder) {
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    return movie;
}

bool near(Nv12Colour a, Nv12Colour b, int tolerance) {
    return std::abs(a.y - b.y) <= tolerance && std::abs(a.u - b.u) <= tolerance &&
           std::abs(a.v - b.v) <= tolerance;
}

class LogLines::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        lines_.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                         std::string(message.logger_name.data(), message.logger_name.size()) +
                         ": " + std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;  // guarded by the base sink's `mutex_`
};

LogLines::LogLines() : sink_(std::make_shared<Sink>()) {
    log::add_sink(sink_);
}

LogLines::~LogLines() {
    log::remove_sink(sink_);
}

std::vector<std::string> LogLines::lines() const {
    return sink_->lines();
}

bool LogLines::contains(const std::string& text) const {
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace pimo_capture_native::testing_support
