// The camera layer's geometry from the examples of its design, the corner placement the badges
// share, and the drawing of a solid and a two-coloured camera over a background.
#include <cairo.h>
#include <gtest/gtest.h>

#include "platform-linux/native/src/media/CameraLayer.hpp"
#include "platform-linux/native/tests/layer_pixels.hpp"

namespace pimo_capture_native {
namespace {

using testing::Rgba;

constexpr double kTolerance = 1e-9;

// Compares each side on its own, so a failure tells whether the placement or the size is off. The
// tolerance absorbs rounding in sizes such as 1920 * 0.22.
void expectRect(const LayerRect& actual, const LayerRect& expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// Leaves the other settings at their defaults, which the tests rely on: with no corner set, the
// frame is expected at the bottom right.
CameraLayerSettings camera(CameraLayerSettings::Shape shape, std::uint16_t size = 22) {
    CameraLayerSettings s;
    s.shape = shape;
    s.size = size;
    return s;
}

TEST(CameraLayerGeometryTest, AspectFollowsShapeThenAspectSetting) {
    using Shape = CameraLayerSettings::Shape;
    using Aspect = CameraLayerSettings::Aspect;
    struct Case {
        Shape shape;
        std::optional<Aspect> aspect;
        double expected;
    } cases[] = {
        {Shape::circle, Aspect::wide, 1},           {Shape::square, Aspect::original, 1},
        {Shape::rounded, std::nullopt, 4.0 / 3.0},  {Shape::rounded, Aspect::classic, 4.0 / 3.0},
        {Shape::rounded, Aspect::wide, 16.0 / 9.0}, {Shape::rounded, Aspect::original, 2.5},
    };
    // The picture's own aspect is given as 2.5, a value no preset has, so it can come back for the
    // original setting alone. Circle and square give 1 whatever the aspect setting says, and a
    // rounded frame without one falls back to 4:3.
    for (const Case& c : cases) {
        CameraLayerSettings s = camera(c.shape);
        s.aspect = c.aspect;
        EXPECT_NEAR(cameraLayerAspect(s, 2.5), c.expected, kTolerance);
    }
}

TEST(CameraLayerGeometryTest, FrameIsCappedByHeightAndPlacedInCornerOrAtPosition) {
    // Size 45 of 1920 × 1080, aspect 1: min(864, 486), the height cap wins; margin 16.
    expectRect(cameraLayerRect(camera(CameraLayerSettings::Shape::circle, 45), {0, 0, 1920, 1080}),
               {1920 - 16 - 486, 16, 486, 486});
    // A 300 × 200 canvas keeps a margin of 8; top-left corner; size 20 → 60 × 60.
    CameraLayerSettings topLeft = camera(CameraLayerSettings::Shape::square, 20);
    // Rectangles have their origin at the bottom left with y growing upwards, so a top corner has
    // the large y: 200 - 8 - 60 = 132.
    topLeft.corner = LayerCorner::topLeft;
    expectRect(cameraLayerRect(topLeft, {0, 0, 300, 200}), {8, 200 - 8 - 60, 60, 60});
    // Free position (0, 0) is flush with the top-left corner; every placement is relative to the
    // canvas's own origin.
    CameraLayerSettings placed = camera(CameraLayerSettings::Shape::rounded);
    // A free position takes the place of the corner and drops the margin. Its y counts down from
    // the top, against the direction of the rectangle's y, so 0 gives the highest y the frame can
    // have.
    placed.position = CameraPosition{0, 0};
    // Size 22 is a percentage of the canvas width: 422.4 wide and, at 4:3, 316.8 high. That is
    // below the height cap of 486, so the width stands.
    const double width = 1920 * 0.22;
    expectRect(cameraLayerRect(placed, {0, 0, 1920, 1080}),
               {0, 1080 - width * 0.75, width, width * 0.75});
    // 10,000 is the far end of the range on both axes, the bottom-right corner. With the canvas at
    // (100, 50), x is 100 + 1920 - 422.4 = 1597.6 and y is the canvas's own 50.
    placed.position = CameraPosition{10'000, 10'000};
    expectRect(cameraLayerRect(placed, {100, 50, 1920, 1080}),
               {100 + 1920 - width, 50, width, width * 0.75});
}

TEST(CameraLayerGeometryTest, CornerRectSitsMarginAwayFromBothEdges) {
    // The origin is not zero and differs per axis, so a placement that forgets it or swaps the
    // axes fails. For the top left, y is 20 + 300 - 5 - 40 = 275.
    const LayerRect canvas{10, 20, 400, 300};
    struct Case {
        LayerCorner corner;
        LayerRect expected;
    } cases[] = {
        {LayerCorner::topLeft, {15, 20 + 300 - 5 - 40, 100, 40}},
        {LayerCorner::topRight, {10 + 400 - 5 - 100, 20 + 300 - 5 - 40, 100, 40}},
        {LayerCorner::bottomLeft, {15, 25, 100, 40}},
        {LayerCorner::bottomRight, {10 + 400 - 5 - 100, 25, 100, 40}},
    };
    for (const Case& c : cases)
        expectRect(layerCornerRect({100, 40}, canvas, c.corner, 5), c.expected);
}

TEST(CameraLayerGeometryTest, ImageRectCoversFrameAndFollowsFraming) {
    // The picture fills the frame and the excess hangs over: at height 300 a 16:9 picture is 533.3
    // wide, so 116.7 is cut from each side.
    CameraLayerSettings s = camera(CameraLayerSettings::Shape::square);
    // A 16:9 picture in a square of 300, centred.
    expectRect(cameraImageRect(s, {1920, 1080}, {0, 0, 300, 300}),
               {-(1600.0 / 3 - 300) / 2, 0, 1600.0 / 3, 300});
    // Zoom 200 with x 0, y 0: twice the size, left and top edges on the frame's.
    s.framing = CameraLayerSettings::Framing{200, 0, 0};
    // The 800 × 600 image has its top edge at -290 + 600 = 310, the same as the frame's 10 + 300.
    expectRect(cameraImageRect(s, {400, 300}, {10, 10, 400, 300}), {10, 10 - 300, 800, 600});
}

TEST(CameraLayerGeometryTest, CornerRadiusByShapeAndRoundness) {
    CameraLayerSettings rounded = camera(CameraLayerSettings::Shape::rounded);
    // With no roundness set, the smaller frame gets 12, which is 8 percent of its shorter side.
    // The same share of 300 would be 24, but the larger frame stays at 16.
    EXPECT_NEAR(cameraCornerRadius(rounded, {0, 0, 400, 300}), 16, kTolerance);
    EXPECT_NEAR(cameraCornerRadius(rounded, {0, 0, 200, 150}), 12, kTolerance);
    rounded.roundness = 25;
    // A roundness of 25 is a percentage of the shorter side: 150 * 0.25 = 37.5, beyond the 16 of
    // the default.
    EXPECT_NEAR(cameraCornerRadius(rounded, {0, 0, 200, 150}), 37.5, kTolerance);
    EXPECT_NEAR(cameraCornerRadius(camera(CameraLayerSettings::Shape::circle), {0, 0, 90, 90}), 45,
                kTolerance);
}

// A 200 × 100 grey canvas drawn in the layers' space.
struct Canvas {
    // Must be declared before the context, which is created from it. The destructor ends the
    // context first, while the surface still exists.
    testing::Surface surface = testing::solidSurface(200, 100, {128, 128, 128});
    cairo_t* cr = cairo_create(surface.get());
    Canvas() { useLayerSpace(cr, 100); }
    ~Canvas() { cairo_destroy(cr); }
    Rgba at(int x, int y) { return testing::pixelAt(surface.get(), x, y); }
};

TEST(CameraLayerDrawingTest, CircleReplacesBackgroundInsideItsDiscOnly) {
    Canvas canvas;
    CameraLayerSettings s = camera(CameraLayerSettings::Shape::circle, 40);
    s.corner = LayerCorner::bottomLeft;
    const auto red = testing::solidSurface(64, 48, {255, 0, 0});
    renderCameraLayer(red.get(), s, canvas.cr, {0, 0, 200, 100}, 4.0 / 3.0);
    // Frame: 45 × 45 (height cap), margin 4, so the disc is centred at (26.5, 26.5).
    EXPECT_TRUE(testing::near(canvas.at(26, 26), {255, 0, 0})) << canvas.at(26, 26);
    // This pixel lies inside the square frame, which starts at (4, 4), but about 28 from the
    // disc's centre against a radius of 22.5. It shows that the circle is clipped.
    EXPECT_TRUE(testing::near(canvas.at(6, 6), {128, 128, 128})) << canvas.at(6, 6);
    EXPECT_TRUE(testing::near(canvas.at(100, 50), {128, 128, 128}));
}

TEST(CameraLayerDrawingTest, MirrorSwapsTheHalvesInPlace) {
    CameraLayerSettings s = camera(CameraLayerSettings::Shape::square, 40);
    s.corner = LayerCorner::topRight;
    const auto halves = testing::halvesSurface(40, 40, {255, 0, 0}, {0, 0, 255});
    // A fresh canvas for each pass keeps the first drawing from showing through the second. The
    // frame has the same place in both, since mirroring flips the picture within it.
    for (bool mirror : {false, true}) {
        Canvas canvas;
        s.mirror = mirror;
        renderCameraLayer(halves.get(), s, canvas.cr, {0, 0, 200, 100}, 1);
        // Frame: 45 × 45 at (151, 51); its left and right quarters.
        const Rgba left = canvas.at(160, 73);
        const Rgba right = canvas.at(186, 73);
        EXPECT_TRUE(testing::near(left, mirror ? Rgba{0, 0, 255} : Rgba{255, 0, 0})) << left;
        EXPECT_TRUE(testing::near(right, mirror ? Rgba{255, 0, 0} : Rgba{0, 0, 255})) << right;
        EXPECT_TRUE(testing::near(canvas.at(140, 73), {128, 128, 128}));
    }
}

}  // namespace
}  // namespace pimo_capture_native
