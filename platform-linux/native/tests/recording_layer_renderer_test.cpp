// Frames composed by the layer renderer and read back: the cursor's hot spot, click circles by
// age and cut, keystroke badges, the spotlight, the camera's hidden ranges, overlays above the
// camera, live settings, and a turned screen picture.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform-linux/native/src/media/RecordingLayerRenderer.hpp"
#include "platform-linux/native/tests/composition_fixtures.hpp"

namespace pimo_capture_native {
namespace {

using testing::Rgba;

MediaTime at(std::int64_t us) {
    return recordingTime(us);
}

class LayerRendererTest : public ::testing::Test {
  protected:
    // Renders `instruction` at `time` over a grey screen (and `camera` when given).
    testing::Surface render(const RecordingRenderInstruction& instruction, std::int64_t timeUs,
                            const AVFrame* camera = nullptr) {
        const int width = static_cast<int>(instruction.canvasSize.width);
        const int height = static_cast<int>(instruction.canvasSize.height);
        testing::Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                                cairo_surface_destroy);
        FramePtr screen = testing::bgraFrame(width, height, testing::kGrey);
        auto rendered =
            renderer_.renderRecordingLayers(*screen, camera, instruction, at(timeUs), canvas.get());
        EXPECT_TRUE(rendered) << rendered.error().message;
        return canvas;
    }

    // The pixel at (x, y) measured from the top-left corner, as recorded events are.
    static Rgba topDown(const testing::Surface& canvas, int x, int y) {
        return testing::pixelAt(canvas.get(), x,
                                cairo_image_surface_get_height(canvas.get()) - 1 - y);
    }

    testing::LayerPackage package_;
    RecordingLayerRenderer renderer_;
};

TEST_F(LayerRendererTest, CursorHotSpotLandsOnThePointer) {
    struct Case {
        std::optional<double> scale;
        std::uint16_t cursorSize;
        double side;  // the drawn cursor's side
    } cases[] = {{std::nullopt, 100, 16}, {2.0, 100, 32}, {1.0, 150, 24}};
    for (const Case& c : cases) {
        auto pointer = testing::pointerAt(1'000'000, 100, 50);
        pointer.scale = c.scale;
        auto instruction = package_.instruction(320, 180, {pointer});
        instruction->layers.cursorSize = c.cursorSize;
        const auto canvas = render(*instruction, 1'500'000);
        const double f = c.side / 16;
        const int left = static_cast<int>(100 - 4 * f);
        const int top = static_cast<int>(50 - 4 * f);
        const int right = static_cast<int>(left + c.side);
        const int bottom = static_cast<int>(top + c.side);
        EXPECT_TRUE(testing::near(topDown(canvas, left + 1, top + 1), testing::kCursorRed))
            << c.side;
        EXPECT_TRUE(testing::near(topDown(canvas, right - 2, bottom - 2), testing::kCursorRed));
        EXPECT_TRUE(testing::near(topDown(canvas, left - 2, top + 2), testing::kGrey));
        EXPECT_TRUE(testing::near(topDown(canvas, right + 1, bottom - 2), testing::kGrey));
        EXPECT_TRUE(testing::near(topDown(canvas, left + 2, bottom + 1), testing::kGrey));
    }
    // Before the first pointer event, or with an unknown cursor id, nothing is drawn.
    auto unknown = package_.instruction(320, 180, {testing::pointerAt(1'000'000, 100, 50, "gone")});
    EXPECT_TRUE(testing::near(topDown(render(*unknown, 1'500'000), 100, 50), testing::kGrey));
    auto early = package_.instruction(320, 180, {testing::pointerAt(1'000'000, 100, 50)});
    EXPECT_TRUE(testing::near(topDown(render(*early, 900'000), 100, 50), testing::kGrey));
}

// Along the row of the click's centre: the distance of the strongest ring pixel and its colour.
std::pair<int, Rgba> ringToTheRight(const testing::Surface& canvas, int cx, int cy) {
    int best = 0;
    int bestDistance = 0;
    Rgba bestColour;
    const int height = cairo_image_surface_get_height(canvas.get());
    for (int dx = 0; dx < 80; ++dx) {
        const Rgba c = testing::pixelAt(canvas.get(), cx + dx, height - 1 - cy);
        if (c.b - c.r > best) {
            best = c.b - c.r;
            bestDistance = dx;
            bestColour = c;
        }
    }
    return {bestDistance, bestColour};
}

TEST_F(LayerRendererTest, ClickCircleGrowsAndFadesWithinItsWindowAfterTheCut) {
    const std::int64_t now = 3'000'000;
    // 1920 wide: base diameter 67.2; the artwork's ring of radius 59/128 of the diameter.
    const double base = 67.2;
    struct Case {
        std::int64_t ageUs;
        bool down;
        std::int64_t cutStartUs;
        bool drawn;
    } cases[] = {
        {200'000, true, 0, true},
        {0, true, 0, true},
        {410'000, true, 0, false},
        {100'000, false, 0, false},
        {100'000, true, now - 50'000, false},
    };
    for (const Case& c : cases) {
        auto instruction =
            package_.instruction(1920, 1080, {testing::clickAt(now - c.ageUs, 500, 400, c.down)});
        instruction->cutStartInputUs = c.cutStartUs;
        const auto canvas = render(*instruction, now);
        const auto [distance, colour] = ringToTheRight(canvas, 500, 400);
        if (!c.drawn) {
            EXPECT_EQ(distance, 0) << c.ageUs;
            continue;
        }
        const double q = c.ageUs / 400'000.0;
        const double radius = base * (1 + 0.5 * q) * 59 / 128;
        EXPECT_NEAR(distance, radius, 1.5) << c.ageUs;
        // The ring's blue at 0.9 × (1 − q) over grey.
        const double alpha = 0.9 * (1 - q);
        const Rgba expected{static_cast<int>(std::lround(alpha * 38.25 + (1 - alpha) * 128)),
                            static_cast<int>(std::lround(alpha * 140.25 + (1 - alpha) * 128)),
                            static_cast<int>(std::lround(alpha * 255 + (1 - alpha) * 128))};
        EXPECT_TRUE(testing::near(colour, expected, 10)) << colour << " " << expected;
    }
}

// The heights of the dark runs (badges) in column `x`, from the top down.
std::vector<int> darkRuns(const testing::Surface& canvas, int x) {
    std::vector<int> runs;
    const int height = cairo_image_surface_get_height(canvas.get());
    int run = 0;
    for (int y = 0; y < height; ++y) {
        const Rgba c = testing::pixelAt(canvas.get(), x, height - 1 - y);
        if (c.r < 60) {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        runs.push_back(run);
    return runs;
}

TEST_F(LayerRendererTest, LastThreeKeystrokesWithinFiveSecondsStackFromTheCorner) {
    const std::int64_t now = 10'000'000;
    std::vector<RecordedInputEvent> events{testing::keysAt(now - 5'000'000, {"Old"})};
    for (int i = 4; i >= 1; --i)
        events.push_back(testing::keysAt(now - i * 1'000'000, {"⌘", std::string(1, 'A' + i)}));
    auto instruction = package_.instruction(1920, 1080, events);
    instruction->layers.keyboard = true;
    // Font 24: badges 58 pixels tall, 16 from the edges, 4 apart.
    auto runs = darkRuns(render(*instruction, now), 16 + 10);
    EXPECT_EQ(runs, (std::vector<int>{58, 58, 58}));

    // Top right: the newest nearest the corner, the next one 4 pixels below it.
    instruction->layers.keyboardCorner = LayerCorner::topRight;
    const auto canvas = render(*instruction, now);
    EXPECT_EQ(darkRuns(canvas, 1920 - 16 - 10), (std::vector<int>{58, 58, 58}));
    EXPECT_TRUE(testing::near(topDown(canvas, 1920 - 26, 16 + 57), {35, 35, 35}, 12));
    EXPECT_TRUE(testing::near(topDown(canvas, 1920 - 26, 16 + 60), testing::kGrey));
    EXPECT_TRUE(testing::near(topDown(canvas, 1920 - 26, 16 + 62), {35, 35, 35}, 12));

    // Keystrokes before the cut are not carried across it.
    instruction->cutStartInputUs = now - 1'500'000;
    EXPECT_EQ(darkRuns(render(*instruction, now), 1920 - 26), std::vector<int>{58});
}

TEST_F(LayerRendererTest, SpotlightLeavesThePointerClearAndDimsBeyondItsRadius) {
    auto instruction =
        package_.instruction(1920, 1080, {testing::pointerAt(0, 960, 540, std::nullopt)});
    instruction->layers.spotlight = true;
    const auto canvas = render(*instruction, 1'000'000);
    const double r = 1080 * 0.09;
    EXPECT_TRUE(testing::near(topDown(canvas, 960, 540), testing::kGrey));
    EXPECT_TRUE(
        testing::near(topDown(canvas, 960 + static_cast<int>(0.78 * r), 540), testing::kGrey));
    const Rgba dimmed{83, 83, 83};
    EXPECT_TRUE(testing::near(topDown(canvas, 960 + static_cast<int>(1.05 * r), 540), dimmed));
    EXPECT_TRUE(testing::near(topDown(canvas, 10, 10), dimmed));
    // Before any pointer event nothing is dimmed.
    EXPECT_TRUE(testing::near(topDown(render(*package_.instruction(1920, 1080), 0), 10, 10),
                              testing::kGrey));
}

TEST_F(LayerRendererTest, CameraHiddenRangesAndOverlaysAboveIt) {
    auto instruction = package_.instruction(640, 360);
    CameraLayerSettings camera;
    camera.shape = CameraLayerSettings::Shape::square;
    camera.hidden = std::vector<SourceTimeRange>{{2'000, 3'000}};
    instruction->layers.camera = camera;
    instruction->cameraSourceAspect = 1;
    // Layer: 140.8 × 140.8, 14.4 from the bottom-right corner; its centre in rows from the top.
    const int cx = 640 - 15 - 70;
    const int cy = 360 - 15 - 70;
    // An overlay over the camera's centre from 4 s to 5 s.
    const auto overlayImage = testing::solidSurface(20, 20, {0, 0, 255});
    instruction->overlays.push_back(std::make_shared<OverlayFrame>(
        OverlayFrame{overlayImage,
                     {cx - 10.0, 360.0 - cy - 10, 20, 20},
                     {{recordingTime(4'000'000), recordingTime(1'000'000)}}}));
    const FramePtr green = testing::bgraFrame(64, 64, {0, 255, 0});
    struct Case {
        std::int64_t timeUs;
        bool visible;
        Rgba centre;
    } cases[] = {
        {1'000'000, true, {0, 255, 0}}, {2'500'000, true, testing::kGrey},
        {3'000'000, true, {0, 255, 0}}, {1'000'000, false, testing::kGrey},
        {4'000'000, true, {0, 0, 255}}, {5'000'000, true, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        instruction->layers.camera->visible = c.visible;
        const auto canvas = render(*instruction, c.timeUs, green.get());
        EXPECT_TRUE(testing::near(topDown(canvas, cx, cy), c.centre))
            << c.timeUs << " " << topDown(canvas, cx, cy);
        EXPECT_TRUE(testing::near(topDown(canvas, 100, 100), testing::kGrey));
    }
    // Without a camera picture there is no camera layer.
    EXPECT_TRUE(testing::near(topDown(render(*instruction, 1'000'000), cx, cy), testing::kGrey));
}

TEST_F(LayerRendererTest, LiveSettingsShowOnTheNextFrame) {
    auto base = package_.instruction(320, 180, {testing::pointerAt(0, 100, 50)});
    auto presentation = std::make_shared<RecordingLayerPresentation>(base->layers);
    const auto live = base->withLayerPreview(presentation);
    EXPECT_TRUE(testing::near(topDown(render(*live, 1'000), 100, 50), testing::kCursorRed));
    RecordingLayerSettings hidden = base->layers;
    hidden.cursor = false;
    presentation->update(hidden);
    EXPECT_TRUE(testing::near(topDown(render(*live, 2'000), 100, 50), testing::kGrey));
    // The instruction the copy came from still draws its own settings.
    EXPECT_TRUE(testing::near(topDown(render(*base, 1'000), 100, 50), testing::kCursorRed));
}

TEST_F(LayerRendererTest, ScreenIsTurnedByItsTransformFromTheBottomLeft) {
    auto instruction = package_.instruction(64, 64);
    instruction->layers.cursor = false;
    // A quarter turn of a 32 × 64 picture (red left, blue right): 64 wide, 32 tall.
    instruction->screenTransform = {0, 1, -1, 0, 64, 0};
    testing::Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64),
                            cairo_surface_destroy);
    FramePtr screen = testing::bgraFrame(32, 64, {255, 0, 0}, {0, 0, 255});
    ASSERT_TRUE(
        renderer_.renderRecordingLayers(*screen, nullptr, *instruction, at(0), canvas.get()));
    // The turned picture fills the lower half; the upper half stays clear.
    EXPECT_EQ(topDown(canvas, 32, 10).a, 0);
    EXPECT_TRUE(testing::near(topDown(canvas, 32, 40), {255, 0, 0}));
    EXPECT_TRUE(testing::near(topDown(canvas, 32, 60), {0, 0, 255}));
}

TEST_F(LayerRendererTest, FailingEventReaderFailsTheFrame) {
    auto instruction = package_.instruction(64, 64);
    std::filesystem::remove_all(package_.root() / "inputs/0001");
    testing::Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64),
                            cairo_surface_destroy);
    FramePtr screen = testing::bgraFrame(64, 64, testing::kGrey);
    EXPECT_FALSE(
        renderer_.renderRecordingLayers(*screen, nullptr, *instruction, at(0), canvas.get()));
}

}  // namespace
}  // namespace pimo_capture_native
