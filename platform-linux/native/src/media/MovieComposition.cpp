/*
 * Keeps a composition's timeline as tracks of segments, each placing a range of a source movie at
 * a start time in the composition. `insertTimeRange` only appends, in order and without overlap,
 * and `end` and the binary search in `segmentAt` depend on that. `instructionAt` searches the same
 * way, so the instructions must be sorted by start.
 */
#include "platform-linux/native/src/media/MovieComposition.hpp"

#include <algorithm>

#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"

namespace pimo_capture_native {

MediaTime CompositionTrack::end() const {
    return segments.empty() ? MediaTime::zero() : segments.back().targetRange().end();
}

std::expected<void, RecordingError> CompositionTrack::insertTimeRange(
    const MediaTimeRange& range, std::shared_ptr<const MovieFile> movie, const MovieStream* stream,
    const MediaTime& at) {
    // The two sums are checked as well, because numeric operands can still add up to a value
    // beyond 64 bits, which is invalid.
    if (!range.start.isNumeric() || !range.duration.isNumeric() || !at.isNumeric() ||
        !range.end().isNumeric() || !(at + range.duration).isNumeric() ||
        range.duration <= MediaTime::zero() || movie == nullptr || stream == nullptr)
        return std::unexpected(RecordingError("The time range cannot be inserted"));
    // Starting exactly at the end is allowed; starting later leaves a gap.
    if (at < end())
        return std::unexpected(RecordingError("The time range overlaps the track"));
    segments.push_back({std::move(movie), stream, range, at});
    return {};
}

const CompositionSegment* CompositionTrack::segmentAt(const MediaTime& time) const {
    // Finds the first segment that starts after `time`, so only the one before it can contain it.
    // With segments 0 to 5 and 8 to 10, time 6 leads to the first, which ended at 5, and the
    // answer is null.
    auto after = std::upper_bound(
        segments.begin(), segments.end(), time,
        [](const MediaTime& t, const CompositionSegment& s) { return t < s.targetStart; });
    if (after == segments.begin())
        return nullptr;
    const CompositionSegment& segment = *std::prev(after);
    return segment.targetRange().containsTime(time) ? &segment : nullptr;
}

CompositionTrack* MovieComposition::addMutableTrack(CompositionTrack::Kind kind,
                                                    std::int32_t preferredTrackID) {
    std::int32_t id = preferredTrackID;
    // Zero asks for a free ID, one above the highest in use: 1 and 4 give 5, and an empty
    // composition starts at 1.
    if (id == 0) {
        id = 1;
        for (const CompositionTrack& t : tracks_)
            id = std::max(id, t.trackID + 1);
    } else if (id < 0 || track(id) != nullptr) {
        return nullptr;
    }
    tracks_.push_back({id, kind, AffineTransform::identity(), {}});
    return &tracks_.back();
}

const CompositionTrack* MovieComposition::track(std::int32_t trackID) const {
    for (const CompositionTrack& t : tracks_) {
        if (t.trackID == trackID)
            return &t;
    }
    return nullptr;
}

CompositionTrack* MovieComposition::mutableTrack(std::int32_t trackID) {
    // Casting const away is valid because this object is not const here.
    return const_cast<CompositionTrack*>(std::as_const(*this).track(trackID));
}

MediaTime MovieComposition::duration() const {
    MediaTime longest = MediaTime::zero();
    for (const CompositionTrack& t : tracks_)
        longest = std::max(longest, t.end());
    return longest;
}

const std::shared_ptr<const RecordingRenderInstruction>* VideoComposition::instructionAt(
    const MediaTime& time) const {
    auto after =
        std::upper_bound(instructions.begin(), instructions.end(), time,
                         [](const MediaTime& t, const auto& i) { return t < i->timeRange.start; });
    if (after == instructions.begin())
        return nullptr;
    // A reference, not a copy: the returned pointer refers to the element inside `instructions`
    // and depends on that list staying unchanged.
    const auto& found = *std::prev(after);
    return found->timeRange.containsTime(time) ? &found : nullptr;
}

}  // namespace pimo_capture_native
