/*
 * Builds the inputs that composition tests draw from: two-coloured frames in memory, a temporary
 * package on disk and single input events. The package's constructor writes the cursor picture and
 * loads the assets once; each instruction then shares those assets and gets a reader over a
 * freshly written event chunk. Setup that fails in allocating a frame, loading assets or opening a
 * reader throws, so a test does not go on with a half-built fixture.
 */
#include "platform-linux/native/tests/composition_fixtures.hpp"

#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordedEventReader.hpp"

namespace pimo_capture_native::testing {

namespace fs = std::filesystem;

FramePtr bgraFrame(int width, int height, Rgba left, Rgba right) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::bad_alloc();
    for (int y = 0; y < height; ++y) {
        // Rows are found through linesize, because the allocator may pad them beyond 4 * width
        // bytes.
        std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < width; ++x) {
            // With an odd width the middle column counts as left: at width 5, columns 0 to 2 are
            // left and 3 to 4 right.
            const Rgba& c = 2 * x < width ? left : right;
            row[4 * x] = static_cast<std::uint8_t>(c.b);
            row[4 * x + 1] = static_cast<std::uint8_t>(c.g);
            row[4 * x + 2] = static_cast<std::uint8_t>(c.r);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

// root_ can be built from place_ because place_ is declared before it; the temporary directory
// also outlives the other members on destruction.
LayerPackage::LayerPackage() : root_(place_.path() / "Take.movo") {
    fs::create_directories(root_ / RecordingProjectLayout::cursorDirectory);
    const Surface cursor = solidSurface(16, 16, kCursorRed);
    const fs::path cursorPath = root_ / "inputs/cursors/arrow.png";
    EXPECT_EQ(cairo_surface_write_to_png(cursor.get(), cursorPath.c_str()), CAIRO_STATUS_SUCCESS);
    manifest_ = validManifest();
    manifest_.cursors["arrow"] = {"inputs/cursors/arrow.png", 16, 16, 4, 4};
    auto loaded = RecordingLayerAssets::load(manifest_, root_);
    if (!loaded)
        throw std::runtime_error(loaded.error().message);
    assets_ = *loaded;
}

std::shared_ptr<RecordedEventReader> LayerPackage::events(
    const std::vector<RecordedInputEvent>& events) {
    // The counter gives each call its own chunk file, so a reader made earlier keeps its events
    // when another instruction is built from the same package.
    const std::string path = RecordingProjectLayout::chunk(0, chunks_++);
    fs::create_directories((root_ / path).parent_path());
    write_file(root_ / path, *encodeRecordedEvents(events));
    auto reader = RecordedEventReader::create(root_, {{0, 60'000'000, path}});
    if (!reader)
        throw std::runtime_error(reader.error().message);
    return *reader;
}

std::shared_ptr<RecordingRenderInstruction> LayerPackage::instruction(
    double width, double height, const std::vector<RecordedInputEvent>& events) {
    auto instruction = std::make_shared<RecordingRenderInstruction>();
    instruction->timeRange = {MediaTime::zero(), recordingTime(60'000'000)};
    instruction->canvasSize = {width, height};
    instruction->screenID = 1;
    instruction->layers.clicks = true;
    instruction->layers.cursor = true;
    // `this->` is needed, as the parameter hides the method of the same name.
    instruction->events = this->events(events);
    instruction->assets = assets_;
    return instruction;
}

RecordedInputEvent pointerAt(std::int64_t timeUs, double x, double y,
                             std::optional<std::string> cursor) {
    RecordedInputEvent e;
    e.timeUs = timeUs;
    e.kind = RecordedInputEvent::Kind::pointer;
    e.x = x;
    e.y = y;
    e.cursor = std::move(cursor);
    return e;
}

RecordedInputEvent clickAt(std::int64_t timeUs, double x, double y, bool down) {
    RecordedInputEvent e;
    e.timeUs = timeUs;
    e.kind = RecordedInputEvent::Kind::click;
    e.x = x;
    e.y = y;
    e.button = 0;
    e.down = down;
    return e;
}

RecordedInputEvent keysAt(std::int64_t timeUs, std::vector<std::string> keys) {
    RecordedInputEvent e;
    e.timeUs = timeUs;
    e.kind = RecordedInputEvent::Kind::keys;
    e.keys = std::move(keys);
    e.token = 1;
    return e;
}

}  // namespace pimo_capture_native::testing
