// Seek latency of the editor preview's player: from the seek request to the picture handed to the
// video view, at random exact frame times of a 60-second 1080p movie with 2-second GOPs; and, in
// the same run at the same times, seeking and decoding the frame with libavformat and libavcodec
// alone (no conversion). Prints both medians and their ratio (goal: within 1.5×).
// Usage: preview_seek [seeks], 40 by default.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "platform-linux/native/src/PreviewMedia.hpp"
#include "platform-linux/native/src/PreviewPlayer.hpp"
#include "platform-linux/native/src/PreviewTimeline.hpp"

namespace {

using namespace pimo_capture_native;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFramesPerSecond = 30;
constexpr int kSeconds = 60;
// The player's reader decodes with two threads: the reference does too.
constexpr int kDecoderThreads = 2;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "preview_seek: %s\n", what.c_str());
    std::exit(1);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference: libavformat seeks to the key frame before the time, libavcodec decodes on to the
// frame at it.
class ReferenceSeeker {
  public:
    explicit ReferenceSeeker(const fs::path& movie) {
        if (avformat_open_input(&format_, movie.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format_, nullptr) < 0)
            fail("the reference cannot open the movie");
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoder_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder_, parameters);
        decoder_->thread_count = kDecoderThreads;
        if (avcodec_open2(decoder_, codec, nullptr) < 0)
            fail("the reference cannot open the decoder");
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~ReferenceSeeker() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    void seek(int frameIndex) {
        const AVRational base = format_->streams[stream_]->time_base;
        const std::int64_t target = av_rescale_q(frameIndex, AVRational{1, kFramesPerSecond}, base);
        av_seek_frame(format_, stream_, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder_);
        while (true) {
            while (avcodec_receive_frame(decoder_, frame_) == 0) {
                if (frame_->best_effort_timestamp >= target)
                    return;
            }
            if (av_read_frame(format_, packet_) < 0) {
                avcodec_send_packet(decoder_, nullptr);
                if (avcodec_receive_frame(decoder_, frame_) < 0)
                    return;
                continue;
            }
            if (packet_->stream_index == stream_)
                avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
        }
    }

  private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int seeks = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    const fs::path place =
        fs::temp_directory_path() / ("pimo-preview-seek-" + std::to_string(getpid()));
    fs::create_directories(place);
    const fs::path movie = place / "movie.mp4";
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size=1920x1080:rate=" +
        std::to_string(kFramesPerSecond) + ":duration=" + std::to_string(kSeconds) +
        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g " +
        std::to_string(2 * kFramesPerSecond) + " -keyint_min " +
        std::to_string(2 * kFramesPerSecond) + " " + movie.string();
    if (std::system(command.c_str()) != 0)
        fail("ffmpeg failed");

    std::mt19937 random(44);
    std::uniform_int_distribution<int> frames(0, kSeconds * kFramesPerSecond - 2);
    std::vector<int> targets;
    for (int i = 0; i < seeks; ++i)
        targets.push_back(frames(random));

    auto media = PreviewMedia::load(movie);
    if (!media)
        fail(media.error().message);
    const auto range = std::get<VideoFileSources>(media->sources).videoRange;
    auto timeline = PreviewTimeline::make(*media, {range}, nullptr);
    if (!timeline)
        fail(timeline.error().message);
    PreviewPlayer::Options options;
    options.audio = false;
    std::vector<double> preview;
    std::vector<double> reference;
    {
        PreviewPlayer player(std::make_shared<const PreviewTimeline>(std::move(*timeline)),
                             options);
        ReferenceSeeker seeker(movie);
        for (const int target : targets) {
            const MediaTime to(target, kFramesPerSecond);
            auto shown = std::make_shared<std::promise<bool>>();
            auto done = shown->get_future();
            const auto start = Clock::now();
            player.seek(to, MediaTime::zero(), MediaTime::zero(),
                        [shown](bool finished) { shown->set_value(finished); });
            if (!done.get())
                fail("a seek did not finish");
            preview.push_back(msSince(start));

            const auto started = Clock::now();
            seeker.seek(target);
            reference.push_back(msSince(started));
        }
    }
    fs::remove_all(place);

    const double previewMs = median(preview);
    const double referenceMs = median(reference);
    std::printf("preview seek to picture shown (BGRA 1080p): median %.2f ms over %d seeks\n",
                previewMs, seeks);
    std::printf("libavformat + libavcodec seek and decode:    median %.2f ms\n", referenceMs);
    std::printf("ratio preview / reference: %.2f (goal: at most 1.5)\n", previewMs / referenceMs);
    return 0;
}
