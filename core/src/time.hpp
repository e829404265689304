// Wall-clock time as the core keeps it: instants from a clock the callers pass in, zoned date and
// times that keep the civil time and time zone of where they were taken, the local time zone of
// the system, and their RFC 9557 text ("2025-03-07T14:05:09+01:00[Europe/Berlin]").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/codec.hpp"

namespace pimo_capture_core::time {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// `at` plus `seconds`, or none when the result would leave the range of `SysTime` (the years 1678
// to 2262).
inline std::optional<SysTime> checked_add(SysTime at, std::int64_t seconds) {
    std::int64_t nanoseconds = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &nanoseconds) ||
        __builtin_add_overflow(at.time_since_epoch().count(), nanoseconds, &sum))
        return std::nullopt;
    return SysTime(std::chrono::nanoseconds(sum));
}

// Where callers take the wall-clock time from; services read only the monotonic clock themselves.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual SysTime now() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
  public:
    SysTime now() const override;
};

// A civil date and time of day, as a wall clock in some time zone shows it.
struct Civil {
    std::int32_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t nanosecond = 0;
    bool operator==(const Civil&) const = default;
};

// An instant together with the UTC offset and time zone in force where it was taken. Consumers
// show its civil time, in that zone, without conversion.
struct ZonedTime {
    SysTime instant;
    // Local time minus UTC.
    std::chrono::seconds offset{0};
    // An IANA zone name ("Europe/Berlin"), or a numeric offset ("+05:30") when none is known.
    std::string zone = "UTC";

    Civil civil() const;
    bool operator==(const ZonedTime&) const = default;
};

// The system's time zone: a valid `TZ` zone name, else the zone the system is set to, else "UTC".
std::string local_zone_name();

// `instant` in the zone `zone_name` of the time-zone database, or "unknown time zone {name}".
std::expected<ZonedTime, std::string> in_zone(SysTime instant, std::string_view zone_name);

// `instant` in the system's time zone.
ZonedTime local(SysTime instant);
inline ZonedTime local_now(const Clock& clock) {
    return local(clock.now());
}

// RFC 9557 text: the civil date and time, the fraction of a second only when there is one (up to
// 9 digits, no trailing zeros), the offset "+HH:MM" and the zone in brackets.
std::string format_rfc9557(const ZonedTime& time);

// Reads RFC 9557 text: an RFC 3339 date and time ("T", "t" or a space between date and time;
// "Z" for UTC; up to 9 fraction digits) with an optional zone in brackets ("!" allowed) and
// further bracketed tags, which are ignored. Without a zone the offset names it. The zone is
// checked for its form only, so that a zone later dropped from the database still reads.
std::expected<ZonedTime, std::string> parse_rfc9557(std::string_view text);

// RFC 3339 text in UTC ("2025-03-07T13:05:09Z", a fraction in 3, 6 or 9 digits) and its reader,
// which takes any RFC 3339 offset and ignores a zone in brackets.
std::string format_rfc3339_utc(SysTime instant);
std::expected<SysTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace pimo_capture_core::time

namespace pimo_capture_core::json {

// A zoned time is written as its RFC 9557 text.
template <>
struct Codec<time::ZonedTime> {
    static void write(Writer& w, const time::ZonedTime& value);
    static bool read(Reader& r, Node n, time::ZonedTime& out);
    static TypeRef type() { return TypeRef::primitive("string"); }
};

}  // namespace pimo_capture_core::json
