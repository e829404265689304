// The editor's time arithmetic: lengths, progress percentages and the output timeline's mapping.
#include "core/src/video_edit/timing.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace pimo_capture_core::video_edit::timing {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(Timing, OutputLengthSkipsEmptySegmentsAndSaturates) {
    // The empty and the reversed segment count as 0, so the total is 60 + 40 = 100. Plain unsigned
    // subtraction would turn 50 − 90 into a huge length.
    const std::vector<TimeRange> kept{{0, 60}, {80, 80}, {90, 50}, {60, 100}};
    EXPECT_EQ(output_length_ms(kept), 100u);
    // The sum would be 2 above the largest 32-bit number, so it stays at that number.
    const std::vector<TimeRange> huge{{0, kMax}, {0, 2}};
    EXPECT_EQ(output_length_ms(huge), kMax);
    EXPECT_EQ(output_length_ms({}), 0u);
}

TEST(Timing, EndsWithinNeverWraps) {
    EXPECT_TRUE(ends_within(1910, 10, 1920));
    EXPECT_FALSE(ends_within(1910, 11, 1920));
    // In 32 bits this start plus 1 would wrap to 0 and wrongly count as inside.
    EXPECT_FALSE(ends_within(kMax, 1, kMax));
    EXPECT_TRUE(ends_within(0, kMax, kMax));
}

TEST(Timing, ProgressBecomesAWholePercentAfterSinglePrecisionRounding) {
    struct Case {
        float reported;
        float kept;
        int percent;
    };
    // Finite values are clamped to 0–1, while NaN and both infinities become 0, so +∞ is not taken
    // for finished. Percentages are cut off, not rounded up: 0.999999 gives 99.
    const Case cases[] = {
        {0.0f, 0.0f, 0},
        {0.004f, 0.004f, 0},
        {0.25f, 0.25f, 25},
        {0.29f, 0.29f, 29},  // 0.2899999…, yet 29: the product is rounded before truncation
        {0.999999f, 0.999999f, 99},
        {1.0f, 1.0f, 100},
        {1.5f, 1.0f, 100},
        {-0.5f, 0.0f, 0},
        {NAN, 0.0f, 0},
        {INFINITY, 0.0f, 0},
        {-INFINITY, 0.0f, 0},
    };
    for (const Case& c : cases) {
        const float kept = normalised_fraction(c.reported);
        EXPECT_EQ(kept, c.kept) << c.reported;
        EXPECT_EQ(whole_percent(kept), c.percent) << c.reported;
    }
}

// Fractions of a microsecond are dropped, so 0.0009 ms, or 0.9 µs, gives 0. The cap at 2^62
// matters because converting a double too large for the integer type is undefined.
TEST(Timing, MillisecondsFromPagesBecomeClampedMicroseconds) {
    EXPECT_EQ(micros_from_ms(1500.5), 1'500'500);
    EXPECT_EQ(micros_from_ms(0.0009), 0);
    EXPECT_EQ(micros_from_ms(-3), 0);
    EXPECT_EQ(micros_from_ms(NAN), 0);
    EXPECT_EQ(micros_from_ms(1e300), std::int64_t{1} << 62);
    EXPECT_EQ(ms_from_micros(5'999'999), 5999.999);
}

// Kept 1,000–3,000 ms and 5,000–6,000 ms of a movie, with an empty segment between.
class KeptTimeline : public ::testing::Test {
  protected:
    const std::vector<TimeRange> segments{{1000, 3000}, {4000, 4000}, {5000, 6000}};
    // Must be declared after the segments, which it reads while being initialised.
    const std::vector<Span> spans = join(segments);
};

// A span holds its output start, source start and length in microseconds. The second begins at
// 2,000,000, where the first ends.
TEST_F(KeptTimeline, SegmentsJoinBackToBackWithoutTheEmptyOne) {
    EXPECT_EQ(spans,
              (std::vector<Span>{{0, 1'000'000, 2'000'000}, {2'000'000, 5'000'000, 1'000'000}}));
    EXPECT_EQ(output_end_us(spans), 3'000'000);
}

TEST_F(KeptTimeline, OutputTimesMapToTheSourceTheyShow) {
    struct Case {
        std::int64_t output_us;
        std::size_t span;
        std::int64_t source_us;
    };
    // Inside a span the offset is carried over: 1,999,999 gives 1,000,000 + 1,999,999 = 2,999,999.
    // Times outside the output are held to its first or last microsecond.
    const Case cases[] = {
        {0, 0, 1'000'000},          {1'999'999, 0, 2'999'999},
        {2'000'000, 1, 5'000'000},  // a boundary belongs to the later span
        {10'000'000, 1, 5'999'999}, {-5, 0, 1'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(span_at_output(spans, c.output_us), c.span) << c.output_us;
        EXPECT_EQ(source_at_output(spans, c.output_us), c.source_us) << c.output_us;
    }
}

TEST_F(KeptTimeline, SourceTimesMapToTheOutputThatShowsThem) {
    struct Case {
        double source_ms;
        std::int64_t output_us;
    };
    // For 2,500.25 ms the offset into the first span is 2,500,250 − 1,000,000 = 1,500,250 µs.
    // Times before the first kept stretch give 0.
    const Case cases[] = {
        {4000, 2'000'000},  // cut out: the start of the next kept stretch
        {3000, 2'000'000},  // the first span's source end
        {500, 0},           {NAN, 0}, {2500.25, 1'500'250},
        {7000, 2'999'999},  // past the end: 1 µs before the output's end
        {1e300, 2'999'999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_at_source(spans, micros_from_ms(c.source_ms)), c.output_us) << c.source_ms;
}

}  // namespace
}  // namespace pimo_capture_core::video_edit::timing
