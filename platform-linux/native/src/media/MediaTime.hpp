// Media time: an exact rational time (a signed 64-bit value over a timescale) with the flags that
// mark a time invalid, indefinite or infinite, half-open time ranges, and the conversions between
// media time and the recording's microseconds.
#pragma once

#include <compare>
#include <cstdint>

namespace pimo_capture_native {

// How a conversion to another timescale rounds a value that falls between two ticks.
enum class MediaTimeRounding {
    towardZero,
    awayFromZero,
    halfAwayFromZero,
    towardNegativeInfinity,
    towardPositiveInfinity,
};

class MediaTime {
  public:
    // The invalid time.
    constexpr MediaTime() = default;
    // `value` / `timescale` seconds; invalid unless `timescale` is positive.
    constexpr MediaTime(std::int64_t value, std::int32_t timescale)
        : value_(value),
          timescale_(timescale),
          kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {}

    static constexpr MediaTime zero() { return {0, 1}; }
    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime indefinite() { return MediaTime(Kind::indefinite); }
    static constexpr MediaTime positiveInfinity() { return MediaTime(Kind::positiveInfinity); }
    static constexpr MediaTime negativeInfinity() { return MediaTime(Kind::negativeInfinity); }

    std::int64_t value() const { return value_; }
    std::int32_t timescale() const { return timescale_; }
    bool isValid() const { return kind_ != Kind::invalid; }
    bool isIndefinite() const { return kind_ == Kind::indefinite; }
    bool isPositiveInfinity() const { return kind_ == Kind::positiveInfinity; }
    bool isNegativeInfinity() const { return kind_ == Kind::negativeInfinity; }
    // Valid, and neither indefinite nor infinite: a number of seconds.
    bool isNumeric() const { return kind_ == Kind::numeric; }

    double seconds() const;

    // The same time in `timescale` ticks, rounded as asked (`av_rescale_rnd`). A time that is not
    // numeric stays as it is; a result beyond 64 bits is invalid.
    MediaTime convertScale(std::int32_t timescale, MediaTimeRounding rounding) const;

    // Sums: exact over the least common multiple of the timescales when it fits 32 bits, else over
    // the largest timescale, rounded half away from zero. Invalid with an invalid operand, or when
    // infinities of both signs meet, or when the value leaves 64 bits; otherwise indefinite with an
    // indefinite operand, and infinite with an infinite operand.
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);

    // Exact order of the values; numeric times lie between the two infinities, indefinite lies
    // above every numeric time and below positive infinity, and invalid above all (equal to
    // itself).
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }

  private:
    enum class Kind : std::uint8_t {
        invalid,
        numeric,
        indefinite,
        positiveInfinity,
        negativeInfinity
    };
    explicit constexpr MediaTime(Kind kind) : kind_(kind) {}

    std::int64_t value_ = 0;
    std::int32_t timescale_ = 0;
    Kind kind_ = Kind::invalid;
};

// A half-open range of media time: from `start` (inside) to `start` + `duration` (outside).
struct MediaTimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::zero();

    static MediaTimeRange fromStartToEnd(const MediaTime& start, const MediaTime& end);

    MediaTime end() const { return start + duration; }
    bool isEmpty() const { return duration <= MediaTime::zero(); }
    bool containsTime(const MediaTime& time) const;
    // The overlap of the two ranges; an empty range at the later start when they do not meet.
    MediaTimeRange intersection(const MediaTimeRange& other) const;

    bool operator==(const MediaTimeRange&) const = default;
};

// Whole microseconds of `time`, cut toward zero; not meaningful for a time that is not numeric.
std::int64_t recordingMicroseconds(const MediaTime& time);
// `microseconds` as a media time over 1,000,000.
MediaTime recordingTime(std::int64_t microseconds);

}  // namespace pimo_capture_native
