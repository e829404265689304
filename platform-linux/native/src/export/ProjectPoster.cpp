/*
 * Draws one composed frame of a recording project and returns it as a straight RGBA picture. The
 * manifest becomes a composition over the whole recording, the source frames for the poster time
 * are decoded first, and a single request carrying them goes to the compositor. That request
 * answers through a promise, so the calling thread blocks on its future until the compositor
 * finishes, fails or cancels. Errors travel as RecordingError inside and leave as their message
 * text.
 */
#include "platform-linux/native/src/export/ProjectPoster.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <memory>

#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/MoviePoster.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

namespace {

using Drawn = std::expected<CompositionBuffer, RecordingError>;

// The one frame of the poster: its source frames are read before it is asked, so the compositor
// only draws.
class PosterRequest final : public CompositionRequest {
  public:
    PosterRequest(std::shared_ptr<const RecordingRenderInstruction> instruction, MediaTime time,
                  std::map<std::int32_t, FramePtr> sources, int width, int height)
        : instruction_(std::move(instruction)),
          time_(time),
          sources_(std::move(sources)),
          width_(width),
          height_(height) {}

    std::shared_ptr<const RecordingRenderInstruction> instruction() const override {
        return instruction_;
    }
    MediaTime compositionTime() const override { return time_; }
    // The frame is moved out of the map, so a track is meant to be asked for once. An id that was
    // not read beforehand gives a null frame.
    FramePtr sourceFrame(std::int32_t trackID) override {
        auto found = sources_.find(trackID);
        return found == sources_.end() ? FramePtr() : std::move(found->second);
    }
    std::optional<CompositionBuffer> newOutputBuffer() override {
        auto buffer = CompositionBuffer::make(width_, height_);
        return buffer.pixels ? std::optional(std::move(buffer)) : std::nullopt;
    }
    // The promise takes one outcome: of the three finish calls a single one may arrive, since a
    // second set_value throws std::future_error.
    void finishWithComposedVideoFrame(CompositionBuffer frame) override {
        drawn_.set_value(std::move(frame));
    }
    void finishWithError(RecordingError error) override {
        drawn_.set_value(std::unexpected(std::move(error)));
    }
    void finishCancelledRequest() override {
        drawn_.set_value(std::unexpected(RecordingError::cancelled()));
    }

    // get_future works once per promise; a second call would throw.
    std::future<Drawn> drawn() { return drawn_.get_future(); }

  private:
    std::shared_ptr<const RecordingRenderInstruction> instruction_;
    MediaTime time_;
    std::map<std::int32_t, FramePtr> sources_;
    int width_;
    int height_;
    std::promise<Drawn> drawn_;
};

// Cairo's premultiplied native-endian ARGB rows as straight RGBA.
Picture straightRgba(const CompositionBuffer& buffer) {
    Picture picture{buffer.width, buffer.height, {}};
    picture.rgba.resize(static_cast<std::size_t>(buffer.width) * buffer.height * 4);
    for (int y = 0; y < buffer.height; ++y) {
        // The stride is in bytes and may be wider than the row's pixels, while the output rows are
        // packed at width * 4.
        const auto* row = reinterpret_cast<const std::uint32_t*>(buffer.pixels.get() +
                                                                 std::size_t(y) * buffer.stride);
        std::uint8_t* out = &picture.rgba[std::size_t(y) * buffer.width * 4];
        for (int x = 0; x < buffer.width; ++x, out += 4) {
            const std::uint32_t pixel = row[x];
            const std::uint32_t alpha = pixel >> 24;
            // Undoes the premultiplication with rounding: alpha 128 and a stored 64 give (16320 +
            // 64) / 128 = 128. Alpha 0 yields 0 rather than a division by zero, and a colour above
            // its alpha is held at 255.
            const auto straight = [alpha](std::uint32_t premultiplied) {
                return static_cast<std::uint8_t>(
                    alpha == 0
                        ? 0
                        : std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
            };
            out[0] = straight((pixel >> 16) & 0xff);
            out[1] = straight((pixel >> 8) & 0xff);
            out[2] = straight(pixel & 0xff);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return picture;
}

std::expected<Picture, RecordingError> poster(const std::filesystem::path& path,
                                              std::int64_t maxPixels, std::stop_token stop) {
    auto manifest = RecordingProjectManifest::load(path);
    if (!manifest)
        return std::unexpected(std::move(manifest.error()));
    const std::int64_t durationUs = manifest->durationUs();
    auto composition = recordingComposition(*manifest, path.parent_path(),
                                            {{MediaTime::zero(), recordingTime(durationUs)}},
                                            std::nullopt, {}, false, false, stop);
    if (!composition)
        return std::unexpected(std::move(composition.error()));
    const MediaTime time = recordingTime(posterTimeUs(durationUs));
    // Two nulls are possible: no entry covers the time, or the entry holds an empty instruction.
    const auto* found = composition->video.instructionAt(time);
    if (found == nullptr || !*found)
        return std::unexpected(RecordingError("A composition frame is unavailable"));
    const auto& instruction = *found;

    CompositionVideoReader reader(composition->asset, 1);
    std::map<std::int32_t, FramePtr> sources;
    // The camera is optional and skipped when absent. A failed read ends the poster.
    for (auto track : {std::optional(instruction->screenID), instruction->cameraID}) {
        if (!track)
            continue;
        auto frame = reader.frame(*track, time);
        if (!frame)
            return std::unexpected(std::move(frame.error()));
        sources.emplace(*track, std::move(*frame));
    }
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());

    // The fitted size goes into the request, so newOutputBuffer makes buffers already at poster
    // size and no scaling follows the drawing.
    const auto context = CompositionRenderContext::of(composition->video);
    const auto [width, height] = fittedSize(context.width(), context.height(), maxPixels);
    auto request =
        std::make_shared<PosterRequest>(instruction, time, std::move(sources), width, height);
    // The future has to be taken before the request is moved into startRequest, which leaves this
    // pointer null.
    auto drawn = request->drawn();
    RecordingVideoCompositor compositor;
    compositor.startRequest(std::move(request));
    // The stop token was last checked before drawing; this wait lasts until the request is
    // finished.
    auto frame = drawn.get();
    if (!frame)
        return std::unexpected(std::move(frame.error()));
    return straightRgba(*frame);
}

}  // namespace

std::expected<Picture, std::string> projectPoster(const std::filesystem::path& manifest,
                                                  std::int64_t maxPixels, std::stop_token stop) {
    auto picture = poster(manifest, maxPixels, std::move(stop));
    if (!picture)
        return std::unexpected(std::move(picture.error().message));
    return std::move(*picture);
}

void installProjectPosterHook() {
    hooks::setProjectPoster(&projectPoster);
}

}  // namespace pimo_capture_native
