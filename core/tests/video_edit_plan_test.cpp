// The export plan's checks: segments, layer settings, overlay counts, the pixel budget and each
// overlay, in their order.
#include "core/src/video_edit/plan.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo_capture_core::video_edit::plan {
namespace {

// Used as an overlay's x to catch 32-bit wrapping: x plus a width of 1 would come round to 0 and
// seem to lie inside the frame.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
const VideoInfo kVideo{1000, 1920, 1080};

// Builds an image whose bytes are all 9, four to a pixel. The value() call throws if create
// refuses the size, so a broken helper can't pass for a refusal under test.
image::RgbaImage image_of(std::uint32_t width, std::uint32_t height) {
    return image::RgbaImage::create(width, height,
                                    std::vector<std::uint8_t>(std::size_t{width} * height * 4, 9))
        .value();
}

// Places an overlay 1 pixel high at the top edge, so only x, width and time ranges vary. It
// matches image_of(width, 1).
OverlayPlacement placement(std::uint32_t x, std::uint32_t width,
                           std::vector<TimeRange> ranges = {{0, 100}}) {
    return {x, 0, width, 1, std::move(ranges)};
}

VideoExportPlan plan_of(std::vector<TimeRange> segments,
                        std::vector<OverlayPlacement> overlays = {},
                        std::optional<layers::RecordingLayers> layers = std::nullopt) {
    VideoExportPlan plan;
    plan.segments = std::move(segments);
    plan.overlays = std::move(overlays);
    plan.layers = std::move(layers);
    return plan;
}

// All copies sit on the same pixel, which the plan allows; only their number matters to the count
// checks.
std::vector<OverlayPlacement> overlays(std::size_t count) {
    return std::vector<OverlayPlacement>(count, placement(0, 1));
}

// Gives the bare message, or an empty string on success, so "" in a table means that the input
// must be accepted.
std::string refusal(const Result<void>& result) {
    return result ? "" : result.error().text();
}
template <typename T>
std::string refusal(const Result<T>& result) {
    return result ? "" : result.error().text();
}

// The kept total must reach 100 ms. Segments of 0–60 and 60–100 add up to 60 + 40 = 100 and pass,
// while 0–60 and 60–99 give 99 and fail. Segments may touch, as these do, but may not overlap or
// run backwards.
TEST(ExportPlan, SegmentsAreCheckedEachInTurnThenTheirTotal) {
    struct Case {
        std::uint32_t duration_ms;
        std::vector<TimeRange> segments;
        std::string refusal;
    };
    const Case cases[] = {
        {1000, {}, "the edited video is too short"},
        {1000, {{0, 60}, {60, 100}}, ""},
        {1000, {{0, 60}, {60, 99}}, "the edited video is too short"},
        {1000, {{0, 100}, {50, 150}}, "segments overlap or are out of order"},
        {1000, {{200, 300}, {0, 100}}, "segments overlap or are out of order"},
        // The segment's own test comes before its comparison with the previous one.
        {120, {{0, 100}, {50, 150}}, "a segment is empty or outside the video"},
        {1000, {{900, 1000}}, ""},
        {1000, {{900, 1001}}, "a segment is empty or outside the video"},
        {1000, {{0, 500}, {5, 5}}, "a segment is empty or outside the video"},
        {1000, {{300, 200}}, "a segment is empty or outside the video"},
    };
    for (const Case& c : cases) {
        // Only the duration changes from case to case; the frame size is a fixed filler.
        EXPECT_EQ(refusal(validate_segments(c.segments, {c.duration_ms, 640, 480})), c.refusal)
            << c.duration_ms << " ms, " << c.segments.size() << " segments";
    }
}

// Several cases break two rules at once, so the message shows which check ran first. With 513
// overlays and 512 images, both the image count and the overlay limit are wrong, and the image
// count must be reported.
TEST(ExportPlan, ChecksRunInOrderAndTheFirstFailureDecides) {
    layers::RecordingLayers bad_sizes{};
    bad_sizes.cursor_size = 10;
    // The keyboard size is acceptable, which leaves the cursor size of 10 as the only reason for
    // refusal. The good layers differ from these in that one field.
    bad_sizes.keyboard_size = 100;
    layers::RecordingLayers good_layers = bad_sizes;
    good_layers.cursor_size = 100;

    struct Case {
        const char* what;
        VideoExportPlan plan;
        std::size_t images;
        std::string refusal;
    };
    const Case cases[] = {
        {"segment before layers", plan_of({{0, 2000}}, {}, bad_sizes), 0,
         "a segment is empty or outside the video"},
        {"layers before images", plan_of({{0, 1000}}, {placement(0, 1)}, bad_sizes), 0,
         "invalid recording layer size"},
        {"nothing painted", plan_of({{0, 1000}}, {}, good_layers), 0, ""},
        {"513 overlays, 512 images", plan_of({{0, 1000}}, overlays(513)), 512,
         "every overlay needs exactly one image"},
        {"513 overlays", plan_of({{0, 1000}}, overlays(513)), 513, "too many overlays"},
        {"512 overlays", plan_of({{0, 1000}}, overlays(512)), 512, ""},
    };
    for (const Case& c : cases) {
        // Each image is 1 × 1, the size of the overlays in the table, so the cases that reach the
        // overlay checks can't fail there.
        std::vector<image::RgbaImage> images(c.images, image_of(1, 1));
        EXPECT_EQ(refusal(VideoExportPlan::validate(c.plan, std::move(images), kVideo)), c.refusal)
            << c.what;
    }
}

TEST(ExportPlan, EachOverlayIsHeldToItsImageTheFrameAndTheOutput) {
    // One overlay on a 1920 × 1080 video whose output is 1,000 ms; the image is 1 pixel high.
    struct Case {
        OverlayPlacement overlay;
        std::uint32_t image_width;
        std::string refusal;
    };
    // An overlay may touch the frame's edge but not cross it: 1910 + 10 = 1920 passes and 1910 +
    // 11 = 1921 does not. Its time ranges, unlike segments, may overlap and come in any order, but
    // each must be non-empty and end by 1,000 ms.
    const Case cases[] = {
        {placement(0, 0), 1, "an overlay image does not match its size"},
        {placement(0, 3), 2, "an overlay image does not match its size"},
        {placement(1910, 10), 10, ""},
        {placement(1910, 11), 11, "an overlay lies outside the video"},
        {placement(kMax, 1), 1, "an overlay lies outside the video"},
        {{0, 1080, 1, 1, {{0, 1}}}, 1, "an overlay lies outside the video"},
        {placement(0, 1, {{900, 1000}, {0, 950}}), 1, ""},
        {placement(0, 1, {}), 1, "an overlay shows at no time, or past the end"},
        {placement(0, 1, {{0, 100}, {7, 7}}), 1, "an overlay shows at no time, or past the end"},
        {placement(0, 1, {{900, 1001}}), 1, "an overlay shows at no time, or past the end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(validate_overlay(c.overlay, image_of(c.image_width, 1), kVideo, 1000)),
                  c.refusal)
            << "x " << c.overlay.x << ", width " << c.overlay.width;
    }
}

TEST(ExportPlan, OverlaysAreCheckedAgainstTheJoinedOutputInPaintOrder) {
    // Two kept segments make 300 ms of output out of 1,000 ms of source; the second overlay is
    // the first faulty one in paint order.
    const VideoExportPlan plan =
        plan_of({{0, 100}, {500, 700}},
                {placement(0, 1, {{0, 300}}), placement(0, 1, {{0, 301}}), placement(0, 2)});
    // The images are 1 pixel wide, so the third overlay, 2 wide, is faulty too. Its size message
    // would appear if checking went on past the second, whose range ends at 301 ms, 1 ms beyond
    // the output.
    std::vector<image::RgbaImage> images(3, image_of(1, 1));
    EXPECT_EQ(refusal(VideoExportPlan::validate(plan, std::move(images), kVideo)),
              "an overlay shows at no time, or past the end");
}

TEST(ExportPlan, AValidPlanHandsItsSegmentsAndPixelsOverWithoutCopying) {
    // The output is 400 + 400 = 800 ms long, so the range 700–800 ends exactly at its limit. The
    // second overlay's ranges are out of order on purpose and must come through unsorted.
    const VideoExportPlan plan = plan_of(
        {{0, 400}, {600, 1000}}, {{5, 6, 2, 1, {{0, 10}}}, {0, 0, 1, 1, {{700, 800}, {0, 10}}}});
    std::vector<image::RgbaImage> images;
    images.push_back(image_of(2, 1));
    images.push_back(image_of(1, 1));
    // Taken before the images are moved away. Moving keeps the pixel buffer where it is, so
    // finding the same address in the result proves that nothing was copied.
    const std::uint8_t* first_pixels = images[0].pixels().data();

    auto validated = VideoExportPlan::validate(plan, std::move(images), kVideo);
    ASSERT_TRUE(validated) << validated.error();
    EXPECT_EQ(validated->segments, plan.segments);
    ASSERT_EQ(validated->overlays.size(), 2u);
    EXPECT_EQ(validated->overlays[0].image.pixels().data(), first_pixels);
    EXPECT_EQ(validated->overlays[0].x, 5u);
    EXPECT_EQ(validated->overlays[0].y, 6u);
    EXPECT_EQ(validated->overlays[1].ranges, plan.overlays[1].ranges);
}

TEST(ExportPlan, OverlayPixelsMayTakeUpTo768MiBInAll) {
    // Three 8192 × 8192 images are exactly 805,306,368 bytes; one pixel more is too much.
    const VideoInfo video{1000, 8192, 8192};
    const OverlayPlacement full_frame{0, 0, 8192, 8192, {{0, 1000}}};
    VideoExportPlan plan = plan_of({{0, 1000}}, {full_frame, full_frame, full_frame});
    std::vector<image::RgbaImage> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(image_of(8192, 8192));

    auto validated = VideoExportPlan::validate(plan, std::move(images), video);
    ASSERT_TRUE(validated) << validated.error();

    // The large images are taken back from the first result rather than built again. The vector
    // was moved from, so it is cleared first to give it a known state.
    images.clear();
    for (ExportOverlay& overlay : validated->overlays)
        images.push_back(std::move(overlay.image));
    images.push_back(image_of(1, 1));
    // The fourth overlay keeps overlays and images equal in number; otherwise the count check
    // would refuse the plan before the pixel budget was reached.
    plan.overlays.push_back(placement(0, 1));
    EXPECT_EQ(refusal(VideoExportPlan::validate(plan, std::move(images), video)),
              "overlays are too large");
}

}  // namespace
}  // namespace pimo_capture_core::video_edit::plan
