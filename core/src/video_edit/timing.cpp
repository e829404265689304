/*
 * Does the editor's time arithmetic: sums and joins the kept segments, maps times between source
 * and output, and rounds progress. `join` builds the spans that the queries search by bisection,
 * so output starts must ascend for one direction and source ends for the other.
 */
#include "core/src/video_edit/timing.hpp"

#include <algorithm>
#include <cmath>

#include "core/src/json.hpp"

namespace pimo_capture_core::video_edit::timing {
namespace {

// 2^62 is exact as a double, whereas the int64 maximum would round up to 2^63 and no longer fit
// the cast.
constexpr std::int64_t kMaxMicros = std::int64_t{1} << 62;

}  // namespace

void json_form(json::Record<TimeRange>& form) {
    form.type("TimeRange", "pimo_capture_core::video_edit::plan",
              "A half-open range `[start_ms, end_ms)`.");
    form.field("start_ms", &TimeRange::start_ms);
    form.field("end_ms", &TimeRange::end_ms);
}

std::uint32_t output_length_ms(std::span<const TimeRange> segments) {
    std::uint32_t total = 0;
    for (const TimeRange& segment : segments)
        total = saturating_add(total, segment.length_ms());
    return total;
}

float normalised_fraction(float fraction) {
    // `clamp` would let NaN through, and would turn +∞ into 1 rather than 0.
    if (!std::isfinite(fraction))
        return 0.0f;
    return std::clamp(fraction, 0.0f, 1.0f);
}

int whole_percent(float fraction) {
    // A float product, stored before the truncation: the rounding to single precision is what
    // makes 0.29f count as 29.
    const float percent = fraction * 100.0f;
    return static_cast<int>(percent);
}

std::int64_t micros_from_ms(double ms) {
    const double us = ms * static_cast<double>(kMicrosPerMilli);
    // Written as a negation because NaN fails every ordering comparison and so lands here too.
    if (!(us > 0))
        return 0;
    // Limited before the cast, since casting a double outside the integer's range is undefined.
    return static_cast<std::int64_t>(std::min(us, static_cast<double>(kMaxMicros)));
}

std::vector<Span> join(std::span<const TimeRange> segments) {
    std::vector<Span> spans;
    std::int64_t cursor_us = 0;
    for (const TimeRange& segment : segments) {
        if (segment.is_empty())
            continue;
        // 1,000–3,000 and 5,000–6,000 ms become output 0–2,000,000 and 2,000,000–3,000,000 µs.
        const Span span{cursor_us, micros(segment.start_ms), micros(segment.length_ms())};
        spans.push_back(span);
        cursor_us = span.output_end_us();
    }
    return spans;
}

std::int64_t output_end_us(std::span<const Span> spans) {
    return spans.back().output_end_us();
}

std::size_t span_at_output(std::span<const Span> spans, std::int64_t output_us) {
    // Finds the first span starting after the time; the one before it holds the time. In the
    // example above, 2,000,000 gives index 1 and 1,999,999 index 0.
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), output_us,
                         [](std::int64_t t, const Span& span) { return t < span.output_start_us; });
    const auto index = static_cast<std::size_t>(after - spans.begin());
    return index == 0 ? 0 : index - 1;
}

std::int64_t source_at_output(std::span<const Span> spans, std::int64_t output_us) {
    const Span& span = spans[span_at_output(spans, output_us)];
    // A span's end is exclusive: output 3,000,000 becomes 2,999,999, which shows source 5,999,999.
    const std::int64_t clamped =
        std::min(std::max(output_us, span.output_start_us), span.output_end_us() - 1);
    return span.source_start_us + (clamped - span.output_start_us);
}

std::int64_t output_at_source(std::span<const Span> spans, std::int64_t source_us) {
    // Searching by source end makes a time in a cut find the next span. Source 4,000,000 finds the
    // second one, its offset of −1,000,000 is clamped to 0, and the result is output 2,000,000.
    const auto first_after =
        std::upper_bound(spans.begin(), spans.end(), source_us,
                         [](std::int64_t t, const Span& span) { return t < span.source_end_us(); });
    // Past the last source end the search finds nothing, so the last span is taken and the offset
    // clamp puts the time 1 µs before its end.
    const auto index =
        std::min(static_cast<std::size_t>(first_after - spans.begin()), spans.size() - 1);
    const Span& span = spans[index];
    const std::int64_t last_offset = std::max<std::int64_t>(span.duration_us - 1, 0);
    const std::int64_t offset =
        std::clamp<std::int64_t>(source_us - span.source_start_us, 0, last_offset);
    return span.output_start_us + offset;
}

}  // namespace pimo_capture_core::video_edit::timing
