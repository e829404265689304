// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingPresets.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/src/json/value.hpp"
#include "platform-linux/native/src/recording/RecordingFramePlacement.hpp"

namespace pimo_capture_native {
namespace {

namespace json = pimo_capture_core::json;

// An unknown name gives nullopt, which stops the table test at that row instead of testing a wrong
// quality.
std::optional<RecordingQuality> qualityNamed(const std::string& name) {
    if (name == "balanced")
        return RecordingQuality::balanced;
    if (name == "high")
        return RecordingQuality::high;
    if (name == "compact")
        return RecordingQuality::compact;
    return std::nullopt;
}

// A key that is absent or holds no number reads as -1, so the callers need no null check of their
// own.
double number(const json::Value& c, const char* key) {
    const json::Value* v = c.find(key);
    return v && v->as_number() ? *v->as_number() : -1;
}

// The table the recording setup page's tests read too.
TEST(RecordingPresets, SizesFollowTheSharedTable) {
    std::ifstream file(std::string(PIMO_NATIVE_FIXTURES) + "/recording_sizes.json");
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = json::Value::parse(text.str());
    ASSERT_TRUE(parsed.has_value());
    const auto* cases = parsed->find("cases") ? parsed->find("cases")->as_array() : nullptr;
    // An empty table would let the loop pass without checking a single size.
    ASSERT_TRUE(cases && !cases->empty());
    for (const json::Value& c : *cases) {
        auto quality = qualityNamed(*c.find("quality")->as_string());
        ASSERT_TRUE(quality);
        VideoSize expected{int(number(c, "width")), int(number(c, "height"))};
        EXPECT_EQ(
            dimensions(*quality, number(c, "widthPt"), number(c, "heightPt"), number(c, "scale")),
            expected)
            << *c.find("quality")->as_string() << " " << number(c, "widthPt") << " x "
            << number(c, "heightPt") << " at " << number(c, "scale");
    }
}

TEST(RecordingPresets, NonFiniteSizesCountAsTwoPixels) {
    // Each side is judged by itself: the NaN width becomes 2 while the height of 100 stays.
    EXPECT_EQ(dimensions(RecordingQuality::balanced, std::nan(""), 100, 1), (VideoSize{2, 100}));
    // A huge but finite square is brought down to the balanced bound of 1440 on both sides and
    // stays square.
    EXPECT_EQ(dimensions(RecordingQuality::balanced, 1e12, 1e12, 1), (VideoSize{1440, 1440}));
}

TEST(RecordingPresets, BitRateIsExactAndNeverBelowTheFloor) {
    struct Case {
        RecordingQuality quality;
        int width, height;
        std::int64_t bitsPerSecond;
    };
    // The rate is the pixel count times a factor of the quality: 1.2 for balanced (3,686,400
    // pixels give 4,423,680), 3 for high and 0.75 for compact. The last two cases fall below the
    // floor: 320 x 240 at 0.75 would be 57,600, so 250,000 is used.
    for (auto c : {Case{RecordingQuality::balanced, 2560, 1440, 4'423'680},
                   Case{RecordingQuality::high, 3840, 2160, 24'883'200},
                   Case{RecordingQuality::compact, 1920, 1080, 1'555'200},
                   Case{RecordingQuality::compact, 320, 240, 250'000},
                   Case{RecordingQuality::balanced, 2, 2, 250'000}})
        EXPECT_EQ(bitrate(c.quality, c.width, c.height), c.bitsPerSecond)
            << rawValue(c.quality) << " " << c.width << " x " << c.height;
}

TEST(RecordingPresets, RawValuesAndEncoderSettings) {
    EXPECT_EQ(recordingQuality(0), RecordingQuality::balanced);
    EXPECT_EQ(recordingQuality(1), RecordingQuality::high);
    EXPECT_EQ(recordingQuality(2), RecordingQuality::compact);
    // 3 is the first number past the known qualities; it gives no value rather than a default one.
    EXPECT_EQ(recordingQuality(3), std::nullopt);
    EXPECT_EQ(rawValue(RecordingQuality::compact), 2u);

    auto settings = videoSettings(RecordingQuality::compact, 1920, 1080);
    EXPECT_EQ(settings.encoder, "libx264");
    EXPECT_EQ(settings.preset, "superfast");
    EXPECT_EQ(settings.tune, "zerolatency");
    EXPECT_EQ(settings.profile, "high");
    EXPECT_EQ(settings.width, 1920);
    EXPECT_EQ(settings.height, 1080);
    // The same rate that the bit rate test expects for compact at 1920 x 1080.
    EXPECT_EQ(settings.bitRate, 1'555'200);
    EXPECT_EQ(settings.frameRate, 30);
    // Without B-frames no frame has to wait for a later one, which goes with the zerolatency tune.
    EXPECT_EQ(settings.maxBFrames, 0);
    EXPECT_EQ(settings.keyFrameIntervalUs, 1'000'000);
    EXPECT_EQ(settings.pixelFormat, AV_PIX_FMT_NV12);
    EXPECT_EQ(settings.colorSpace, AVCOL_SPC_BT709);
    EXPECT_EQ(settings.colorRange, AVCOL_RANGE_MPEG);
}

TEST(RecordingFramePlacement, MapsPointsThroughTheLatestFrame) {
    RecordingFramePlacement placement;
    EXPECT_FALSE(placement.snapshot());
    // The rectangles are the frame's place on the screen in points and its content, followed by
    // the scale from points to pixels.
    placement.update({{100, 200, 800, 600}, {0, 0, 800, 600}, 2});
    // An update with a scale that is zero, negative or not finite is dropped. Were one taken, the
    // snapshot would show the 1 x 1 frame instead of the one before.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        placement.update({{0, 0, 1, 1}, {0, 0, 1, 1}, bad});
    auto geometry = placement.snapshot();
    ASSERT_TRUE(geometry);
    // The content is kept in pixels: 800 x 600 times 2.
    EXPECT_EQ(geometry->content, (PointRect{0, 0, 1600, 1200}));
    EXPECT_EQ(geometry->scale(), 2);

    struct Case {
        RecordingPoint point;
        std::optional<RecordingPoint> pixels;
    };
    // A point is taken relative to the frame and then scaled: (500 - 100) * 2 = 800 and (500 -
    // 200) * 2 = 600. The left and top edges belong to the frame, the right edge at 100 + 800 =
    // 900 does not.
    for (auto c :
         {Case{{500, 500}, RecordingPoint{800, 600}}, Case{{100, 200}, RecordingPoint{0, 0}},
          Case{{900, 500}, std::nullopt}, Case{{99, 500}, std::nullopt}})
        EXPECT_EQ(geometry->position(c.point), c.pixels) << c.point.x << ", " << c.point.y;

    // The scale is the content width over the screen width, but a width below one point divides as
    // one: 4 / 1 = 4, not 4 / 0.5 = 8.
    RecordingFrameGeometry thin{{0, 0, 0.5, 10}, {0, 0, 4, 10}};
    EXPECT_EQ(thin.scale(), 4);
    // A frame without width contains no point, not even its own origin.
    RecordingFrameGeometry empty{{0, 0, 0, 10}, {0, 0, 4, 10}};
    EXPECT_FALSE(empty.position({0, 0}));
}

}  // namespace
}  // namespace pimo_capture_native
