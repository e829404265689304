/*
 * Maps between output time and source time over a list of spans built once from the kept ranges. A
 * movie's spans come from the ranges themselves, a recording's from its render instructions, and
 * both routes refuse an empty list because the queries index the first and last span without
 * checking. Lookups are upper-bound searches in whole microseconds, by output start in one
 * direction and by source end in the other. For a recording, the result of a source lookup is then
 * snapped to the frame grid.
 */
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"

#include <algorithm>
#include <utility>

#include "core/src/video_edit/timing.hpp"
#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"
#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"
#include "platform-linux/native/src/recording/RecordingSources.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::int32_t kGridTimescale = 30;

std::expected<PreviewTimeline, RecordingError> emptyComposition() {
    return std::unexpected(RecordingError("The composition is empty"));
}

std::int64_t startUs(const PreviewTimelineSpan& span) {
    return recordingMicroseconds(span.output.start);
}

}  // namespace

PreviewTimeline::PreviewTimeline(MovieComposition asset, std::optional<VideoComposition> video,
                                 std::vector<PreviewTimelineSpan> spans)
    : asset_(std::move(asset)), video_(std::move(video)), spans_(std::move(spans)) {}

// Lays the ranges end to end. Ranges 0–2 s and 10–13 s give the spans 0–2 s with source start 0
// and 2–5 s with source start 10 s.
std::expected<PreviewTimeline, RecordingError> PreviewTimeline::movie(
    MovieComposition asset, const std::vector<MediaTimeRange>& ranges) {
    std::vector<PreviewTimelineSpan> spans;
    MediaTime cursor = MediaTime::zero();
    for (const MediaTimeRange& range : ranges) {
        // A skipped range leaves the cursor where it is, so the next span still begins where the
        // last one ended.
        if (!(range.duration > MediaTime::zero()))
            continue;
        spans.push_back({{cursor, range.duration}, recordingMicroseconds(range.start), false});
        cursor = cursor + range.duration;
    }
    if (spans.empty())
        return emptyComposition();
    return PreviewTimeline(std::move(asset), std::nullopt, std::move(spans));
}

std::expected<PreviewTimeline, RecordingError> PreviewTimeline::recording(
    RecordingComposition composition, std::shared_ptr<RecordingLayerPresentation> layers) {
    if (layers) {
        // Replaces the instructions before the composition is moved into the timeline, so the
        // player gets the ones bound to `layers`.
        for (auto& instruction : composition.video.instructions)
            instruction = instruction->withLayerPreview(layers);
    }
    std::vector<PreviewTimelineSpan> spans;
    spans.reserve(composition.video.instructions.size());
    // Has to run before the moves below, which empty `composition`.
    for (const auto& instruction : composition.video.instructions)
        spans.push_back({instruction->timeRange, instruction->sourceStartUs,
                         instruction->cameraID.has_value()});
    if (spans.empty())
        return emptyComposition();
    return PreviewTimeline(std::move(composition.asset), std::move(composition.video),
                           std::move(spans));
}

std::expected<PreviewTimeline, RecordingError> PreviewTimeline::recording(
    const RecordingSources& sources, const std::vector<MediaTimeRange>& ranges,
    std::shared_ptr<RecordingLayerPresentation> layers) {
    std::optional<RecordingLayerSettings> settings;
    // The snapshot is taken while `layers` is still held here; it is moved away in the last step.
    if (layers)
        settings = layers->snapshot();
    auto composition = recordingComposition(sources, ranges, settings, {});
    if (!composition)
        return std::unexpected(std::move(composition.error()));
    return recording(std::move(*composition), std::move(layers));
}

std::expected<PreviewTimeline, RecordingError> PreviewTimeline::make(
    const PreviewMedia& media, const std::vector<MediaTimeRange>& ranges,
    std::shared_ptr<RecordingLayerPresentation> layers) {
    if (const auto* recordingSources = std::get_if<RecordingSources>(&media.sources))
        return recording(*recordingSources, ranges, std::move(layers));
    // Media that is not a recording has to hold `VideoFileSources`, or `std::get` throws.
    auto joined = joinedRanges(std::get<VideoFileSources>(media.sources), ranges);
    if (!joined)
        return std::unexpected(std::move(joined.error()));
    return movie(std::move(*joined), ranges);
}

MediaTime PreviewTimeline::end() const {
    return spans_.back().output.end();
}

double PreviewTimeline::firstSourceMs() const {
    return static_cast<double>(spans_.front().sourceStartUs) / 1000.0;
}

const PreviewTimelineSpan& PreviewTimeline::spanAt(const MediaTime& time) const {
    // The search counts the spans starting at or before `time`, so the wanted one is at `found -
    // 1`. With starts at 0 and 2 s, a time of 2 s finds 2 and gives span 1; a negative time finds
    // 0, and the clamp turns -1 into span 0.
    const std::ptrdiff_t found = recordingUpperBound(spans_, recordingMicroseconds(time), startUs);
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(spans_.size()) - 1;
    return spans_[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(found - 1, 0, last))];
}

double PreviewTimeline::sourceMsAt(const MediaTime& time) const {
    const PreviewTimelineSpan& span = spanAt(time);
    // The end of a span belongs to the next one, so the last instant is 1 µs earlier. For output
    // 2–5 s from source 10 s, time 3 s gives 11000 ms and time 5 s, if no span follows, 12999.999
    // ms.
    const MediaTime latest = span.output.end() - recordingTime(1);
    const MediaTime clamped = std::min(std::max(time, span.output.start), latest);
    const std::int64_t sourceUs =
        span.sourceStartUs + (recordingMicroseconds(clamped) - startUs(span));
    return static_cast<double>(sourceUs) / 1000.0;
}

MediaTime PreviewTimeline::outputAtSourceMs(double sourceMs) const {
    const std::int64_t sourceUs = pimo_capture_core::video_edit::timing::micros_from_ms(sourceMs);
    // Finds the first span whose source end lies after the wanted time. With 0–2 s and 10–13 s
    // kept, source 5 s finds the second span, and so does exactly 2 s, because source ends are
    // exclusive.
    const std::ptrdiff_t found = recordingUpperBound(
        spans_, sourceUs,
        [](const PreviewTimelineSpan& span) { return span.sourceStartUs + span.durationUs(); });
    const PreviewTimelineSpan& span = spans_[static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(found, static_cast<std::ptrdiff_t>(spans_.size()) - 1))];
    // A span shorter than 1 µs has a truncated duration of 0; without the floor the upper bound
    // would be -1, below the lower one, which `std::clamp` does not allow.
    const std::int64_t lastOffset = std::max<std::int64_t>(span.durationUs() - 1, 0);
    // A time inside a cut gives a negative offset, raised to 0: source 5 s shows output 2 s.
    // Source 20 s is held at the last microsecond, output 4.999999 s.
    const std::int64_t offset =
        std::clamp<std::int64_t>(sourceUs - span.sourceStartUs, 0, lastOffset);
    const MediaTime output = span.output.start + recordingTime(offset);
    if (!video_)
        return output;
    return recordingPreviewFrame(output, span.output.start, end());
}

MediaTime PreviewTimeline::toleranceBefore(const MediaTime& target,
                                           const MediaTime& tolerance) const {
    // At a boundary `spanAt` picks the later span, so the tolerance becomes zero there. 10 ms into
    // a span, a tolerance of 100 ms shrinks to 10 ms. The floor covers a target before time zero.
    const MediaTime intoSpan = std::max(target - spanAt(target).output.start, MediaTime::zero());
    return std::min(tolerance, intoSpan);
}

MediaTime recordingPreviewFrame(const MediaTime& time, const MediaTime& start,
                                const MediaTime& end) {
    // Rounding up before stepping back one frame keeps the result strictly before `end`: 5 s is
    // frame 150 and gives 149, and 4.99 s (149.7) also gives 149.
    const MediaTime lastFrame =
        std::max(end.convertScale(kGridTimescale, MediaTimeRounding::awayFromZero) -
                     MediaTime(1, kGridTimescale),
                 MediaTime::zero());
    // 33333 µs is just short of frame 1 and would truncate to frame 0; with 1 µs added it gives
    // frame 1.
    const MediaTime candidate =
        (time + recordingTime(1)).convertScale(kGridTimescale, MediaTimeRounding::towardZero);
    const MediaTime firstFrame =
        start.convertScale(kGridTimescale, MediaTimeRounding::awayFromZero);
    // A short stretch at the end may contain no grid frame: from 2.01 s to 2.02 s the first frame
    // would be 61 but the last is 60, so 60 wins although it lies before `start`.
    if (firstFrame > lastFrame)
        return lastFrame;
    return std::min(std::max(candidate, firstFrame), lastFrame);
}

}  // namespace pimo_capture_native
