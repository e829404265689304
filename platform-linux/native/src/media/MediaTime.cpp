/*
 * Computes with rational times exactly where it can, widening to 128 bits so that a 64-bit value
 * times a 32-bit timescale cannot overflow. Both `+` and `-` go through `sum`, which settles
 * invalid, indefinite and infinite operands before `numericSum` sees two numbers. Comparison ranks
 * the kinds first and looks at values only when both times are numeric. The range functions build
 * on these operators.
 */
#include "platform-linux/native/src/media/MediaTime.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace pimo_capture_native {

namespace {

using Wide = __int128;

constexpr std::int32_t kMaxTimescale = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

bool fitsValue(Wide value) {
    return value >= std::numeric_limits<std::int64_t>::min() &&
           value <= std::numeric_limits<std::int64_t>::max();
}

// numerator / denominator (denominator > 0), halves rounded away from zero.
Wide divideHalfAwayFromZero(Wide numerator, Wide denominator) {
    // Division cuts toward zero and the remainder takes the numerator's sign: -7 / 2 gives -3 with
    // remainder -1, twice 1 reaches 2, and the answer is -4.
    const Wide quotient = numerator / denominator;
    const Wide remainder = numerator % denominator;
    const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice >= denominator)
        return numerator < 0 ? quotient - 1 : quotient + 1;
    return quotient;
}

AVRounding avRounding(MediaTimeRounding rounding) {
    switch (rounding) {
        case MediaTimeRounding::towardZero:
            return AV_ROUND_ZERO;
        case MediaTimeRounding::awayFromZero:
            return AV_ROUND_INF;
        case MediaTimeRounding::halfAwayFromZero:
            return AV_ROUND_NEAR_INF;
        case MediaTimeRounding::towardNegativeInfinity:
            return AV_ROUND_DOWN;
        case MediaTimeRounding::towardPositiveInfinity:
            return AV_ROUND_UP;
    }
    return AV_ROUND_ZERO;
}

// The sum of two numeric times, `sign` choosing a + b or a - b.
MediaTime numericSum(const MediaTime& a, const MediaTime& b, int sign) {
    const std::int64_t ta = a.timescale();
    const std::int64_t tb = b.timescale();
    // Widened before the sign is applied, since the negated 64-bit minimum would not fit 64 bits.
    const Wide bValue = Wide(b.value()) * sign;
    // The least common multiple; both timescales are below 2^31, so it fits 64 bits. For 1/600 +
    // 1/1000 it is 3000, and the sum is 5 + 3 = 8 over 3000.
    const std::int64_t common = ta / std::gcd(ta, tb) * tb;
    if (common <= kMaxTimescale) {
        const Wide sum = Wide(a.value()) * (common / ta) + bValue * (common / tb);
        return fitsValue(sum)
                   ? MediaTime(static_cast<std::int64_t>(sum), static_cast<std::int32_t>(common))
                   : MediaTime::invalid();
    }
    // |numerator| < 2^95 and the timescale < 2^31, so the product stays inside 128 bits.
    const std::int64_t timescale = std::max(ta, tb);
    // Reached, for example, by 0/2147483647 + 1/2: the exact 1073741823.5 ticks over the larger
    // timescale round to 1073741824.
    const Wide numerator = Wide(a.value()) * tb + bValue * ta;
    const Wide value = divideHalfAwayFromZero(numerator * timescale, Wide(ta) * tb);
    return fitsValue(value)
               ? MediaTime(static_cast<std::int64_t>(value), static_cast<std::int32_t>(timescale))
               : MediaTime::invalid();
}

MediaTime sum(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    // Subtracting an infinity counts as adding the opposite one, so positive infinity minus itself
    // meets the invalid case below.
    const bool bPositive = sign > 0 ? b.isPositiveInfinity() : b.isNegativeInfinity();
    const bool bNegative = sign > 0 ? b.isNegativeInfinity() : b.isPositiveInfinity();
    if ((a.isPositiveInfinity() && bNegative) || (a.isNegativeInfinity() && bPositive))
        return MediaTime::invalid();
    // Tested before the infinities, so that indefinite plus infinite stays indefinite.
    if (a.isIndefinite() || b.isIndefinite())
        return MediaTime::indefinite();
    if (a.isPositiveInfinity() || bPositive)
        return MediaTime::positiveInfinity();
    if (a.isNegativeInfinity() || bNegative)
        return MediaTime::negativeInfinity();
    return numericSum(a, b, sign);
}

// Rank of the kinds in the order of comparison; numeric times compare by value within rank 1.
int orderRank(const MediaTime& t) {
    if (t.isNegativeInfinity())
        return 0;
    if (t.isNumeric())
        return 1;
    if (t.isIndefinite())
        return 2;
    if (t.isPositiveInfinity())
        return 3;
    return 4;
}

}  // namespace

double MediaTime::seconds() const {
    switch (kind_) {
        case Kind::numeric:
            return static_cast<double>(value_) / timescale_;
        case Kind::positiveInfinity:
            return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity:
            return -std::numeric_limits<double>::infinity();
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

MediaTime MediaTime::convertScale(std::int32_t timescale, MediaTimeRounding rounding) const {
    if (!isNumeric())
        return *this;
    if (timescale <= 0)
        return invalid();
    if (timescale == timescale_)
        return *this;
    // One tick of 600 is 1.67 ticks of 1,000: 1 when rounded toward zero, 2 away from zero.
    const std::int64_t value = av_rescale_rnd(value_, timescale, timescale_, avRounding(rounding));
    // av_rescale_rnd answers INT64_MIN when the result does not fit.
    if (value == std::numeric_limits<std::int64_t>::min())
        return invalid();
    return {value, timescale};
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    return sum(a, b, 1);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
    return sum(a, b, -1);
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    const int rankA = orderRank(a);
    const int rankB = orderRank(b);
    // Two times of the same non-numeric kind have equal ranks and so compare equal.
    if (rankA != rankB || rankA != 1)
        return rankA <=> rankB;
    // Cross-multiplying keeps the order because timescales are positive here: 1/2 and 500/1000
    // both give 1000 and are equal.
    return Wide(a.value()) * b.timescale() <=> Wide(b.value()) * a.timescale();
}

MediaTimeRange MediaTimeRange::fromStartToEnd(const MediaTime& start, const MediaTime& end) {
    return {start, end - start};
}

bool MediaTimeRange::containsTime(const MediaTime& time) const {
    // An empty range contains no time, not even its start.
    return start <= time && time < end();
}

MediaTimeRange MediaTimeRange::intersection(const MediaTimeRange& other) const {
    const MediaTime later = std::max(start, other.start);
    const MediaTime earlier = std::min(end(), other.end());
    // Ranges that merely touch do not meet: 0 to 5 and 5 to 10 give an empty range at 5.
    if (earlier <= later)
        return {later, MediaTime::zero()};
    return fromStartToEnd(later, earlier);
}

std::int64_t recordingMicroseconds(const MediaTime& time) {
    // 1/600 of a second is 1666.67 microseconds and answers 1666.
    return time.convertScale(kMicrosecondsPerSecond, MediaTimeRounding::towardZero).value();
}

MediaTime recordingTime(std::int64_t microseconds) {
    return {microseconds, kMicrosecondsPerSecond};
}

}  // namespace pimo_capture_native
