// Our composition model over decoded frames: tracks of segments, each a range of one source
// stream placed at a time of the composition, and the video composition that says how its
// frames are drawn (size, frame rate, colour tags, instructions). Shared by the recording
// composition, its reader, the export and the preview.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

struct RecordingRenderInstruction;

// A range of one source stream, shown from `targetStart` of the composition on.
struct CompositionSegment {
    std::shared_ptr<const MovieFile> movie;
    const MovieStream* stream = nullptr;
    // In the stream's own time.
    MediaTimeRange sourceRange;
    MediaTime targetStart = MediaTime::zero();

    MediaTimeRange targetRange() const { return {targetStart, sourceRange.duration}; }
    // The source time shown at composition time `time`.
    MediaTime sourceTime(const MediaTime& time) const {
        return sourceRange.start + (time - targetStart);
    }
};

struct CompositionTrack {
    enum class Kind { video, audio };

    std::int32_t trackID = 0;
    Kind kind = Kind::video;
    AffineTransform transform;
    // In composition-time order, never overlapping; gaps are empty.
    std::vector<CompositionSegment> segments;

    // Where the last segment ends; zero for an empty track.
    MediaTime end() const;
    // Places `range` of `stream` at `at`, which must not lie before the track's end.
    std::expected<void, RecordingError> insertTimeRange(const MediaTimeRange& range,
                                                        std::shared_ptr<const MovieFile> movie,
                                                        const MovieStream* stream,
                                                        const MediaTime& at);
    // The segment shown at `time`; null in a gap or beyond the end.
    const CompositionSegment* segmentAt(const MediaTime& time) const;
};

class MovieComposition {
  public:
    // A new empty track; `preferredTrackID` 0 lets the composition choose. Null when the
    // preferred ID is taken.
    CompositionTrack* addMutableTrack(CompositionTrack::Kind kind, std::int32_t preferredTrackID);
    const CompositionTrack* track(std::int32_t trackID) const;
    const std::deque<CompositionTrack>& tracks() const { return tracks_; }
    CompositionTrack* mutableTrack(std::int32_t trackID);
    // The end of the longest track.
    MediaTime duration() const;

  private:
    // A deque, so that a track added keeps the others where they are.
    std::deque<CompositionTrack> tracks_;
};

enum class ColourTag { itu709 };

// The compositor that draws a video composition's frames.
enum class VideoCompositorKind { none, recordingVideoCompositor };

struct VideoComposition {
    VideoCompositorKind customVideoCompositor = VideoCompositorKind::none;
    double renderWidth = 0;
    double renderHeight = 0;
    // Output buffers are render size × render scale.
    double renderScale = 1;
    MediaTime frameDuration{1, 30};
    ColourTag colorPrimaries = ColourTag::itu709;
    ColourTag colorTransferFunction = ColourTag::itu709;
    ColourTag colorYCbCrMatrix = ColourTag::itu709;
    // In composition-time order, tiling the timeline.
    std::vector<std::shared_ptr<const RecordingRenderInstruction>> instructions;

    // The instruction whose range holds `time`; null outside every range.
    const std::shared_ptr<const RecordingRenderInstruction>* instructionAt(
        const MediaTime& time) const;
};

}  // namespace pimo_capture_native
