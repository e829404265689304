// Composes 1080p frames of a recording project with every layer on (camera, cursor, clicks,
// spotlight, keystroke badges, an overlay) through the composition reader and the compositor,
// and, in the same run over the same frames, only decodes the screen and camera frames and
// converts them to BGRA. Prints both rates in frames per second and the composed rate as a ratio
// of the decode-and-convert rate.
// Usage: composition_frames [frames], 90 by default (3 s of movie at 30 frames a second).
#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/median.hpp"
#include "platform-linux/native/src/media/BgraConverter.hpp"
#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/tests/reader_request.hpp"

namespace {

using namespace pimo_capture_native;
namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The movies, the input events and the segment spell this length out again as `duration=3` and
// 3'000'000 µs, so a new length has to go to all of them.
constexpr double kSeconds = 3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "composition_frames: %s\n", what.c_str());
    std::exit(1);
}

// The shell splits `arguments` at spaces, so a path put into it must hold neither spaces nor shell
// characters.
void ffmpeg(const std::string& arguments) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 2 " + arguments;
    if (std::system(command.c_str()) != 0)
        fail("ffmpeg failed: " + arguments);
}

// A package with a 1080p screen movie, a 720p camera movie, a cursor, and input events: the
// pointer moving every frame, a click every 0.3 s and a keystroke every 0.5 s.
RecordingProjectManifest makeProject(const fs::path& root) {
    // ffmpeg, cairo and `std::ofstream` create files but no folders, so the folders have to exist
    // first.
    fs::create_directories(root / "sources/0001");
    fs::create_directories(root / "inputs/0001");
    fs::create_directories(root / RecordingProjectLayout::cursorDirectory);
    ffmpeg(
        "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=3 -c:v libx264 -preset "
        "ultrafast -pix_fmt yuv420p -g 30 " +
        (root / RecordingProjectLayout::screen(0)).string());
    ffmpeg(
        "-f lavfi -i testsrc=size=1280x720:rate=30:duration=3 -c:v libx264 -preset "
        "ultrafast -pix_fmt yuv420p -g 30 " +
        (root / RecordingProjectLayout::camera(0)).string());
    cairo_surface_t* cursor = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(cursor);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(cursor, (root / "inputs/cursors/arrow.png").c_str());
    cairo_surface_destroy(cursor);

    std::vector<RecordedInputEvent> events;
    // A step is just short of a thirtieth of a second, so the loop runs 91 times, the last at
    // 2'999'970 µs. The pointer goes from (200, 300) to about (1200, 600), inside the picture
    // throughout.
    for (std::int64_t t = 0; t < 3'000'000; t += 33'333) {
        RecordedInputEvent pointer;
        pointer.timeUs = t;
        pointer.x = 200 + static_cast<double>(t) / 3'000;
        pointer.y = 300 + static_cast<double>(t) / 10'000;
        pointer.cursor = "arrow";
        events.push_back(pointer);
        // The window is as wide as the step, so one step falls into it in each 300'000 µs: t = 0,
        // then 333'330 (remainder 33'330), ten clicks in all. A narrower window would miss some, a
        // wider one could take two steps for one click.
        if (t % 300'000 < 33'333) {
            RecordedInputEvent click = pointer;
            click.kind = RecordedInputEvent::Kind::click;
            click.cursor.reset();
            click.button = 0;
            click.down = true;
            events.push_back(click);
        }
        if (t % 500'000 < 33'333) {
            RecordedInputEvent keys;
            keys.timeUs = t;
            keys.kind = RecordedInputEvent::Kind::keys;
            // Integer division numbers the half seconds, so the six keystrokes run from A to F: t
            // = 533'328 gives 1, hence B.
            keys.keys = std::vector<std::string>{"Ctrl", std::string(1, 'A' + t / 500'000)};
            keys.token = 1;
            events.push_back(keys);
        }
    }
    const std::string chunk = RecordingProjectLayout::chunk(0, 0);
    // The stream is a temporary, closed at the end of this statement, so the chunk is complete on
    // disk before the composition is built.
    std::ofstream(root / chunk) << *encodeRecordedEvents(events);

    // The manifest is handed over in memory and not written into the package. Its paths are
    // relative to `root`, the same strings the files above were written under.
    RecordingProjectManifest manifest;
    manifest.name = "Bench";
    manifest.width = kWidth;
    manifest.height = kHeight;
    manifest.keyboardCaptured = true;
    RecordedSegment segment;
    segment.screen = RecordingProjectLayout::screen(0);
    segment.camera = RecordingProjectLayout::camera(0);
    segment.cameraOffsetUs = 0;
    segment.durationUs = 3'000'000;
    segment.chunks = {{0, 3'000'000, chunk}};
    manifest.segments.push_back(segment);
    manifest.cursors["arrow"] = {"inputs/cursors/arrow.png", 32, 32, 4, 4};
    // The camera settings are optional and have to be created before a shape can be set on them.
    manifest.defaults.camera.emplace();
    manifest.defaults.camera->shape = CameraLayerSettings::Shape::circle;
    manifest.defaults.spotlight = true;
    manifest.defaults.keyboard = true;
    return manifest;
}

std::shared_ptr<const OverlayFrame> overlay() {
    // The image takes `cairo_surface_destroy` as its deleter, so only the drawing context is
    // destroyed by hand below.
    LayerImage image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 200),
                     cairo_surface_destroy);
    cairo_t* cr = cairo_create(image.get());
    cairo_set_source_rgba(cr, 0.5, 0.2, 0.1, 0.7);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The time span is the whole movie, so the overlay is due in each composed frame. The
    // rectangle keeps the image's own 400 × 200 size.
    return std::make_shared<OverlayFrame>(
        OverlayFrame{image, {100, 100, 400, 200}, {{MediaTime::zero(), recordingTime(3'000'000)}}});
}

double elapsedSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

MediaTime frameTime(int index) {
    // Past the 90 frames of the movie the index starts over: 95 gives 5/30 s. Both passes take
    // their times from here, which keeps their work comparable.
    return MediaTime(index % static_cast<int>(kSeconds * 30), 30);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 90;
    const fs::path place =
        fs::temp_directory_path() / ("pimo-composition-bench-" + std::to_string(::getpid()));
    const fs::path root = place / "Bench.movo";
    const RecordingProjectManifest manifest = makeProject(root);
    auto composition =
        recordingComposition(manifest, root, {{MediaTime::zero(), recordingTime(3'000'000)}},
                             std::nullopt, {overlay()}, false);
    if (!composition)
        fail(composition.error().message);

    // Reference: decode both pictures of every frame and convert them to BGRA.
    double convertedSeconds = 0;
    {
        // Each pass builds a reader of its own and starts its clock only afterwards, so the setup
        // counts in neither rate.
        CompositionVideoReader reader(composition->asset);
        BgraConverter screenConverter;
        BgraConverter cameraConverter;
        LayerImage screen = allocateImage(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            auto s = reader.frame(kScreenTrackID, frameTime(i));
            auto c = reader.frame(kCameraTrackID, frameTime(i));
            // The result itself is tested before what it holds, since a failed one must not be
            // dereferenced. A missing picture ends the run, as a skipped conversion would flatter
            // the reference.
            if (!s || !*s || !c || !*c)
                fail("a source frame is missing");
            if (!screen || !screenConverter.convert(**s, screen.get()) ||
                !cameraConverter.image(**c))
                fail("a frame cannot be converted");
        }
        convertedSeconds = elapsedSeconds(start);
    }

    double composedSeconds = 0;
    {
        CompositionVideoReader reader(composition->asset);
        RecordingVideoCompositor compositor;
        const auto context = CompositionRenderContext::of(composition->video);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            // `wait` comes before the next request is started, so one frame is in flight at a time
            // and the rate is that of frames composed one after another.
            auto request = std::make_shared<testing::ReaderRequest>(*composition, reader,
                                                                    frameTime(i), context);
            compositor.startRequest(request);
            if (auto frame = request->wait(); !frame)
                fail(frame.error());
        }
        composedSeconds = elapsedSeconds(start);
    }
    // The scopes above have closed, so both readers are gone before their movies are deleted.
    fs::remove_all(place);

    const double convertedRate = frames / convertedSeconds;
    const double composedRate = frames / composedSeconds;
    std::printf("decode and convert to BGRA: %.1f frames/s\n", convertedRate);
    std::printf("composed with every layer:  %.1f frames/s\n", composedRate);
    // Both passes cover the same number of frames, so this equals the reference's time over the
    // composed time: 0.6 s against 0.8 s prints 0.75.
    std::printf("ratio composed / decode-and-convert: %.2f\n", composedRate / convertedRate);
    pimo_bench::print_load_average();
    return 0;
}
