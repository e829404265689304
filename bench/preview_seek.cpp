// Seek latency of the editor preview's player: from the seek request to the picture handed to the
// video view, at random exact frame times of a 60-second 1080p movie with 2-second GOPs; and, in
// the same run at the same times, seeking and decoding the frame with libavformat and libavcodec
// alone (no conversion); and the same seeks through the editor preview on a desktop of the bench's
// own, from the transport request to the view's next draw of the sought picture. Each seek is
// timed right after the reference's seek to the same frame, so that a busy machine weighs on both
// alike: the ratio quoted is the median of the seek-by-seek ratios (goal: within 1.5×).
// Usage: preview_seek [seeks], 40 by default.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "platform-linux/native/src/preview/NativeEditorPreview.hpp"
#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"
// Last: Xlib's macros would clash with the names above.
#include "platform-linux/native/src/x11/Displays.hpp"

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

// The median of `times[i] / reference[i]`.
double pairedRatio(const std::vector<double>& times, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times.size(); ++i)
        ratios.push_back(times[i] / reference[i]);
    return median(ratios);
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

// Turns the main loop until `done`; fails the bench after 30 s.
template <typename Done>
void spinUntil(Done done) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    // Wakes the loop now and then, so that the deadline is seen when nothing else comes.
    const guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done()) {
        if (Clock::now() > until)
            fail("the preview did not show the picture in time");
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
}

// The view's figures, each from `preview.transport`: to the draw that shows the sought picture,
// and on the way to the picture handed to the view's output and to the preview's seek finished.
struct ViewSeeks {
    std::vector<double> reference;
    std::vector<double> shown;
    std::vector<double> delivered;
    std::vector<double> settled;
};

// The view 960 × 540 under a web view as in the editor.
ViewSeeks viewSeeks(const fs::path& movie, const std::vector<int>& targets,
                    ReferenceSeeker& seeker) {
    pimo_capture_platform_linux::testing::XDesktop desktop;
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr))
        fail("no display for GTK");
    // The movie has no sound: the standard player plays it without a stream.
    auto preview = NativeEditorPreview::create(PreviewServices::standard());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_fixed_new());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    preview->frame(GTK_WINDOW(window), 1, {0, 0, 960, 540}, false);

    std::optional<std::expected<void, RecordingError>> loaded;
    preview->timeline(1, 1, {movie.string(), {{0, kSeconds * 1000}}, std::nullopt},
                      [&](std::expected<void, RecordingError> outcome) { loaded = outcome; });
    spinUntil([&] { return loaded.has_value() && !preview->isSeeking(); });
    if (!loaded->has_value())
        fail(loaded->error().message);
    const std::shared_ptr<PreviewVideoOutput> output = preview->player()->output();
    // The picture the view's last draw showed.
    struct Drawn {
        std::shared_ptr<PreviewVideoOutput> output;
        const void* picture = nullptr;
    } drawn{output};
    const gulong handler =
        g_signal_connect_after(preview->view()->widget(), "draw",
                               G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                                   auto* seen = static_cast<Drawn*>(data);
                                   seen->picture = seen->output->picture().get();
                                   return FALSE;
                               }),
                               &drawn);
    // The first picture may have been drawn before the handler came.
    gtk_widget_queue_draw(preview->view()->widget());
    spinUntil([&] { return drawn.picture != nullptr; });

    ViewSeeks times;
    std::uint32_t sequence = 0;
    for (const int target : targets) {
        const auto started = Clock::now();
        seeker.seek(target);
        times.reference.push_back(msSince(started));
        // Held, so that the new picture cannot take the old one's address.
        const auto before = output->picture();
        const auto start = Clock::now();
        std::optional<double> delivered;
        std::optional<double> settled;
        preview->transport(1, ++sequence, false,
                           PreviewSeek{target * 1000.0 / kFramesPerSecond, 0});
        spinUntil([&] {
            const auto now = output->picture();
            if (!delivered && now != before)
                delivered = msSince(start);
            if (!settled && !preview->isSeeking())
                settled = msSince(start);
            return settled && now != before && drawn.picture == now.get();
        });
        times.shown.push_back(msSince(start));
        times.delivered.push_back(*delivered);
        times.settled.push_back(*settled);
    }
    g_signal_handler_disconnect(preview->view()->widget(), handler);
    preview->close();
    preview.reset();
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return times;
}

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
            const auto started = Clock::now();
            seeker.seek(target);
            reference.push_back(msSince(started));

            const MediaTime to(target, kFramesPerSecond);
            auto shown = std::make_shared<std::promise<bool>>();
            auto done = shown->get_future();
            const auto start = Clock::now();
            player.seek(to, MediaTime::zero(), MediaTime::zero(),
                        [shown](bool finished) { shown->set_value(finished); });
            if (!done.get())
                fail("a seek did not finish");
            preview.push_back(msSince(start));
        }
    }
    ReferenceSeeker viewSeeker(movie);
    const ViewSeeks view = viewSeeks(movie, targets, viewSeeker);
    fs::remove_all(place);

    std::printf("%d seeks\n", seeks);
    pimo_bench::print_load_average();
    std::printf("player, seek to picture shown (BGRA 1080p): median %.2f ms; reference %.2f ms\n",
                median(preview), median(reference));
    std::printf(
        "editor preview, transport to the view's draw (960x540): median %.2f ms "
        "(picture delivered %.2f ms, seek finished %.2f ms); reference %.2f ms\n",
        median(view.shown), median(view.delivered), median(view.settled), median(view.reference));
    std::printf(
        "ratio, median of each seek against the reference's: player %.2f, view %.2f "
        "(goal: at most 1.5)\n",
        pairedRatio(preview, reference), pairedRatio(view.shown, view.reference));
    return 0;
}
