/*
 * Makes test pictures and sound as FFmpeg frames, reads finished movies back, and gathers log
 * lines. Pictures start from makeNv12, which makeTextPage inks over; lumaOf strips a frame's row
 * padding so that ssim can compare two of them. probeMovie and decodeSound share one path:
 * openMovie, a decoder for one track, a drain after each packet, and an empty packet at the end to
 * flush what the decoder still holds. A buffer that cannot be allocated aborts the test program,
 * while a movie that does not open gives an empty optional.
 */
#include "platform-linux/native/tests/media_test_support.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native::testing_support {

// The BT.709 weights give full-range luma, which is then squeezed into 16 to 235, with chroma
// centred on 128. White gives (235, 128, 128); pure red, 0xFF0000, has y = 54.2 and gives (63,
// 102, 240).
Nv12Colour nv12Of(std::uint32_t rgb) {
    double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
    return {byte(16 + 219 * y / 255), byte(128 + 224 * (b - y) / 1.8556 / 255),
            byte(128 + 224 * (r - y) / 1.5748 / 255)};
}

// Width and height should be even, since the chroma loops cover width / 2 by height / 2 samples.
// The frame carries no timestamp; a caller that encodes it sets one.
FramePtr makeNv12(int width, int height, Nv12Colour colour) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    // Format and size have to be set before this call, which sizes the planes from them. The
    // alignment of 0 leaves the choice to FFmpeg, so a row may be longer than the picture is wide.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        std::abort();
    // Row by row because of that padding: one fill of width × height bytes would drift out of step
    // with the rows.
    for (int row = 0; row < height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], colour.y,
                    static_cast<std::size_t>(width));
    // NV12 keeps one u, v byte pair for each 2 × 2 block of luma, interleaved in the second plane.
    for (int row = 0; row < height / 2; ++row) {
        std::uint8_t* line = frame->data[1] + row * frame->linesize[1];
        for (int column = 0; column < width / 2; ++column) {
            line[2 * column] = colour.u;
            line[2 * column + 1] = colour.v;
        }
    }
    return frame;
}

// As with pictures, the format, layout and sample count come first, because the buffer's size
// follows from them.
FramePtr makePcm(int channels, int samples, float value) {
    FramePtr frame = allocateFrame();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48'000;
    av_channel_layout_default(&frame->ch_layout, channels);
    frame->nb_samples = samples;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        std::abort();
    for (int channel = 0; channel < channels; ++channel) {
        // Planar sound has one plane per channel. extended_data lists every plane, while data has
        // room for a fixed number of pointers.
        auto* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
        for (int i = 0; i < samples; ++i)
            plane[i] = value;
    }
    return frame;
}

namespace {

// A well-mixed 32-bit number of the inputs, for pictures that look random but repeat.
std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    // The two inputs fill separate halves of the 64-bit word, so mix(1, 2) and mix(2, 1) start
    // from different values. Unsigned arithmetic wraps, so the overflow in these steps is well
    // defined and the same on each run.
    std::uint64_t x = (std::uint64_t{a} << 32 | b) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

using FormatPtr = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

// `path` opened and its streams read; null when it does not open.
FormatPtr openMovie(const std::filesystem::path& path) {
    // A failed avformat_open_input leaves nothing to close, and the null pointer returned then
    // does not run its deleter.
    AVFormatContext* format = nullptr;
    FormatPtr opened(nullptr, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return opened;
    // Ownership is taken before the streams are read, so that a failure there closes the input
    // through reset. The caller gets null in that case as well.
    opened.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0)
        opened.reset();
    return opened;
}

}  // namespace

FramePtr makeTextPage(int width, int height, int scrollPx) {
    constexpr int kCellWidth = 6;
    constexpr int kCellHeight = 12;
    const int columns = width / kCellWidth;
    FramePtr frame = makeNv12(width, height, {235, 128, 128});
    for (int row = 0; row < height; ++row) {
        int pageRow = row + scrollPx;
        auto line = static_cast<std::uint32_t>(pageRow / kCellHeight);
        // Of a cell's 12 rows, 2 to 9 hold ink; rows 0, 1, 10 and 11 come out as -2, -1, 8 and 9
        // and stay white.
        int glyphRow = pageRow % kCellHeight - 2;  // 8 rows of ink below a gap of 2
        if (glyphRow < 0 || glyphRow >= 8)
            continue;
        // Lines of 40 to 110 characters, as a listing's are.
        int length = std::min(columns, 40 + static_cast<int>(mix(line, 0) % 71));
        std::uint8_t* out = frame->data[0] + row * frame->linesize[0];
        for (int column = 0; column < length; ++column) {
            // The + 1 keeps the first column's draw apart from mix(line, 0), which set the line's
            // length. Values 64 to 79 of 80 are spaces, about one cell in five.
            std::uint32_t character = mix(line, static_cast<std::uint32_t>(column) + 1) % 80;
            if (character >= 64)
                continue;  // a space
            // About a third of a glyph's pixels are ink.
            std::uint32_t bits = mix(character + 1000, static_cast<std::uint32_t>(glyphRow));
            // A bit survives if it is set in the first number and in at least one of the other
            // two: 1/2 × 3/4 = 3/8. The seeds depend on the character and not on its place, so a
            // character looks the same wherever it stands.
            bits &= mix(character + 2000, static_cast<std::uint32_t>(glyphRow)) |
                    mix(character + 3000, static_cast<std::uint32_t>(glyphRow));
            // The cell's last column is left white as the gap between characters.
            for (int x = 0; x < kCellWidth - 1; ++x)
                if (bits >> x & 1)
                    out[column * kCellWidth + x] = 16;
        }
    }
    return frame;
}

// Reads the first plane as one byte per pixel, so the frame needs an 8-bit format with luma there.
// The time stays 0 until the caller sets it.
LumaPicture lumaOf(const AVFrame& frame) {
    LumaPicture picture{frame.width, frame.height, {}, 0};
    picture.luma.resize(static_cast<std::size_t>(frame.width) * frame.height);
    for (int row = 0; row < frame.height; ++row)
        std::memcpy(picture.luma.data() + static_cast<std::size_t>(row) * frame.width,
                    frame.data[0] + row * frame.linesize[0], static_cast<std::size_t>(frame.width));
    return picture;
}

// Averages the similarity of 8 × 8 windows placed every 4 pixels, so neighbours overlap by half.
// Pictures of different sizes, or under 8 pixels on a side, count as 0; past that check there is
// at least one window to divide by. A width of 18 gives windows at x = 0, 4 and 8, and its last
// two columns are not compared.
double ssim(const LumaPicture& a, const LumaPicture& b) {
    if (a.width != b.width || a.height != b.height || a.width < 8 || a.height < 8)
        return 0;
    // These constants, 6.5025 and 58.5225, keep the quotient defined for black or flat windows,
    // whose means or variances are 0.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int y = 0; y + 8 <= a.height; y += 4)
        for (int x = 0; x + 8 <= a.width; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    std::size_t at = static_cast<std::size_t>(y + j) * a.width + x + i;
                    double va = a.luma[at], vb = b.luma[at];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            double ma = sa / 64, mb = sb / 64;
            // Variance and covariance come from the sums in one pass, as the mean of the products
            // less the product of the means.
            double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            // Two equal windows give 1. Flat windows of 16 and 235 differ in the first factor
            // alone: (7520 + 6.5) / (55481 + 6.5), about 0.14.
            total +=
                (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return total / windows;
}

// First describes the streams, then opens a decoder for the first video track, then reads the
// packets once, listing each and decoding those of that track. Without a usable decoder the
// streams and packets are still returned, with no pictures.
std::optional<ProbedMovie> probeMovie(const std::filesystem::path& path, bool keepsKeyPictures) {
    FormatPtr opened = openMovie(path);
    if (!opened)
        return std::nullopt;
    AVFormatContext* format = opened.get();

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
        // An unknown start or duration is a sentinel and not a time, so the field keeps its 0
        // then.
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
        // The decoder needs the unit of the packets' timestamps to interpret them.
        decoder->pkt_timebase = format->streams[videoIndex]->time_base;
        // A null codec means the one the context was allocated with. On failure the free call also
        // sets `decoder` to null, which the packet loop and the flush below test.
        if (avcodec_open2(decoder, nullptr, nullptr) < 0)
            avcodec_free_context(&decoder);
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoderCloser(
        decoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    FramePtr picture = allocateFrame();
    // One packet may yield no picture, or several, as the decoder puts them in presentation order.
    // The loop ends when it wants more input or has been flushed.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, picture.get()) == 0) {
            int cx = picture->width / 2;
            int cy = picture->height / 2;
            // For 320 × 240 the centre is luma (160, 120), whose chroma is sample (80, 60): bytes
            // 160 and 161 of an NV12 row, or byte 80 of each planar one.
            Nv12Colour centre{picture->data[0][cy * picture->linesize[0] + cx], 0, 0};
            if (picture->format == AV_PIX_FMT_NV12) {
                const std::uint8_t* uv = picture->data[1] + (cy / 2) * picture->linesize[1];
                centre.u = uv[(cx / 2) * 2];
                centre.v = uv[(cx / 2) * 2 + 1];
            } else {
                // Taken as 8-bit planar 4:2:0, with u and v in planes of their own at half size.
                centre.u = picture->data[1][(cy / 2) * picture->linesize[1] + cx / 2];
                centre.v = picture->data[2][(cy / 2) * picture->linesize[2] + cx / 2];
            }
            double timeS = static_cast<double>(picture->best_effort_timestamp) *
                           av_q2d(format->streams[videoIndex]->time_base);
            movie.centres.push_back(centre);
            movie.pictureTimesS.push_back(timeS);
            if (keepsKeyPictures && picture->key_frame) {
                // The luma is copied out, since the unref below gives the picture's buffers back.
                movie.keyPictures.push_back(lumaOf(*picture));
                movie.keyPictures.back().timeS = timeS;
            }
            av_frame_unref(picture.get());
        }
    };

    PacketPtr packet = allocatePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        double base = av_q2d(format->streams[packet->stream_index]->time_base);
        // Packets are kept in the order the demuxer gives them, so with reordered pictures their
        // times need not ascend.
        movie.streams[static_cast<std::size_t>(packet->stream_index)].packets.push_back(
            {static_cast<double>(packet->pts) * base, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        if (decoder && packet->stream_index == videoIndex &&
            avcodec_send_packet(decoder, packet.get()) == 0)
            drain();
        av_packet_unref(packet.get());
    }
    if (decoder) {
        // An empty packet tells the decoder that no more input comes. Without it the pictures held
        // back for reordering would be missing from the end.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
    return movie;
}

// A sample equal to `level` does not count. With startS 0 at 48 kHz, a first louder sample at
// index 24,000 gives 0.5 s.
std::optional<double> DecodedSound::firstLouderThan(float level) const {
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > level)
            return startS + static_cast<double>(i) / sampleRate;
    return std::nullopt;
}

double DecodedSound::longestQuietS(float level, double fromS, double toS) const {
    // Times outside the track are clamped to its ends, so silence before or after the samples adds
    // nothing. With startS 0.5, a fromS of 0.25 becomes index 0.
    auto index = [&](double timeS) {
        return static_cast<std::size_t>(
            std::clamp((timeS - startS) * sampleRate, 0.0, static_cast<double>(levels.size())));
    };
    std::size_t longest = 0, run = 0;
    for (std::size_t i = index(fromS); i < index(toS); ++i) {
        // One louder sample ends the run; a sample equal to `level` continues it.
        run = levels[i] <= level ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return static_cast<double>(longest) / sampleRate;
}

// Gives nothing when the movie does not open, the index is out of range, the codec has no working
// decoder, or no float sound comes out.
std::optional<DecodedSound> decodeSound(const std::filesystem::path& path, int streamIndex) {
    FormatPtr opened = openMovie(path);
    if (!opened || streamIndex < 0 || streamIndex >= static_cast<int>(opened->nb_streams))
        return std::nullopt;
    AVFormatContext* format = opened.get();
    const AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!codec || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return std::nullopt;
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    DecodedSound sound;
    bool started = false;
    FramePtr frame = allocateFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            bool planar = frame->format == AV_SAMPLE_FMT_FLTP;
            // Frames in other sample formats are passed over and leave no levels.
            if (planar || frame->format == AV_SAMPLE_FMT_FLT) {
                // The start comes from the first decoded float frame, so index 0 of the levels and
                // startS describe the same sample.
                if (!started) {
                    started = true;
                    sound.sampleRate = frame->sample_rate;
                    sound.startS = static_cast<double>(frame->best_effort_timestamp) *
                                   av_q2d(stream->time_base);
                }
                int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Planar sound is read by channel, then sample. Interleaved sound has one
                    // plane: in stereo, sample 3 of channel 1 is element 7.
                    float loudest = 0;
                    for (int c = 0; c < channels; ++c)
                        loudest = std::max(
                            loudest, std::fabs(planar ? reinterpret_cast<const float*>(
                                                            frame->extended_data[c])[i]
                                                      : reinterpret_cast<const float*>(
                                                            frame->data[0])[i * channels + c]));
                    sound.levels.push_back(loudest);
                }
            }
            av_frame_unref(frame.get());
        }
    };
    PacketPtr packet = allocatePacket();
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex &&
            avcodec_send_packet(decoder.get(), packet.get()) == 0)
            drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    if (!started)
        return std::nullopt;
    return sound;
}

// The bytes are widened to int before subtracting, so the difference can be negative. The limit is
// inclusive: with a tolerance of 4, 60 matches 64 but not 65.
bool near(Nv12Colour a, Nv12Colour b, int tolerance) {
    return std::abs(a.y - b.y) <= tolerance && std::abs(a.u - b.u) <= tolerance &&
           std::abs(a.v - b.v) <= tolerance;
}

// spdlog's base sink holds `mutex_` while it calls sink_it_ and flush_, so those two must not lock
// it again.
class LogLines::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Returns a copy made under the lock, since another thread may log while the test reads.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        // Gives lines such as "info name: text". The name and payload are views with a length and
        // need not end in a null, hence the explicit sizes.
        lines_.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                         std::string(message.logger_name.data(), message.logger_name.size()) +
                         ": " + std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;  // guarded by the base sink's `mutex_`
};

// The sink is shared with the log, so lines logged before this object exists are not in it.
LogLines::LogLines() : sink_(std::make_shared<Sink>()) {
    log::add_sink(sink_);
}

LogLines::~LogLines() {
    log::remove_sink(sink_);
}

std::vector<std::string> LogLines::lines() const {
    return sink_->lines();
}

// Searches a snapshot taken at the call; a line logged during the search is not seen.
bool LogLines::contains(const std::string& text) const {
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace pimo_capture_native::testing_support
