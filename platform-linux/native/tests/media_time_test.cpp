// Media time: exact sums and order, rounding of scale conversions, ranges, and the recording's
// microsecond conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform-linux/native/src/media/MediaTime.hpp"

namespace pimo_capture_native {
namespace {

// The largest value, which leaves no room for scaling or adding and so provokes overflow.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(MediaTime, ConvertScaleRoundsAsAsked) {
    struct Case {
        MediaTime time;
        std::int32_t timescale;
        MediaTimeRounding rounding;
        std::int64_t value;
    };
    // 1/3 at a million per second is 333,333.33, and -1/3 its mirror image. The negative rows tell
    // rounding toward zero, which gives -333,333, from rounding toward negative infinity, which
    // gives -333,334. The last two rows are exact, so the rounding mode must not shift them.
    const Case cases[] = {
        {{1, 3}, 1'000'000, MediaTimeRounding::towardZero, 333'333},
        {{-1, 3}, 1'000'000, MediaTimeRounding::towardZero, -333'333},
        {{1, 3}, 1'000'000, MediaTimeRounding::awayFromZero, 333'334},
        {{-1, 3}, 1'000'000, MediaTimeRounding::awayFromZero, -333'334},
        {{2, 3}, 1'000'000, MediaTimeRounding::halfAwayFromZero, 666'667},
        {{-1, 3}, 1'000'000, MediaTimeRounding::towardNegativeInfinity, -333'334},
        {{-1, 3}, 1'000'000, MediaTimeRounding::towardPositiveInfinity, -333'333},
        {{1'500, 1'000}, 1'000'000, MediaTimeRounding::towardZero, 1'500'000},
        {{7, 30}, 30, MediaTimeRounding::awayFromZero, 7},
    };
    for (const auto& c : cases) {
        const MediaTime converted = c.time.convertScale(c.timescale, c.rounding);
        EXPECT_EQ(converted.value(), c.value) << c.time.value() << "/" << c.time.timescale();
        EXPECT_EQ(converted.timescale(), c.timescale);
    }
    // A product past 64 bits makes the time invalid instead of wrapping round, while an infinity
    // stays one at any timescale.
    EXPECT_FALSE(
        MediaTime(kMax, 1).convertScale(1'000'000, MediaTimeRounding::towardZero).isValid());
    EXPECT_TRUE(MediaTime::positiveInfinity()
                    .convertScale(600, MediaTimeRounding::towardZero)
                    .isPositiveInfinity());
}

TEST(MediaTime, SumsAreExactOverTheCommonTimescale) {
    // 1/3 + 1/2 is 2/6 + 3/6 = 5/6.
    const MediaTime sum = MediaTime(1, 3) + MediaTime(1, 2);
    EXPECT_EQ(sum.value(), 5);
    EXPECT_EQ(sum.timescale(), 6);
    EXPECT_EQ(MediaTime(1, 3) - MediaTime(1, 2), MediaTime(-1, 6));
    // Timescales whose multiple passes 32 bits: the larger one, rounded half away from zero.
    const MediaTime rounded = MediaTime(1, 2'000'000'011) + MediaTime(1, 2'000'000'033);
    // The first term is about 1.00000001 units of the larger timescale and rounds to 1, so the sum
    // is 2.
    EXPECT_EQ(rounded.timescale(), 2'000'000'033);
    EXPECT_EQ(rounded.value(), 2);
    EXPECT_FALSE((MediaTime(kMax, 1) + MediaTime(1, 1)).isValid());
}

TEST(MediaTime, FlagsCarryThroughSumsAndOrder) {
    const MediaTime one(1, 1);
    EXPECT_FALSE((one + MediaTime::invalid()).isValid());
    EXPECT_TRUE((one + MediaTime::indefinite()).isIndefinite());
    // Taking away negative infinity acts as adding positive infinity. Opposite infinities have no
    // sum, so the next two are invalid.
    EXPECT_TRUE((one - MediaTime::negativeInfinity()).isPositiveInfinity());
    EXPECT_FALSE((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).isValid());
    EXPECT_FALSE((MediaTime::positiveInfinity() - MediaTime::positiveInfinity()).isValid());
    EXPECT_FALSE(MediaTime(5, 0).isValid());

    // The special values have fixed places in the order: negative infinity, numbers, indefinite,
    // positive infinity, invalid.
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(-kMax, 1));
    EXPECT_LT(MediaTime(kMax, 1), MediaTime::indefinite());
    EXPECT_LT(MediaTime::indefinite(), MediaTime::positiveInfinity());
    EXPECT_LT(MediaTime::positiveInfinity(), MediaTime::invalid());
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
    // Comparison goes by the exact ratio, not the fields: 333,333,333 / 999,999,999 equals 1/3,
    // but 333,333 / 1,000,000 falls short of it.
    EXPECT_EQ(MediaTime(1, 3), MediaTime(333'333'333, 999'999'999));
    EXPECT_LT(MediaTime(333'333, 1'000'000), MediaTime(1, 3));
}

TEST(MediaTimeRange, IsHalfOpen) {
    // Start 1 s and duration 2 s: the start belongs to the range, its end at 3 s does not.
    const MediaTimeRange range{MediaTime(1, 1), MediaTime(2, 1)};
    EXPECT_TRUE(range.containsTime(MediaTime(1, 1)));
    EXPECT_TRUE(range.containsTime(MediaTime(2'999'999, 1'000'000)));
    EXPECT_FALSE(range.containsTime(MediaTime(3, 1)));
    EXPECT_FALSE(range.containsTime(MediaTime(999, 1'000)));

    // [1, 3) and [2.5, 12.5) share [2.5, 3).
    const MediaTimeRange overlap = range.intersection({MediaTime(5, 2), MediaTime(10, 1)});
    EXPECT_EQ(overlap.start, MediaTime(5, 2));
    EXPECT_EQ(overlap.end(), MediaTime(3, 1));
    // This range begins where the first ends, so nothing is shared; the empty result still tells
    // where they meet.
    const MediaTimeRange apart = range.intersection({MediaTime(3, 1), MediaTime(1, 1)});
    EXPECT_TRUE(apart.isEmpty());
    EXPECT_EQ(apart.start, MediaTime(3, 1));
}

TEST(MediaTime, RecordingMicrosecondsCutTowardZero) {
    EXPECT_EQ(recordingMicroseconds(MediaTime(1, 3)), 333'333);
    // A floor would give -333,334 here.
    EXPECT_EQ(recordingMicroseconds(MediaTime(-1, 3)), -333'333);
    EXPECT_EQ(recordingMicroseconds(MediaTime(1'500, 1'000)), 1'500'000);
    // Already in microseconds, so even the largest value passes without overflow.
    EXPECT_EQ(recordingMicroseconds(MediaTime(kMax, 1'000'000)), kMax);
    const MediaTime two = recordingTime(2);
    EXPECT_EQ(two.value(), 2);
    EXPECT_EQ(two.timescale(), 1'000'000);
    EXPECT_TRUE(two.isNumeric());
}

}  // namespace
}  // namespace pimo_capture_native
