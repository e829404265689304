// The time arithmetic of the video editor, kept in one place: millisecond ranges, the kept segments
// joined end to end into the output timeline, the mapping between source and output time, and the
// whole percentages of export progress. Pure functions without state; the plan checks, the editing
// service, the native export and the native preview all count time through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::video_edit::timing {

/// A half-open range `[start_ms, end_ms)`.
//
// One of the plan's records (`video_edit::plan::TimeRange`); declared here because the layer
// records and this arithmetic stand below the plan.
struct TimeRange {
    // First millisecond inside the range.
    std::uint32_t start_ms = 0;
    // First millisecond after the range.
    std::uint32_t end_ms = 0;

    // Every check of the editor refuses an empty range.
    constexpr bool is_empty() const { return start_ms >= end_ms; }
    // 0 for an empty range.
    constexpr std::uint32_t length_ms() const { return is_empty() ? 0 : end_ms - start_ms; }

    bool operator==(const TimeRange&) const = default;
};

// JSON form: {"startMs", "endMs"}, both required; typed description in
// `pimo_capture_core::video_edit::plan`.
void json_form(json::Record<TimeRange>& form);

constexpr std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// Whether `start` + `length` is at most `limit`, the sum taken without wrapping: a stretch of
// pixels or milliseconds whose end lies on the limit fits, one whose end passes 2^32 never does.
constexpr bool ends_within(std::uint32_t start, std::uint32_t length, std::uint32_t limit) {
    return std::uint64_t{start} + length <= limit;
}

// The length of the edited video: the kept segments' lengths summed (an empty segment adds 0),
// saturating at the u32 maximum.
std::uint32_t output_length_ms(std::span<const TimeRange> segments);

// ---- export progress ----

// A fraction reported by an exporter as the editor keeps it: NaN and ±∞ become 0, anything else
// is clamped to 0 … 1.
float normalised_fraction(float fraction);

// The whole percentage of a normalised fraction: the product with 100 rounded to single precision
// first, then truncated, so 0.29f (0.28999999…) counts as 29, not 28.
int whole_percent(float fraction);

// ---- the output timeline in microseconds ----
//
// The native preview and export join the kept segments into one timeline without gaps and map
// times across it in microseconds (signed, so that a clamped distance can fall below 0).

inline constexpr std::int64_t kMicrosPerMilli = 1000;

constexpr std::int64_t micros(std::uint32_t ms) {
    return std::int64_t{ms} * kMicrosPerMilli;
}

// A source time in milliseconds as a page or the core gives it, in microseconds: NaN and negative
// times are 0, times past 2^62 µs are 2^62 µs, fractions of a microsecond are truncated.
std::int64_t micros_from_ms(double ms);

// Microseconds as double-precision milliseconds (5,999,999 µs → 5,999.999 ms).
constexpr double ms_from_micros(std::int64_t us) {
    return static_cast<double>(us) / kMicrosPerMilli;
}

// One stretch of the output timeline: `duration_us` of output from `output_start_us` shows the
// source from `source_start_us` on.
struct Span {
    std::int64_t output_start_us = 0;
    std::int64_t source_start_us = 0;
    std::int64_t duration_us = 0;

    constexpr std::int64_t output_end_us() const { return output_start_us + duration_us; }
    constexpr std::int64_t source_end_us() const { return source_start_us + duration_us; }
    bool operator==(const Span&) const = default;
};

// The kept segments laid back to back from output time 0, in their order; an empty segment gives
// no span and takes no output time. The spans follow one another without gap; their source
// stretches ascend when the segments passed `validate_segments`.
std::vector<Span> join(std::span<const TimeRange> segments);

// The queries below take a list of spans as `join` makes it, never empty; no input fails, every
// time is clamped into the timeline.

// The end of the output: the end of the last span.
std::int64_t output_end_us(std::span<const Span> spans);

// The index of the span that holds an output time: the last span that starts at or before it (at
// a boundary the later span), the first span for a time before 0, the last for one past the end.
std::size_t span_at_output(std::span<const Span> spans, std::int64_t output_us);

// The source time shown at an output time, which is first clamped into its span, at most 1 µs
// before the span's end.
std::int64_t source_at_output(std::span<const Span> spans, std::int64_t output_us);

// The output time that shows a source time: within a kept stretch its place there; in a cut-out
// stretch, or on the source end of a span that has a successor, the start of the next span; before
// the first span its start; at or past the end of the last span 1 µs before the output's end.
std::int64_t output_at_source(std::span<const Span> spans, std::int64_t source_us);

}  // namespace pimo_capture_core::video_edit::timing
