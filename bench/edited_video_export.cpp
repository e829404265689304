// Exports a 1080p plain movie with one 5-second annotation twice in the same run: through the
// pipeline, which re-encodes only the key-frame-aligned stretch around the annotation and copies
// every other packet, and through our full re-render of the whole movie. Prints both times and the
// partial export's speed-up over the full re-render (goal: at least 25×).
// Usage: edited_video_export [seconds], 300 by default (a 5-minute movie).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform-linux/native/src/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/EditedVideoRequest.hpp"
#include "platform-linux/native/src/JsonText.hpp"
#include "platform-linux/native/src/VideoExport.hpp"

namespace {

using namespace pimo_capture_native;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "edited_video_export: %s\n", what.c_str());
    std::exit(1);
}

void ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    if (std::system(command.c_str()) != 0)
        fail("ffmpeg failed: " + arguments);
}

// The first line of /proc/loadavg: the figures of a shared machine are read against it.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int length = argc > 1 ? std::atoi(argv[1]) : 300;
    if (length < 20)
        fail("the movie must last at least 20 s");
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("pimo-bench-export-{}", getpid());
    fs::create_directories(folder);
    const fs::path source = folder / "source.mp4";
    // A screen-like movie: H.264 High with B-frames, an IDR frame every 2 s, and sound.
    ffmpeg(fmt::format(
        "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration={0} "
        "-f lavfi -i sine=frequency=440:duration={0} -map 0:v -map 1:a -c:v libx264 -preset "
        "veryfast -pix_fmt yuv420p -x264-params keyint=60:min-keyint=60:scenecut=0 -c:a aac {1}",
        length, source.string()));

    std::string sourceText;
    json::appendQuoted(sourceText, source.string());
    const int startMs = length * 1000 / 2;
    const std::string request =
        fmt::format(R"({{"source":{},"destination":"/unused.mp4","videoHeight":1080,)"
                    R"("segments":[{{"startMs":0,"endMs":{}}}],)"
                    R"("overlays":[{{"x":100,"y":100,"width":400,"height":200,)"
                    R"("ranges":[{{"startMs":{},"endMs":{}}}]}}],)"
                    R"("settings":{{"quality":"high","includeAudio":true}}}})",
                    sourceText, length * 1000, startMs, startMs + 5000);
    auto decoded = EditedVideoRequest::decode(request);
    if (!decoded)
        fail(decoded.error());
    std::vector<std::uint8_t> pixels(400 * 200 * 4, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 160;
    }
    auto overlays = overlayFrames(decoded->overlays, {pixels}, 1080);
    if (!overlays)
        fail(overlays.error().message);

    const fs::path partial = folder / "partial.mp4";
    const double partialS = secondsOf([&] {
        auto written = exportEditedVideo(*decoded, *overlays, partial, nullptr, {});
        if (!written)
            fail(written.error().message);
    });

    auto movie = openMovie(source);
    if (!movie)
        fail(movie.error().message);
    auto sources = VideoFileSources::load(std::move(*movie), true);
    if (!sources)
        fail(sources.error().message);
    auto composition = joinedRanges(*sources, {decoded->segments[0].time()});
    if (!composition)
        fail(composition.error().message);
    const fs::path full = folder / "full.mp4";
    const double fullS = secondsOf([&] {
        auto written = renderEditedComposition(*composition, *overlays, ExportQuality::high, full,
                                               std::nullopt, nullptr, {});
        if (!written)
            fail(written.error().message);
    });
    fs::remove_all(folder);

    std::printf("%d s 1080p movie, one 5 s annotation; load average at the end: %s\n", length,
                loadAverage().c_str());
    std::printf("partial export:    %.2f s\n", partialS);
    std::printf("full re-render:    %.2f s\n", fullS);
    std::printf("ratio: partial is %.1fx faster than the full re-render (goal >= 25x)\n",
                fullS / partialS);
    return 0;
}
