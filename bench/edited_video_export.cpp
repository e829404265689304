// The export of an edited 1080p movie, ours beside FFmpeg's command line on the same input, runs
// interleaved in one process:
// - the full re-render (an annotation over most of a short movie, so nothing can be copied) as a
//   multiple of real time, beside `ffmpeg -i … -filter_complex overlay -c:v libx264` at our preset
//   and quality (goal: at least as fast), and the same movie as a recording project, composed
//   frame by frame;
// - the partial export of a long movie with one 5-second annotation, beside an FFmpeg full
//   re-encode of it with the same overlay at the same quality (CRF 18) and the patch's preset,
//   veryfast (goal: at least 25× faster), and with the full re-render's preset;
// - a check, by packet hashes, that every packet of the partial export outside its re-encoded
//   stretch is the source's own (the program fails when one is not).
// Usage: edited_video_export [long seconds] [short seconds], 300 and 20 by default.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/median.hpp"
#include "core/src/json/writer.hpp"
#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/export/PatchPlanning.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace {

using namespace pimo_capture_native;
namespace fs = std::filesystem;

// Our full re-render's encoder settings (VideoExport.cpp): libx264 CRF 18, preset medium, an IDR
// frame every 2 s, AAC at 160 kbit/s; a patch's preset (EditedVideoPatches.cpp).
constexpr const char* kOurPreset = "medium";
constexpr const char* kPatchPreset = "veryfast";
constexpr int kCrf = 18;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kOverlayX = 100;
constexpr int kOverlayY = 100;
constexpr int kOverlayWidth = 400;
constexpr int kOverlayHeight = 200;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "edited_video_export: %s\n", what.c_str());
    std::exit(1);
}

void ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    if (std::system(command.c_str()) != 0)
        fail("ffmpeg failed: " + arguments);
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A screen-like movie: H.264 High with B-frames, an IDR frame every 2 s, and sound.
void makeSource(const fs::path& path, int seconds) {
    ffmpeg(fmt::format(
        "-f lavfi -i testsrc2=size={0}x{1}:rate=30:duration={2} "
        "-f lavfi -i sine=frequency=440:duration={2} -map 0:v -map 1:a -c:v libx264 -preset "
        "veryfast -pix_fmt yuv420p -x264-params keyint=60:min-keyint=60:scenecut=0 -c:a aac {3}",
        kWidth, kHeight, seconds, quoted(path)));
}

// The annotation: red at about 63 % opacity, as straight-alpha RGBA rows.
std::vector<std::uint8_t> annotationPixels() {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kOverlayWidth) * kOverlayHeight * 4,
                                     0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 160;
    }
    return pixels;
}

// The same picture as a PNG for FFmpeg's overlay filter.
void writeAnnotationPng(const fs::path& path) {
    ffmpeg(fmt::format("-f lavfi -i color=c=0xff0000@0.627:size={}x{},format=rgba -frames:v 1 {}",
                       kOverlayWidth, kOverlayHeight, quoted(path)));
}

struct Edit {
    EditedVideoRequest request;
    OverlayFrames overlays;
};

// A recording package at `root` whose one segment is the movie at `screen`.
fs::path makeProject(const fs::path& root, const fs::path& screen, int seconds) {
    fs::create_directories((root / RecordingProjectLayout::screen(0)).parent_path());
    fs::copy_file(screen, root / RecordingProjectLayout::screen(0));
    RecordingProjectManifest manifest;
    manifest.version = 1;
    manifest.name = "Bench";
    manifest.width = kWidth;
    manifest.height = kHeight;
    RecordedSegment segment;
    segment.screen = RecordingProjectLayout::screen(0);
    segment.durationUs = std::int64_t{seconds} * 1'000'000;
    manifest.segments.push_back(segment);
    if (!manifest.save(root))
        fail("cannot write the project");
    return root / RecordingProjectManifest::fileName;
}

// A request keeping the whole `seconds` of `source` with the annotation from `fromMs` to `toMs`.
Edit editOf(const fs::path& source, int seconds, int fromMs, int toMs) {
    std::string sourceText;
    pimo_capture_core::json::append_string(sourceText, source.string());
    const std::string text =
        fmt::format(R"({{"source":{},"destination":"/unused.mp4","videoHeight":{},)"
                    R"("segments":[{{"startMs":0,"endMs":{}}}],)"
                    R"("overlays":[{{"x":{},"y":{},"width":{},"height":{},)"
                    R"("ranges":[{{"startMs":{},"endMs":{}}}]}}],)"
                    R"("settings":{{"quality":"high","includeAudio":true}}}})",
                    sourceText, kHeight, seconds * 1000, kOverlayX, kOverlayY, kOverlayWidth,
                    kOverlayHeight, fromMs, toMs);
    auto request = EditedVideoRequest::decode(text);
    if (!request)
        fail(request.error());
    auto overlays = overlayFrames(request->overlays, {annotationPixels()}, kHeight);
    if (!overlays)
        fail(overlays.error().message);
    return {std::move(*request), std::move(*overlays)};
}

double exportSeconds(const Edit& edit, const fs::path& to) {
    fs::remove(to);
    const double seconds = secondsOf([&] {
        auto written = exportEditedVideo(edit.request, edit.overlays, to, nullptr, {});
        if (!written)
            fail(written.error().message);
    });
    return seconds;
}

// FFmpeg's full re-encode of `source` with the annotation from `from` to `to` seconds.
double ffmpegSeconds(const fs::path& source, const fs::path& png, double from, double to,
                     const std::string& preset, const fs::path& out) {
    return secondsOf([&] {
        ffmpeg(
            fmt::format("-i {} -i {} -filter_complex "
                        "\"[0:v][1:v]overlay={}:{}:enable='between(t,{},{})':format=yuv420\" "
                        "-c:v libx264 -preset {} -crf {} -pix_fmt yuv420p -force_key_frames "
                        "'expr:gte(t,n_forced*2)' -c:a aac -b:a 160k {}",
                        quoted(source), quoted(png), kOverlayX, kOverlayY, from, to, preset, kCrf,
                        quoted(out)));
    });
}

struct Packet {
    std::int64_t pts = 0;
    std::uint64_t hash = 0;
};

// Every packet of the first video and the first audio stream, by kind, in file order.
std::map<AVMediaType, std::vector<Packet>> packetsOf(const fs::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        fail("cannot read " + path.string());
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    std::map<AVMediaType, std::vector<Packet>> packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVMediaType kind = packet->stream_index == video   ? AVMEDIA_TYPE_VIDEO
                                 : packet->stream_index == audio ? AVMEDIA_TYPE_AUDIO
                                                                 : AVMEDIA_TYPE_UNKNOWN;
        if (kind != AVMEDIA_TYPE_UNKNOWN) {
            // FNV-1a over the packet's bytes.
            std::uint64_t hash = 14695981039346656037ull;
            for (int i = 0; i < packet->size; ++i)
                hash = (hash ^ packet->data[i]) * 1099511628211ull;
            const AVRational base = format->streams[packet->stream_index]->time_base;
            packets[kind].push_back({av_rescale_q(packet->pts, base, {1, 1'000'000}), hash});
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// Counts the packets of `exported` outside `patches` that differ from the source's packet of the
// same time, and the ones that match; every audio packet counts as outside.
std::pair<int, int> comparePackets(const fs::path& source, const fs::path& exported,
                                   const std::vector<MediaTimeRange>& patches) {
    auto before = packetsOf(source);
    auto after = packetsOf(exported);
    int same = 0;
    int differ = 0;
    for (const AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        std::map<std::int64_t, std::uint64_t> sourceHashes;
        for (const Packet& packet : before[kind])
            sourceHashes[packet.pts] = packet.hash;
        std::size_t outside = 0;
        for (const Packet& packet : after[kind]) {
            const MediaTime time(packet.pts, 1'000'000);
            const bool patched =
                kind == AVMEDIA_TYPE_VIDEO &&
                std::any_of(patches.begin(), patches.end(),
                            [&](const MediaTimeRange& range) { return range.containsTime(time); });
            if (patched)
                continue;
            ++outside;
            auto found = sourceHashes.find(packet.pts);
            if (found != sourceHashes.end() && found->second == packet.hash)
                ++same;
            else
                ++differ;
        }
        // A packet of the source outside the patches that the export lost counts as differing.
        std::size_t sourceOutside = 0;
        for (const Packet& packet : before[kind]) {
            const MediaTime time(packet.pts, 1'000'000);
            if (kind == AVMEDIA_TYPE_AUDIO ||
                std::none_of(patches.begin(), patches.end(),
                             [&](const MediaTimeRange& range) { return range.containsTime(time); }))
                ++sourceOutside;
        }
        if (sourceOutside > outside)
            differ += static_cast<int>(sourceOutside - outside);
    }
    return {same, differ};
}

}  // namespace

int main(int argc, char** argv) {
    const int longSeconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const int shortSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (longSeconds < 20 || shortSeconds < 5)
        fail("the long movie must last at least 20 s, the short one 5 s");
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("pimo-bench-export-{}", getpid());
    fs::create_directories(folder);
    const fs::path png = folder / "annotation.png";
    writeAnnotationPng(png);
    std::printf("load average at the start: %s\n", pimo_bench::load_average_text().c_str());

    // The full re-render: the annotation over the middle 80 % of the short movie.
    const fs::path shortSource = folder / "short.mp4";
    makeSource(shortSource, shortSeconds);
    const int fromMs = shortSeconds * 100;
    const int toMs = shortSeconds * 900;
    const Edit full = editOf(shortSource, shortSeconds, fromMs, toMs);
    const Edit project = editOf(makeProject(folder / "Bench.movo", shortSource, shortSeconds),
                                shortSeconds, fromMs, toMs);
    std::vector<double> ours;
    std::vector<double> composed;
    std::vector<double> theirs;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(exportSeconds(full, folder / "full.mp4"));
        theirs.push_back(ffmpegSeconds(shortSource, png, fromMs / 1000.0, toMs / 1000.0, kOurPreset,
                                       folder / "ffmpeg-full.mp4"));
        composed.push_back(exportSeconds(project, folder / "project.mp4"));
    }
    const double oursSpeed = shortSeconds / median(ours);
    const double composedSpeed = shortSeconds / median(composed);
    const double theirSpeed = shortSeconds / median(theirs);
    std::printf("%d s 1080p movie, annotation over 80 %%, x264 preset %s CRF %d (median of 3)\n",
                shortSeconds, kOurPreset, kCrf);
    std::printf("our full re-render:       %.2f s, %.2fx real time\n", median(ours), oursSpeed);
    std::printf("the same as a project:    %.2f s, %.2fx real time\n", median(composed),
                composedSpeed);
    std::printf("ffmpeg overlay + libx264: %.2f s, %.2fx real time\n", median(theirs), theirSpeed);
    std::printf("ratio: ours is %.2fx FFmpeg's speed, as a project %.2fx (goal >= 1x)\n",
                oursSpeed / theirSpeed, composedSpeed / theirSpeed);

    // The partial export: one 5-second annotation in the middle of the long movie.
    const fs::path longSource = folder / "long.mp4";
    makeSource(longSource, longSeconds);
    const int startMs = longSeconds * 1000 / 2;
    const Edit partial = editOf(longSource, longSeconds, startMs, startMs + 5000);
    const fs::path partialOut = folder / "partial.mp4";
    std::vector<double> partials;
    partials.push_back(exportSeconds(partial, partialOut));
    const double patchPreset = ffmpegSeconds(longSource, png, startMs / 1000.0,
                                             startMs / 1000.0 + 5, kPatchPreset, folder / "p.mp4");
    partials.push_back(exportSeconds(partial, partialOut));
    const double ourPreset = ffmpegSeconds(longSource, png, startMs / 1000.0, startMs / 1000.0 + 5,
                                           kOurPreset, folder / "o.mp4");
    partials.push_back(exportSeconds(partial, partialOut));
    const double partialS = median(partials);
    std::printf("%d s 1080p movie, one 5 s annotation (partial: median of 3)\n", longSeconds);
    std::printf("our partial export:                 %.2f s\n", partialS);
    std::printf("ffmpeg full re-encode, CRF %d %-8s %.2f s\n", kCrf, kPatchPreset, patchPreset);
    std::printf("ffmpeg full re-encode, CRF %d %-8s %.2f s\n", kCrf, kOurPreset, ourPreset);
    std::printf("ratio: partial is %.1fx faster than FFmpeg %s (goal >= 25x), %.1fx than %s\n",
                patchPreset / partialS, kPatchPreset, ourPreset / partialS, kOurPreset);

    auto movie = openMovie(longSource);
    if (!movie)
        fail(movie.error().message);
    auto plan = editedVideoPatchRanges(partial.request, **movie, partial.overlays);
    if (!plan || !*plan)
        fail("the partial export has no plan");
    const auto [identical, differing] = comparePackets(longSource, partialOut, **plan);
    std::printf("packets outside the re-encoded %.1f s: %d identical to the source's, %d not\n",
                (**plan)[0].duration.seconds(), identical, differing);
    std::printf("load average at the end: %s\n", pimo_bench::load_average_text().c_str());
    fs::remove_all(folder);
    return differing == 0 ? 0 : 1;
}
