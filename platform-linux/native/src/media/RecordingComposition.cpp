/*
 * Turns kept time ranges of a recording into a composition: tracks filled with spans of the source
 * segments, and render instructions that tie each stretch of output to its tracks, source times
 * and settings. The entry function settles and validates the layer settings, then drives a builder
 * in a fixed order: addTracks, addRange for each range, finish. A shared cursor marks the end of
 * the output so far, so kept material is laid end to end whatever was cut between. Times that are
 * not numeric or overflow mostly end the build with one common error.
 */
#include "platform-linux/native/src/media/RecordingComposition.hpp"

#include <algorithm>
#include <map>

#include "platform-linux/native/src/recording/RecordedEventReader.hpp"

namespace pimo_capture_native {

namespace {

constexpr const char* kOutOfRange = "The composition's times are out of range";

RecordingError outOfRange() {
    return RecordingError(kOutOfRange);
}

// An invalid or indefinite duration counts as not positive, so such ranges are skipped by the
// callers rather than reported.
bool positive(const MediaTimeRange& range) {
    return range.duration.isNumeric() && range.duration > MediaTime::zero();
}

// Whole microseconds of a time that must be numeric and within 64 bits.
std::expected<std::int64_t, RecordingError> microseconds(const MediaTime& time) {
    // Fractions are cut off, so a third of a second gives 333333. The original time is tested as
    // well as the converted one.
    const MediaTime converted = time.convertScale(1'000'000, MediaTimeRounding::towardZero);
    if (!time.isNumeric() || !converted.isNumeric())
        return std::unexpected(outOfRange());
    return converted.value();
}

// Signed overflow is undefined in C++, so offsets read from a recording are added through the
// checked builtin.
std::expected<std::int64_t, RecordingError> sum(std::int64_t a, std::int64_t b) {
    std::int64_t total = 0;
    if (__builtin_add_overflow(a, b, &total))
        return std::unexpected(outOfRange());
    return total;
}

std::expected<MediaTime, RecordingError> numeric(const MediaTime& time) {
    if (!time.isNumeric())
        return std::unexpected(outOfRange());
    return time;
}

// Starts from the caller's layers, or the manifest's defaults without them, then drops what the
// recording cannot supply. A caller can therefore not switch on a camera missing from the defaults
// or keys that were not captured.
RecordingLayerSettings adjustedSettings(const RecordingSources& sources,
                                        const std::optional<RecordingLayerSettings>& layers) {
    RecordingLayerSettings settings = layers.value_or(sources.manifest.defaults);
    if (!sources.manifest.defaults.camera)
        settings.camera.reset();
    if (!sources.manifest.keyboardCaptured)
        settings.keyboard = false;
    return settings;
}

// Builds the tracks and instructions, one kept range after another.
class CompositionBuilder {
  public:
    // Keeps references to the sources and overlays, so both must outlive the builder; the settings
    // are its own.
    CompositionBuilder(const RecordingSources& sources, RecordingLayerSettings settings,
                       const OverlayFrames& overlays)
        : sources_(sources), settings_(std::move(settings)), overlays_(overlays) {}

    // Must succeed before addRange, because addPart uses `screen_` without a null check. Both
    // track pointers are kept while audio tracks are added later, so they rely on the asset
    // leaving existing tracks in place.
    std::expected<void, RecordingError> addTracks() {
        screen_ = result_.asset.addMutableTrack(CompositionTrack::Kind::video, kScreenTrackID);
        if (screen_ == nullptr)
            return std::unexpected(RecordingError("Could not create the screen composition"));
        if (sources_.camera)
            camera_ = result_.asset.addMutableTrack(CompositionTrack::Kind::video, kCameraTrackID);
        return {};
    }

    // Splits one kept range at segment borders. With segments at 0–10 s and 10–20 s, a range of
    // 8–15 s yields the parts 8–10 s and 10–15 s. A range without numeric ends is skipped, not
    // treated as an error.
    std::expected<void, RecordingError> addRange(const MediaTimeRange& range) {
        if (!range.start.isNumeric() || !range.end().isNumeric())
            return {};
        const auto& segments = sources_.segments;
        auto rangeStartUs = microseconds(range.start);
        if (!rangeStartUs)
            return std::unexpected(rangeStartUs.error());
        // Searches by segment end to pass over segments that finish before the range. This and the
        // break below need the segments in time order.
        std::ptrdiff_t first = recordingUpperBound(
            segments, *rangeStartUs,
            [](const RecordingSources::Segment& s) { return s.startUs + s.meta.durationUs; });
        for (auto i = static_cast<std::size_t>(first); i < segments.size(); ++i) {
            const MediaTime segStart = recordingTime(segments[i].startUs);
            if (segStart >= range.end())
                break;
            const MediaTimeRange part =
                range.intersection({segStart, recordingTime(segments[i].meta.durationUs)});
            // Touching or empty overlaps add nothing; without this they would reach addPart with
            // no duration.
            if (!positive(part))
                continue;
            if (auto added = addPart(segments[i], range, segStart, part); !added)
                return added;
        }
        return {};
    }

    // Callable only on an rvalue, since it moves the result out and leaves the builder spent.
    std::expected<RecordingComposition, RecordingError> finish() && {
        // Reached when no range was given or none overlapped a segment.
        if (result_.instructions.empty())
            return std::unexpected(RecordingError("The composition is empty"));
        VideoComposition& video = result_.video;
        video.customVideoCompositor = VideoCompositorKind::recordingVideoCompositor;
        video.renderWidth = static_cast<double>(sources_.manifest.width);
        video.renderHeight = static_cast<double>(sources_.manifest.height);
        video.instructions = result_.instructions;
        // The map is ordered by position, so the IDs follow the segments' audio order, not the
        // order in which the tracks were first needed.
        for (const auto& [position, id] : audio_)
            result_.audioTracks.push_back(id);
        return std::move(result_);
    }

  private:
    // Appends one part at the cursor. `part` and `segStart` are in recording time, while
    // `screenRange` is in the segment's media time. With a segment starting at 10 s, a part at 12
    // s and a screen range starting at 0.5 s, the offset is 2 s and the screen is read from 2.5 s.
    std::expected<void, RecordingError> addPart(const RecordingSources::Segment& segment,
                                                const MediaTimeRange& range,
                                                const MediaTime& segStart,
                                                const MediaTimeRange& part) {
        auto offset = numeric(part.start - segStart);
        if (!offset)
            return std::unexpected(offset.error());
        auto screenStart = numeric(segment.screenRange.start + *offset);
        if (!screenStart)
            return std::unexpected(screenStart.error());
        const MediaTimeRange screenPart{*screenStart, part.duration};
        if (auto inserted =
                screen_->insertTimeRange(screenPart, segment.asset, segment.screen, cursor_);
            !inserted)
            return inserted;
        if (auto audio = addAudio(segment, screenPart); !audio)
            return audio;
        auto placed = addCamera(segment, *offset, part.duration);
        if (!placed)
            return std::unexpected(placed.error());

        // Cutting where the camera starts and ends gives each instruction one fixed set of tracks.
        // With the cursor at 20 s, a 10 s part and a camera placed at 21–30 s, the sorted cuts are
        // 20, 21, 30 and 30: one piece without the camera and one with it.
        std::vector<MediaTime> cuts{cursor_, cursor_ + part.duration};
        if (*placed) {
            cuts.push_back((*placed)->start);
            cuts.push_back((*placed)->end());
        }
        std::sort(cuts.begin(), cuts.end());
        for (const MediaTime& cut : cuts) {
            if (!cut.isNumeric())
                return std::unexpected(outOfRange());
        }

        const auto partStartUs = microseconds(part.start);
        const auto offsetUs = microseconds(*offset);
        // How far into the segment the kept range begins: 0 when the range starts before the
        // segment, 2 s when it starts at 12 s in a segment from 10 s. All pieces of the part share
        // the resulting `cutStartInputUs`, while `inputStartUs` moves on with each piece.
        const auto cutIntoUs = microseconds(std::max(range.start, segStart) - segStart);
        if (!partStartUs || !offsetUs || !cutIntoUs)
            return std::unexpected(outOfRange());
        const auto cutStartInputUs = sum(segment.meta.screenOffsetUs, *cutIntoUs);
        if (!cutStartInputUs)
            return std::unexpected(cutStartInputUs.error());

        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            const MediaTime& a = cuts[k];
            const MediaTime& b = cuts[k + 1];
            // Equal cuts, such as a camera ending together with the part, would make an empty
            // instruction.
            if (!(b > a))
                continue;
            const auto intoUs = microseconds(a - cursor_);
            if (!intoUs)
                return std::unexpected(intoUs.error());
            // Source time counts along the recording, input time from the segment's screen offset.
            // For a part at 12 s, 2 s into its segment, with a screen offset of 300000, a piece 1
            // s in gets 13000000 and 3300000.
            const auto sourceStartUs = sum(*partStartUs, *intoUs);
            auto inputStartUs = sum(segment.meta.screenOffsetUs, *offsetUs);
            if (inputStartUs)
                inputStartUs = sum(*inputStartUs, *intoUs);
            if (!sourceStartUs || !inputStartUs)
                return std::unexpected(outOfRange());

            auto instruction = std::make_shared<RecordingRenderInstruction>();
            instruction->timeRange = MediaTimeRange::fromStartToEnd(a, b);
            instruction->canvasSize = {static_cast<double>(sources_.manifest.width),
                                       static_cast<double>(sources_.manifest.height)};
            instruction->screenID = screen_->trackID;
            // Testing the start is enough, as no piece crosses a camera border; it relies on the
            // range not containing its own end. `camera_` is set whenever a camera range was
            // placed.
            if (*placed && (*placed)->containsTime(a))
                instruction->cameraID = camera_->trackID;
            instruction->sourceStartUs = *sourceStartUs;
            instruction->inputStartUs = *inputStartUs;
            instruction->cutStartInputUs = *cutStartInputUs;
            instruction->screenTransform = segment.transform;
            instruction->cameraTransform = segment.cameraTransform;
            instruction->layers = settings_;
            instruction->events = segment.events;
            instruction->assets = sources_.assets;
            instruction->overlays = overlays_;
            instruction->cameraSourceAspect = sources_.cameraSourceAspect;
            result_.instructions.push_back(std::move(instruction));
        }
        // Moved only now, because the audio, the camera and the pieces above are all placed
        // relative to the part's start.
        cursor_ = cursor_ + part.duration;
        return {};
    }

    // Adds the audio that overlaps the screen span, both in the segment's media time. The audio at
    // one position in each segment's list goes to the same composition track, created when first
    // needed.
    std::expected<void, RecordingError> addAudio(const RecordingSources::Segment& segment,
                                                 const MediaTimeRange& screenPart) {
        for (std::size_t position = 0; position < segment.audio.size(); ++position) {
            const auto& [stream, trackRange] = segment.audio[position];
            const MediaTimeRange inter = screenPart.intersection(trackRange);
            if (!positive(inter))
                continue;
            auto found = audio_.find(position);
            if (found == audio_.end()) {
                CompositionTrack* track =
                    result_.asset.addMutableTrack(CompositionTrack::Kind::audio, 0);
                if (track == nullptr)
                    return std::unexpected(RecordingError("Could not create an audio composition"));
                // The ID is read back from the new track rather than taken to be the 0 passed in.
                found = audio_.emplace(position, track->trackID).first;
            }
            // Audio that starts later than the screen span keeps its delay: with a span from 2.5
            // s, audio from 3 s and the cursor at 20 s, it goes in at 20.5 s.
            auto at = numeric(cursor_ + (inter.start - screenPart.start));
            if (!at)
                return std::unexpected(at.error());
            if (auto inserted = result_.asset.mutableTrack(found->second)
                                    ->insertTimeRange(inter, segment.asset, stream, *at);
                !inserted)
                return inserted;
        }
        return {};
    }

    // The composition range the camera covers in this part, when it covers any.
    std::expected<std::optional<MediaTimeRange>, RecordingError> addCamera(
        const RecordingSources::Segment& segment, const MediaTime& offset,
        const MediaTime& duration) {
        // Missing camera material is a normal case and leaves the part with its screen alone.
        if (camera_ == nullptr || segment.camera == nullptr || !segment.cameraRange ||
            !segment.meta.cameraOffsetUs)
            return std::nullopt;
        std::int64_t deltaUs = 0;
        if (__builtin_sub_overflow(*segment.meta.cameraOffsetUs, segment.meta.screenOffsetUs,
                                   &deltaUs))
            return std::unexpected(outOfRange());
        // How much later than the screen the camera began; negative when it began earlier.
        const MediaTime delta = recordingTime(deltaUs);
        // Both ranges count from the segment's screen start. With an offset of 2 s, a duration of
        // 10 s and a camera of 60 s that began 3 s late, the overlap is 3–12 s.
        const MediaTimeRange inter =
            MediaTimeRange{offset, duration}.intersection({delta, segment.cameraRange->duration});
        if (!positive(inter))
            return std::nullopt;
        // In that example, with the cursor at 20 s, the camera goes in at 21 s and is read from
        // its very beginning. Had it begun 1 s early, it would go in at 20 s and be read from 3 s
        // in.
        auto at = numeric(cursor_ + inter.start - offset);
        auto cameraStart = numeric(segment.cameraRange->start + inter.start - delta);
        if (!at || !cameraStart)
            return std::unexpected(outOfRange());
        if (auto inserted = camera_->insertTimeRange({*cameraStart, inter.duration},
                                                     segment.cameraAsset, segment.camera, *at);
            !inserted)
            return std::unexpected(inserted.error());
        return MediaTimeRange{*at, inter.duration};
    }

    const RecordingSources& sources_;
    const RecordingLayerSettings settings_;
    const OverlayFrames& overlays_;
    RecordingComposition result_;
    CompositionTrack* screen_ = nullptr;
    // Stays null when the sources have no camera, which addCamera checks first.
    CompositionTrack* camera_ = nullptr;
    // Audio-track position → composition track ID.
    std::map<std::size_t, std::int32_t> audio_;
    // End of the output so far, and the place where the next part goes.
    MediaTime cursor_ = MediaTime::zero();
};

}  // namespace

// Ranges are used in the order given, neither sorted nor merged, so overlapping ranges repeat
// their shared material. The first error ends the build and no partial composition is returned.
std::expected<RecordingComposition, RecordingError> recordingComposition(
    const RecordingSources& sources, const std::vector<MediaTimeRange>& ranges,
    const std::optional<RecordingLayerSettings>& layers, const OverlayFrames& overlays) {
    RecordingLayerSettings settings = adjustedSettings(sources, layers);
    // Checked after the adjustment, so the settings validated are the ones the instructions
    // receive.
    if (auto valid = settings.validate(); !valid)
        return std::unexpected(valid.error());
    CompositionBuilder builder(sources, std::move(settings), overlays);
    if (auto tracks = builder.addTracks(); !tracks)
        return std::unexpected(tracks.error());
    for (const MediaTimeRange& range : ranges) {
        if (auto added = builder.addRange(range); !added)
            return std::unexpected(added.error());
    }
    return std::move(builder).finish();
}

// Loads the sources from the project first, then builds as above; `stop` is handed to the loading
// alone.
std::expected<RecordingComposition, RecordingError> recordingComposition(
    const RecordingProjectManifest& manifest, const std::filesystem::path& root,
    const std::vector<MediaTimeRange>& ranges, const std::optional<RecordingLayerSettings>& layers,
    const OverlayFrames& overlays, bool includeAudio, bool retainCameraSources,
    std::stop_token stop) {
    const RecordingLayerSettings& effective = layers ? *layers : manifest.defaults;
    // A camera that is absent or hidden in the effective layers is not requested from the loader,
    // unless the caller asks to retain its sources.
    const bool camera =
        retainCameraSources || (effective.camera.has_value() && effective.camera->visible);
    auto sources = RecordingSources::load(manifest, root, includeAudio, camera,
                                          &RecordedEventReader::create, std::move(stop));
    if (!sources)
        return std::unexpected(std::move(sources.error()));
    return recordingComposition(*sources, ranges, layers, overlays);
}

}  // namespace pimo_capture_native
