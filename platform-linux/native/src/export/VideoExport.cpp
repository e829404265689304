/*
 * Exports an edited movie or recording project into a new file. Under the resource guard, a
 * project is composed frame by frame by the compositor, while a movie is joined from its kept
 * ranges, tried as a partial export, and rendered in full when there is no plan or the patches
 * decline. Both rendering paths fill an EditedMovieJob and give writeEditedMovie a callback that
 * returns the picture for a time. The reader, converter and composition behind that callback are
 * locals of the caller and must live until the writer returns.
 */
#include "platform-linux/native/src/export/VideoExport.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "platform-linux/native/src/export/EditedMovieWriter.hpp"
#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/export/EditedVideoPatches.hpp"
#include "platform-linux/native/src/export/ExportResources.hpp"
#include "platform-linux/native/src/export/PatchPlanning.hpp"
#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

// x264 CRF values: a higher one gives a smaller file and a coarser picture. A compact movie uses
// 26 at its own size; a compact project uses 23 and is also scaled to fit the compact width and
// height.
constexpr int kHighCrf = 18;
constexpr int kCompactCrf = 26;
constexpr int kCompactProjectCrf = 23;
constexpr int kCompactWidth = 1280;
constexpr int kCompactHeight = 720;
// FFmpeg's own choice, by the processors there are: the export decodes as fast as the machine can.
constexpr int kExportDecoderThreads = 0;
// Frames asked of the compositor ahead of the one being converted; it renders at most 3 at once.
constexpr std::size_t kComposedAhead = 2;

spdlog::logger& exportLog() {
    return log::logger(log::target("video-export"));
}

// libx264 at constant quality: a closed GOP with an IDR frame at least every 2 s.
VideoEncoderSettings exportVideoSettings(int crf, int width, int height, int frameRate) {
    VideoEncoderSettings settings;
    settings.preset = "medium";
    settings.tune = "";
    settings.width = width;
    settings.height = height;
    settings.frameRate = frameRate;
    settings.crf = crf;
    settings.closedGop = true;
    settings.keyFrameIntervalUs = 2'000'000;
    settings.pixelFormat = AV_PIX_FMT_YUV420P;
    // B-frames as the preset has them: smaller and quicker to make than P-frames only.
    settings.maxBFrames = -1;
    return settings;
}

std::vector<std::int32_t> audioTrackIDs(const MovieComposition& composition) {
    std::vector<std::int32_t> ids;
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::audio)
            ids.push_back(track.trackID);
    }
    return ids;
}

// Whole frames per second of a stream, for the step between output pictures.
MediaTime frameStep(const MovieComposition& composition, const CompositionTrack& video) {
    // The first segment with a usable rate decides. The average rate is preferred, with
    // r_frame_rate when the average is unset, and the step is its inverse: 30000/1001 gives
    // 1001/30000 s. Keeping the fraction avoids the drift a rounded 1/30 would bring. Rates whose
    // whole part is above 240 are passed over.
    for (const auto& segment : video.segments) {
        const AVStream* stream = segment.movie->formatContext()->streams[segment.stream->index];
        AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0 && rate.num / rate.den <= 240)
            return MediaTime(rate.den, rate.num);
    }
    (void)composition;
    // No segment gave a usable rate, so 30 frames per second is assumed.
    return MediaTime(1, 30);
}

// Cuts to a whole number, then down to an even one, with 2 as the floor: 1081.9 becomes 1080 and 1
// becomes 2. YUV 4:2:0 stores chroma at half size in both directions, so both sides have to be
// even.
int evenSide(double side) {
    return std::max(2, static_cast<int>(side) / 2 * 2);
}

// Has to run before a size is cast to int: the cast of a NaN, an infinity or a huge double is
// undefined.
std::expected<void, RecordingError> checkedSize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
        width > 16384 || height > 16384)
        return std::unexpected(RecordingError("The video's picture size is not supported"));
    return {};
}

// A frame request of the compositor that reads its source frames from a composition reader (on
// the compositor's queue) and hands its outcome to the waiting export.
class ExportFrameRequest final : public CompositionRequest {
  public:
    ExportFrameRequest(const RecordingComposition& composition, CompositionVideoReader& reader,
                       MediaTime time, CompositionRenderContext context)
        : composition_(composition), reader_(reader), time_(time), context_(std::move(context)) {}

    std::shared_ptr<const RecordingRenderInstruction> instruction() const override {
        const auto* found = composition_.video.instructionAt(time_);
        return found ? *found : nullptr;
    }
    MediaTime compositionTime() const override { return time_; }
    // A read error is kept apart from the compositor's own outcome and the compositor just gets a
    // null frame. The request still has to be finished before wait() returns, and wait() then
    // reports the read error first, ahead of whatever the compositor made of the missing frame.
    // The decoding itself runs without the lock.
    FramePtr sourceFrame(std::int32_t trackID) override {
        auto frame = reader_.frame(trackID, time_);
        if (!frame) {
            std::lock_guard lock(mutex_);
            readFailure_ = std::move(frame.error());
            return {};
        }
        return std::move(*frame);
    }
    std::optional<CompositionBuffer> newOutputBuffer() override {
        return context_.newPixelBuffer();
    }
    void finishWithComposedVideoFrame(CompositionBuffer frame) override {
        finish(std::move(frame), std::nullopt);
    }
    void finishWithError(RecordingError error) override { finish({}, std::move(error)); }
    void finishCancelledRequest() override { finish({}, RecordingError::cancelled()); }

    // Can be called after the request has finished, which is usual for frames asked ahead:
    // finished_ stays set, so the wait returns at once.
    std::expected<CompositionBuffer, RecordingError> wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
        if (readFailure_)
            return std::unexpected(*readFailure_);
        if (error_)
            return std::unexpected(*error_);
        return output_;
    }

  private:
    // The outcome and the flag change under one lock, so a waiter that sees finished_ also sees
    // the output or error that goes with it.
    void finish(CompositionBuffer output, std::optional<RecordingError> error) {
        std::lock_guard lock(mutex_);
        output_ = std::move(output);
        error_ = std::move(error);
        finished_ = true;
        done_.notify_all();
    }

    // Held by reference: the composition and the reader must outlive the request, including one
    // the export has dropped but the compositor still works on.
    const RecordingComposition& composition_;
    CompositionVideoReader& reader_;
    MediaTime time_;
    CompositionRenderContext context_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable done_;
    bool finished_ = false;
    CompositionBuffer output_;
    std::optional<RecordingError> error_;
    std::optional<RecordingError> readFailure_;
};

// Composes a project in full; no partial export is tried. The overlays go into the composition
// itself, so they are not blended on afterwards as they are for a movie.
std::expected<void, RecordingError> exportProject(const EditedVideoRequest& request,
                                                  const OverlayFrames& overlays,
                                                  const std::filesystem::path& to,
                                                  const ExportProgress& progress,
                                                  std::stop_token stop) {
    const std::filesystem::path source(request.source);
    auto manifest = RecordingProjectManifest::load(source);
    if (!manifest)
        return std::unexpected(std::move(manifest.error()));
    std::vector<MediaTimeRange> ranges;
    for (const auto& segment : request.segments)
        ranges.push_back(segment.time());
    auto composition = recordingComposition(*manifest, source.parent_path(), ranges, request.layers,
                                            overlays, request.settings.includeAudio, false, stop);
    if (!composition)
        return std::unexpected(std::move(composition.error()));
    if (auto valid = checkedSize(composition->video.renderWidth, composition->video.renderHeight);
        !valid)
        return valid;

    int crf = kHighCrf;
    if (request.settings.quality == ExportQuality::compact) {
        auto size =
            compactProjectSize(composition->video.renderWidth, composition->video.renderHeight);
        if (!size)
            return std::unexpected(std::move(size.error()));
        // The size must change before the context is made below, because the context is built from
        // this composition and the request's output buffers come from it.
        composition->video.renderWidth = size->first;
        composition->video.renderHeight = size->second;
        crf = kCompactProjectCrf;
    }
    CompositionRenderContext context = CompositionRenderContext::of(composition->video);
    // The composed frame keeps the context's size; only the encoded size is rounded to even, and
    // the converter takes the one to the other.
    const int width = evenSide(context.width());
    const int height = evenSide(context.height());
    const MediaTime step = composition->video.frameDuration;

    EditedMovieJob job;
    job.composition = &composition->asset;
    job.audioTracks = composition->audioTracks;
    job.range = {MediaTime::zero(), composition->asset.duration()};
    job.frameDuration = step;
    // The encoder settings take a whole rate, while job.frameDuration keeps the exact step. The
    // lower bound on the step caps the rate at 240 and avoids dividing by zero: a step of 1/60 s
    // gives 60, a step of 0 gives 240.
    job.video = exportVideoSettings(
        crf, width, height,
        static_cast<int>(std::lround(1.0 / std::max(step.seconds(), 1.0 / 240))));

    CompositionVideoReader reader(composition->asset, kExportDecoderThreads);
    // Declared after the composition and the reader, so it is destroyed before them; requests it
    // still holds refer to both.
    RecordingVideoCompositor compositor;
    ExportPictureConverter converter(width, height);
    // The frames of the next times are asked of the compositor before this one is converted, so
    // that composing them overlaps with converting it. In time order.
    std::deque<std::shared_ptr<ExportFrameRequest>> asked;
    std::int64_t nextAsked = 0;
    auto ask = [&](const MediaTime& time) {
        auto request = std::make_shared<ExportFrameRequest>(*composition, reader, time, context);
        compositor.startRequest(request);
        return request;
    };
    auto pictures = [&](const MediaTime& time) -> std::expected<FramePtr, RecordingError> {
        // Tops the queue up to kComposedAhead requests, stopping at the end of the range. The
        // first call asks for frames 0 and 1 and takes 0, so 1 is composed while 0 is converted;
        // the second call adds frame 2 and takes 1. nextAsked lives across calls, and each time is
        // the index multiplied by the step, so no rounding builds up.
        for (MediaTime next = MediaTime(step.value() * nextAsked, step.timescale());
             asked.size() < kComposedAhead && next < job.range.end();
             next = MediaTime(step.value() * ++nextAsked, step.timescale()))
            asked.push_back(ask(next));
        while (!asked.empty() && asked.front()->compositionTime() < time)
            asked.pop_front();  // a time the writer skipped; the compositor still finishes it
        std::shared_ptr<ExportFrameRequest> request;
        if (!asked.empty() && asked.front()->compositionTime() == time) {
            request = std::move(asked.front());
            asked.pop_front();
        } else {
            // A time off the step grid, or one before the queue's front, gets a request of its
            // own, and the queue is left for later times.
            request = ask(time);
        }
        auto drawn = request->wait();
        if (!drawn)
            return std::unexpected(std::move(drawn.error()));
        // Cairo's native-endian ARGB words lie in memory as B, G, R, A on a little-endian machine.
        return converter.convert(drawn->pixels.get(), drawn->stride, AV_PIX_FMT_BGRA, drawn->width,
                                 drawn->height, AVCOL_SPC_RGB, true);
    };
    return writeEditedMovie(job, pictures, to, progress, stop);
}

std::expected<void, RecordingError> exportMovie(const EditedVideoRequest& request,
                                                const OverlayFrames& overlays,
                                                const std::filesystem::path& to,
                                                const ExportProgress& progress,
                                                std::stop_token stop) {
    auto movie = openMovie(request.source);
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    auto sources = VideoFileSources::load(std::move(*movie), request.settings.includeAudio);
    if (!sources)
        return std::unexpected(std::move(sources.error()));
    std::vector<MediaTimeRange> ranges;
    for (const auto& segment : request.segments)
        ranges.push_back(segment.time());
    auto composition = joinedRanges(*sources, ranges, stop);
    if (!composition)
        return std::unexpected(std::move(composition.error()));
    // The clock starts before planning, so the time logged for a full export includes a partial
    // attempt that was declined.
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    auto plan = editedVideoPatchRanges(request, *sources->movie, overlays, stop);
    if (!plan)
        return std::unexpected(std::move(plan.error()));
    // The results have two levels: an error ends the export, while an empty plan or a false from
    // the patches falls through to the full render, which writes to the same path.
    if (*plan) {
        auto patched = exportVideoPatches(*composition, overlays, **plan, to, progress, stop);
        if (!patched)
            return std::unexpected(std::move(patched.error()));
        if (*patched) {
            exportLog().info("Partial render completed: {} intervals, {:.3f} s", (*plan)->size(),
                             elapsed());
            return {};
        }
    }
    auto rendered = renderEditedComposition(*composition, overlays, request.settings.quality, to,
                                            std::nullopt, progress, stop);
    if (!rendered)
        return rendered;
    exportLog().info("Full export completed: {:.3f} s", elapsed());
    return {};
}

}  // namespace

VideoEncoderSettings highExportVideoSettings(int width, int height, int frameRate) {
    return exportVideoSettings(kHighCrf, width, height, frameRate);
}

std::expected<VideoFileSources, RecordingError> VideoFileSources::load(
    std::shared_ptr<const MovieFile> movie, bool includeAudio) {
    // The first video stream is used and further ones are ignored, whereas the audio streams are
    // all taken when audio is wanted.
    const MovieStream* video = movie->firstStream(MovieStreamKind::video);
    if (video == nullptr)
        return std::unexpected(RecordingError("The file has no video"));
    VideoFileSources sources;
    sources.video = video;
    sources.videoRange = video->timeRange;
    sources.transform = video->transform;
    if (includeAudio) {
        for (const MovieStream* audio : movie->streams(MovieStreamKind::audio))
            sources.audio.emplace_back(audio, audio->timeRange);
    }
    // Moved last, since the code above still reads `movie`. The stream pointers collected here
    // came from this movie, so it has to stay alive as long as they are used.
    sources.movie = std::move(movie);
    return sources;
}

std::expected<MovieComposition, RecordingError> joinedRanges(
    const VideoFileSources& sources, const std::vector<MediaTimeRange>& ranges,
    std::stop_token stop) {
    MovieComposition composition;
    // Holds the track's id, not its pointer: the pointers from addMutableTrack are used only until
    // the next track is added, and each insertion looks its track up again.
    struct Insertion {
        const MovieStream* stream;
        MediaTimeRange range;
        std::int32_t target;
    };
    CompositionTrack* video = composition.addMutableTrack(CompositionTrack::Kind::video, 0);
    if (video == nullptr)
        return std::unexpected(RecordingError("The file has no video"));
    video->transform = sources.transform;
    std::vector<Insertion> insertions{{sources.video, sources.videoRange, video->trackID}};
    for (const auto& [stream, range] : sources.audio) {
        CompositionTrack* audio = composition.addMutableTrack(CompositionTrack::Kind::audio, 0);
        if (audio == nullptr)
            return std::unexpected(RecordingError("Could not create an audio composition"));
        insertions.push_back({stream, range, audio->trackID});
    }

    // Where the current kept range begins in the output. Kept ranges are placed in the order
    // given, without sorting or merging, so overlapping ranges repeat their content.
    MediaTime cursor = MediaTime::zero();
    for (const MediaTimeRange& kept : ranges) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        // A range that runs backwards or is empty holds no time of the output.
        if (!kept.duration.isNumeric() || kept.duration <= MediaTime::zero())
            continue;
        for (const Insertion& insertion : insertions) {
            // Inserts only what the stream covers of the kept range, at its own offset from the
            // range's start, which keeps sound and picture in step. With 2 to 5 s kept and audio
            // that begins at 2.5 s, the audio goes in at cursor + 0.5 s.
            MediaTimeRange piece = kept.intersection(insertion.range);
            if (!piece.duration.isNumeric() || piece.duration <= MediaTime::zero())
                continue;
            auto inserted = composition.mutableTrack(insertion.target)
                                ->insertTimeRange(piece, sources.movie, insertion.stream,
                                                  cursor + (piece.start - kept.start));
            if (!inserted)
                return std::unexpected(std::move(inserted.error()));
        }
        // Advances by the whole kept range even when a stream covered less, so later pieces stay
        // aligned across tracks. After keeping 2 to 5 s, a second range of 8 to 10 s starts at 3 s
        // and the output ends at 5 s.
        cursor = cursor + kept.duration;
    }
    // If each range was skipped, the tracks come back without segments, which
    // renderEditedComposition reports as an empty composition.
    return composition;
}

std::expected<std::pair<int, int>, RecordingError> compactProjectSize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0 || width > 1e9 ||
        height > 1e9)
        return std::unexpected(RecordingError("The video's picture size is not supported"));
    // Starting at 1 means a small picture is not enlarged. The tighter side decides, which keeps
    // the proportions: 1920 by 1440 gives factors of about 0.67 and 0.5, hence 960 by 720. A side
    // of 0 is left out of the division and ends up as 2.
    double scale = 1.0;
    if (width > 0)
        scale = std::min(scale, kCompactWidth / width);
    if (height > 0)
        scale = std::min(scale, kCompactHeight / height);
    auto side = [scale](double value) {
        return std::max(2, 2 * (static_cast<int>(value * scale) / 2));
    };
    return std::pair{side(width), side(height)};
}

// Serves the full render and, when `patch` is given, the render of one replaced run: the patch
// then brings its own picture size, encoder settings and frame times. Without a `range` the whole
// composition is written.
std::expected<void, RecordingError> renderEditedComposition(
    const MovieComposition& composition, const OverlayFrames& overlays, ExportQuality quality,
    const std::filesystem::path& to, std::optional<MediaTimeRange> range,
    const ExportProgress& progress, std::stop_token stop, const PatchEncoding* patch) {
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    const CompositionTrack* video = nullptr;
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::video) {
            video = &track;
            break;
        }
    }
    if (video == nullptr)
        return std::unexpected(RecordingError("The file has no video"));
    if (video->segments.empty())
        return std::unexpected(RecordingError("The composition is empty"));
    // The first segment's stream sets the picture size for the entire output, and it is the
    // stream's size before the track's transform.
    const PictureSize natural = video->segments.front().stream->naturalSize;
    if (auto valid = checkedSize(natural.width, natural.height); !valid)
        return valid;
    const int width = patch ? patch->video.width : evenSide(natural.width);
    const int height = patch ? patch->video.height : evenSide(natural.height);
    const MediaTime step = frameStep(composition, *video);

    EditedMovieJob job;
    job.composition = &composition;
    job.audioTracks = audioTrackIDs(composition);
    job.range = range.value_or(MediaTimeRange{MediaTime::zero(), composition.duration()});
    job.frameDuration = step;
    // The nearest whole rate for the encoder: a step of 1001/30000 s gives 29.97, so 30.
    job.video = exportVideoSettings(quality == ExportQuality::high ? kHighCrf : kCompactCrf, width,
                                    height, static_cast<int>(std::lround(1.0 / step.seconds())));
    job.audioBitRate = quality == ExportQuality::high ? 160'000 : 96'000;
    // The picture callback below does not apply the transform; it goes to the writer with the job.
    job.transform = video->transform;
    if (patch) {
        job.video = patch->video;
        job.frameTimes = patch->frameTimes;
        // A patch carries video only, as the output pass of a partial export copies the audio from
        // the source.
        job.audioTracks.clear();
    }

    CompositionVideoReader reader(composition, kExportDecoderThreads);
    ExportPictureConverter converter(width, height);
    const OverlayBlender blender(overlays, width, height);
    auto pictures = [&](const MediaTime& time) -> std::expected<FramePtr, RecordingError> {
        auto decoded = reader.frame(video->trackID, time);
        if (!decoded)
            return std::unexpected(std::move(decoded.error()));
        const bool drawnOn = blender.shows(time);
        // A null frame is not an error here: the time has no source picture, and black is written
        // for it. Blending comes after conversion because the blender was made for the output
        // size, and the converter is told beforehand whether the picture will be drawn on.
        auto picture = *decoded ? converter.convert(**decoded, drawnOn) : converter.black();
        if (picture && drawnOn)
            blender.blend(**picture, time);
        return picture;
    };
    return writeEditedMovie(job, pictures, to, progress, stop);
}

std::expected<void, RecordingError> exportEditedVideo(const EditedVideoRequest& request,
                                                      const OverlayFrames& overlays,
                                                      const std::filesystem::path& to,
                                                      const ExportProgress& progress,
                                                      std::stop_token stop) {
    return guardEditedVideoResources(
        request, to,
        [&](std::stop_token guarded) {
            // Both paths follow the token the guard passes in, not the caller's, so a stop raised
            // by the guard reaches them too.
            if (RecordingProjectManifest::isProject(request.source))
                return exportProject(request, overlays, to, progress, guarded);
            return exportMovie(request, overlays, to, progress, guarded);
        },
        stop);
}

}  // namespace pimo_capture_native
