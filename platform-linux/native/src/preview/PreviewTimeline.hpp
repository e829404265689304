// The editor preview's model of the edited video: the composition of the kept ranges that the
// player plays, and the spans that tie each stretch of its output time to the source time shown,
// with the conversions both ways, the seek window before a target and the 30 fps frame grid.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

struct PreviewMedia;
struct RecordingSources;

// One stretch of the output time line and the source time shown at its start.
struct PreviewTimelineSpan {
    MediaTimeRange output;
    std::int64_t sourceStartUs = 0;
    // The stretch has camera material; always false for a plain movie.
    bool camera = false;

    // The duration of `output`, truncated toward zero.
    std::int64_t durationUs() const { return recordingMicroseconds(output.duration); }
    bool operator==(const PreviewTimelineSpan&) const = default;
};

// Immutable once made; built and queried on the main thread. The spans follow one another from
// output time zero without gap, their source stretches ascend, and there is at least one.
class PreviewTimeline {
  public:
    // A plain movie: `asset` is the kept `ranges` of the movie joined back to back; a range of no
    // duration gives no span.
    static std::expected<PreviewTimeline, RecordingError> movie(
        MovieComposition asset, const std::vector<MediaTimeRange>& ranges);

    // A recording project, one span per render instruction. With `layers`, each instruction reads
    // its settings from that presentation whenever a frame is drawn, so later changes show at once.
    static std::expected<PreviewTimeline, RecordingError> recording(
        RecordingComposition composition, std::shared_ptr<RecordingLayerPresentation> layers);
    // Composes `ranges` of the opened project with the current settings of `layers` (or the
    // manifest's without), then as above.
    static std::expected<PreviewTimeline, RecordingError> recording(
        const RecordingSources& sources, const std::vector<MediaTimeRange>& ranges,
        std::shared_ptr<RecordingLayerPresentation> layers);

    // The timeline of `ranges` of the opened source: `movie` over the kept ranges joined for a
    // plain movie (`layers` unused), `recording` for a project.
    static std::expected<PreviewTimeline, RecordingError> make(
        const PreviewMedia& media, const std::vector<MediaTimeRange>& ranges,
        std::shared_ptr<RecordingLayerPresentation> layers);

    const MovieComposition& asset() const { return asset_; }
    // Present for a recording project only.
    const std::optional<VideoComposition>& video() const { return video_; }
    const std::vector<PreviewTimelineSpan>& spans() const { return spans_; }

    // The end of the playable output: the end of the last span.
    MediaTime end() const;
    double firstSourceMs() const;
    // The span holding `time`: the last one that starts at or before it (at a boundary the
    // later), the first before zero, the last at or past `end`.
    const PreviewTimelineSpan& spanAt(const MediaTime& time) const;
    // The source time shown at `time`, clamped into its span (at most 1 µs before its end).
    double sourceMsAt(const MediaTime& time) const;
    // The output time that shows `sourceMs`: a cut-out time maps to the next kept stretch, a time
    // past the end to the last instant (a recording: the last frame of the 30 fps grid).
    MediaTime outputAtSourceMs(double sourceMs) const;
    // `tolerance`, cut so that the window before `target` never reaches into the previous span.
    MediaTime toleranceBefore(const MediaTime& target, const MediaTime& tolerance) const;

  private:
    PreviewTimeline(MovieComposition asset, std::optional<VideoComposition> video,
                    std::vector<PreviewTimelineSpan> spans);

    MovieComposition asset_;
    std::optional<VideoComposition> video_;
    std::vector<PreviewTimelineSpan> spans_;
};

// `time` on the 30 fps grid: the frame it falls in (1 µs later, so a time just short of a frame
// boundary lands on it), at least the first frame at or after `start`, at most the last frame
// strictly before `end`.
MediaTime recordingPreviewFrame(const MediaTime& time, const MediaTime& start,
                                const MediaTime& end);

}  // namespace pimo_capture_native
