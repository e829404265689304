/*
 * Turns instants into dated text and back. Reading runs a Scanner over the text: read_rfc3339
 * takes the date, time and offset into a Stamp, and parse_rfc9557 adds the brackets that follow
 * and builds the ZonedTime. The JSON codec then asks for more than the parser does, namely a named
 * zone that agrees with the offset. Writing goes the other way, through civil_of, which splits a
 * shifted time into calendar fields. Formatting and parsing need no time-zone database; looking up
 * a zone or the JSON reader's check does.
 */
#include "core/src/time.hpp"

#include <cstdlib>
#include <optional>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace pimo_capture_core::time {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// An RFC 3339 date and time as read: the civil time and the offset it was written with.
struct Stamp {
    date::local_time<nanoseconds> civil;
    seconds offset{0};
    // The offset is local time minus UTC, so it is subtracted: 14:05:09 written with +01:00 is
    // 13:05:09 UTC.
    SysTime instant() const { return SysTime(civil.time_since_epoch() - offset); }
};

// A cursor over text it does not own, so the text must outlive it. A failed take or digits leaves
// the position alone, which lets a caller try alternatives in turn.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    // The end reads as '\0', so callers can compare the next character without a bounds check.
    char peek() const { return done() ? '\0' : text_[at_]; }
    std::size_t position() const { return at_; }
    std::string_view rest() const { return text_.substr(at_); }
    void skip(std::size_t n) { at_ += n; }

    bool take(char c) {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<std::uint32_t> digits(std::size_t count) {
        // The subtraction cannot wrap as long as at_ stays within the text; skip does not check
        // this, so its callers pass only lengths they have already seen.
        if (text_.size() - at_ < count)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + std::uint32_t(c - '0');
        }
        // Moves only once all the digits have passed, so "1x" read as two digits consumes nothing.
        at_ += count;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

using Failure = std::unexpected<std::string>;

// "+HH:MM" or "-HH:MM".
std::optional<seconds> read_numeric_offset(Scanner& in) {
    // A failure after the sign leaves the scanner part-way through the offset. Callers therefore
    // give up on the text, or use a scanner made just for this test.
    const char sign = in.peek();
    if (sign != '+' && sign != '-')
        return std::nullopt;
    in.skip(1);
    const auto hours = in.digits(2);
    if (!hours || !in.take(':'))
        return std::nullopt;
    const auto minutes = in.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" gives 19800 seconds, then -19800.
    const seconds magnitude = std::chrono::hours(*hours) + std::chrono::minutes(*minutes);
    return sign == '-' ? -magnitude : magnitude;
}

std::expected<Stamp, std::string> read_rfc3339(Scanner& in) {
    const auto year = in.digits(4);
    // From here a part is read only if the one before it was, so testing the last part covers the
    // whole chain, separators included.
    const bool dashes = year && in.take('-');
    const auto month = dashes ? in.digits(2) : std::nullopt;
    const auto day = month && in.take('-') ? in.digits(2) : std::nullopt;
    if (!day)
        return Failure("expected a date YYYY-MM-DD");
    const date::year_month_day ymd{date::year(int(*year)), date::month(*month), date::day(*day)};
    // The digits alone allow dates such as 2025-02-29; the calendar check refuses them.
    if (!ymd.ok())
        return Failure("no such date");
    if (!in.take('T') && !in.take('t') && !in.take(' '))
        return Failure("expected T between date and time");
    const auto hour = in.digits(2);
    const auto minute = hour && in.take(':') ? in.digits(2) : std::nullopt;
    const auto second = minute && in.take(':') ? in.digits(2) : std::nullopt;
    if (!second)
        return Failure("expected a time HH:MM:SS");
    // A second of 60 is refused, so a leap second does not parse.
    if (*hour > 23 || *minute > 59 || *second > 59)
        return Failure("no such time of day");
    nanoseconds fraction{0};
    if (in.take('.')) {
        std::size_t count = 0;
        std::uint32_t value = 0;
        while (auto digit = in.digits(1)) {
            // Nine digits are the resolution of nanoseconds, and the limit also keeps value within
            // 32 bits.
            if (++count > 9)
                return Failure("more than 9 fraction digits");
            value = value * 10 + *digit;
        }
        if (count == 0)
            return Failure("expected fraction digits");
        // Scales the digits read to nanoseconds: ".25" gives value 25 and count 2, and seven
        // multiplications by ten make 250000000.
        for (std::size_t i = count; i < 9; ++i)
            value *= 10;
        fraction = nanoseconds(value);
    }
    Stamp stamp;
    stamp.civil = date::local_days(ymd) + std::chrono::hours(*hour) +
                  std::chrono::minutes(*minute) + seconds(*second) + fraction;
    // The offset is already zero in a new Stamp, so Z needs nothing more.
    if (in.take('Z') || in.take('z'))
        return stamp;
    const auto offset = read_numeric_offset(in);
    if (!offset)
        return Failure("expected an offset Z or +HH:MM");
    stamp.offset = *offset;
    return stamp;
}

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The form of an IANA zone name: parts of 1 to 14 characters joined by "/", each beginning with a
// letter, "." or "_", followed by letters, digits, ".", "_", "-" or "+"; no part "." or "..".
bool is_zone_name(std::string_view name) {
    std::size_t start = 0;
    while (true) {
        // Without a further "/" find answers npos, which the minimum turns into the end of the
        // name, so the last part is checked like the others.
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part.size() > 14 || part == "." || part == "..")
            return false;
        if (!is_alpha(part[0]) && part[0] != '.' && part[0] != '_')
            return false;
        for (char c : part.substr(1)) {
            const bool allowed = is_alpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                                 c == '-' || c == '+';
            if (!allowed)
                return false;
        }
        if (end == name.size())
            return true;
        // After a trailing "/" start equals the size, the next part comes out empty and the name
        // is refused.
        start = end + 1;
    }
}

std::string format_offset(seconds offset) {
    const char sign = offset < seconds(0) ? '-' : '+';
    // Works on the magnitude, with the sign written separately: -19800 seconds become 330 minutes,
    // then "-05:30".
    const auto minutes = std::chrono::abs(offset).count() / 60;
    return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

// The fraction of a second in groups of three digits, none when it is zero.
std::string format_fraction(std::uint32_t ns) {
    if (ns == 0)
        return {};
    // Tries the coarsest unit first, so the shortest group that loses nothing wins: 250000000
    // gives ".250", 120000 gives ".000120" and 1500 gives ".000001500".
    if (ns % 1'000'000 == 0)
        return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0)
        return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

Civil civil_of(date::local_time<nanoseconds> local) {
    // Rounds down rather than towards zero, so that times before 1970 fall on the right day and
    // the remainder is not negative: one nanosecond before the epoch is 1969-12-31 at
    // 23:59:59.999999999.
    const auto days = date::floor<date::days>(local);
    const date::year_month_day ymd{days};
    const date::hh_mm_ss<nanoseconds> clock{local - days};
    return Civil{
        .year = int(ymd.year()),
        .month = unsigned(ymd.month()),
        .day = unsigned(ymd.day()),
        .hour = std::uint32_t(clock.hours().count()),
        .minute = std::uint32_t(clock.minutes().count()),
        .second = std::uint32_t(clock.seconds().count()),
        .nanosecond = std::uint32_t(clock.subseconds().count()),
    };
}

// The fraction of a second without trailing zeros, none when it is zero.
std::string format_fraction_trimmed(std::uint32_t ns) {
    if (ns == 0)
        return {};
    // The padding to nine digits keeps the leading zeros that give the digits their place:
    // 50000000 becomes "050000000", then ".05". Zero has returned above, so there is a digit to
    // stop at.
    std::string digits = fmt::format("{:09}", ns);
    digits.erase(digits.find_last_not_of('0') + 1);
    return "." + digits;
}

std::string format_civil(const Civil& c, std::string_view fraction) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, fraction);
}

// Turns the exception for an unknown name into null. The zone belongs to the library's database
// and is not the caller's to free.
const date::time_zone* find_zone(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

SysTime SystemClock::now() const {
    return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

Civil ZonedTime::civil() const {
    // Uses the stored offset alone and not the zone name, so the civil time stays as recorded even
    // if the zone's rules change or its name is dropped.
    return civil_of(date::local_time<nanoseconds>(instant.time_since_epoch() + offset));
}

std::string local_zone_name() {
    // An unset, empty or unknown TZ falls through to the zone the system is set to.
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name = tz;
        // POSIX allows a colon before the name in TZ; the database's names have none.
        if (name.starts_with(':'))
            name.remove_prefix(1);
        if (const date::time_zone* zone = find_zone(name))
            return std::string(zone->name());
    }
    try {
        return std::string(date::current_zone()->name());
    } catch (const std::exception&) {
        return "UTC";
    }
}

std::expected<ZonedTime, std::string> in_zone(SysTime instant, std::string_view zone_name) {
    const date::time_zone* zone = find_zone(zone_name);
    if (!zone)
        return std::unexpected(fmt::format("unknown time zone {}", zone_name));
    // The offset depends on the instant, since zones change theirs over the year. Rounding down
    // keeps an instant just before a change on the earlier side.
    const auto info = zone->get_info(date::floor<seconds>(instant));
    return ZonedTime{instant, info.offset, std::string(zone->name())};
}

ZonedTime local(SysTime instant) {
    if (auto zoned = in_zone(instant, local_zone_name()))
        return std::move(*zoned);
    // Reached when the name from local_zone_name cannot be looked up, so callers get a time in any
    // case.
    return ZonedTime{instant, seconds(0), "UTC"};
}

std::string format_rfc9557(const ZonedTime& time) {
    const Civil civil = time.civil();
    return fmt::format("{}{}[{}]", format_civil(civil, format_fraction_trimmed(civil.nanosecond)),
                       format_offset(time.offset), time.zone);
}

std::expected<ZonedTime, std::string> parse_rfc9557(std::string_view text) {
    Scanner in(text);
    auto stamp = read_rfc3339(in);
    if (!stamp)
        return std::unexpected(std::move(stamp.error()));
    // The offset's own text serves as the zone until a bracket replaces it, so a time ending in Z
    // without brackets has the zone "+00:00".
    ZonedTime out{stamp->instant(), stamp->offset, format_offset(stamp->offset)};
    bool first = true;
    while (in.take('[')) {
        const std::size_t close = in.rest().find(']');
        if (close == std::string_view::npos)
            return std::unexpected("a [ is not closed");
        std::string_view content = in.rest().substr(0, close);
        in.skip(close + 1);
        if (content.starts_with('!'))
            content.remove_prefix(1);
        // An "=" marks a tag, whose content is dropped without further checks.
        const bool is_tag = content.find('=') != std::string_view::npos;
        if (!is_tag) {
            Scanner numeric(content);
            // The whole bracket must be used up, or "+05:30x" would pass as an offset.
            const bool is_offset = read_numeric_offset(numeric).has_value() && numeric.done();
            // A zone may stand only in the first bracket; after a tag or another zone it fails the
            // read.
            if (!first || !(is_offset || is_zone_name(content)))
                return std::unexpected("bad time zone");
            out.zone = std::string(content);
        }
        first = false;
    }
    if (!in.done())
        return std::unexpected("trailing characters");
    return out;
}

std::string format_rfc3339_utc(SysTime instant) {
    // Taking the UTC count as a local time amounts to an offset of zero, so civil_of serves here
    // too.
    const Civil civil = civil_of(date::local_time<nanoseconds>(instant.time_since_epoch()));
    return format_civil(civil, format_fraction(civil.nanosecond)) + "Z";
}

std::expected<SysTime, std::string> parse_rfc3339(std::string_view text) {
    // A zone in brackets does not affect the instant, but a malformed bracket still fails the
    // read.
    auto zoned = parse_rfc9557(text);
    if (!zoned)
        return std::unexpected(std::move(zoned.error()));
    return zoned->instant;
}

}  // namespace pimo_capture_core::time

namespace pimo_capture_core::json {

void Codec<time::ZonedTime>::write(Writer& w, const time::ZonedTime& value) {
    w.string(time::format_rfc9557(value));
}

namespace {

// Stored times name their zone: the first bracket holds it (not a tag), a zone name must be in
// the database and the offset must be the one in force there at that instant.
bool names_its_zone(std::string_view text, const time::ZonedTime& parsed) {
    const std::size_t open = text.find('[');
    // An "=" before the first "]" means that the first bracket is a tag, which leaves the zone
    // unnamed.
    if (open == std::string_view::npos || text.find('=', open) < text.find(']', open))
        return false;
    // A numeric zone must repeat the offset, so "+01:00[+02:00]" is refused without a database
    // lookup.
    if (parsed.zone.starts_with('+') || parsed.zone.starts_with('-'))
        return parsed.zone == time::format_offset(parsed.offset);
    const auto zoned = time::in_zone(parsed.instant, parsed.zone);
    // In early March Berlin is at +01:00, so "2025-03-07T14:05:09+02:00[Europe/Berlin]" is refused
    // although it parses.
    return zoned && zoned->offset == parsed.offset;
}

}  // namespace

bool Codec<time::ZonedTime>::read(Reader& r, Node n, time::ZonedTime& out) {
    constexpr std::string_view kExpected = "an RFC 9557 date and time with its time zone";
    if (n.kind() != Kind::String)
        return r.invalid_type(n, kExpected);
    auto parsed = time::parse_rfc9557(n.string());
    if (!parsed || !names_its_zone(n.string(), *parsed))
        return r.invalid_value(n, kExpected);
    // Written only after all checks have passed, so a refused value leaves out untouched.
    out = std::move(*parsed);
    return true;
}

}  // namespace pimo_capture_core::json
