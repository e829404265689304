/*
 * Turns camera frames into an H.264 movie through a chain of conversion, encoding and muxing.
 * `append` converts on the caller's thread and offers the picture to a bounded encoder stage,
 * whose thread hands packets to `receive`, which writes them one packet late because a duration is
 * known only when the next packet arrives. `finish` supplies the missing last duration and
 * completes the file. The first failure is kept in the shared state under its mutex, stops further
 * writing and surfaces as the result's warning.
 */
#include "platform-linux/native/src/camera/CameraSegmentWriter.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <mutex>

#include "platform-linux/native/src/media/EncoderStage.hpp"
#include "platform-linux/native/src/media/MediaEncoder.hpp"
#include "platform-linux/native/src/media/Mp4Muxer.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {
namespace {

constexpr std::int64_t kFrameDurationUs = 1'000'000 / 30;
// The gap between the last accepted frame and the requested end beyond which `finish` warns that
// the camera stalled.
constexpr std::int64_t kStallUs = 1'000'000;
// A few frames of slack: the camera's frames come at most at 30 a second.
constexpr std::size_t kEncoderQueueFrames = 4;

spdlog::logger& cameraLog() {
    return log::logger(log::target("camera"));
}

}  // namespace

struct CameraSegmentWriter::State {
    // Host time before which `append` drops frames; it is not the movie's time zero, which is the
    // first accepted frame.
    std::int64_t epochUs = 0;
    int width = 0;
    int height = 0;
    // Used on the owner's thread only (the camera's sample queue).
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    SwsContext* scaler = nullptr;
    std::unique_ptr<PicturePool> pictures;  // NV12 at the movie's size
    std::unique_ptr<EncoderStage> stage;

    std::mutex mutex;  // guards `failure`, `muxer`, `held` and `endPts`
    std::optional<std::string> failure;
    std::unique_ptr<Mp4Muxer> muxer;
    // The last packet, held until the next one (or the end) gives its duration.
    PacketPtr held;
    // The movie's end relative to its first frame, set by `finish` before the stage is told to
    // end.
    std::int64_t endPts = 0;

    ~State() { sws_freeContext(scaler); }

    std::optional<std::string> currentFailure() {
        std::lock_guard lock(mutex);
        return failure;
    }

    // Under `mutex`.
    void fail(const std::string& detail) {
        // Only the first failure is logged and kept, so later errors that follow from it do not
        // replace the message.
        if (!failure) {
            cameraLog().error("camera movie: {}", detail);
            failure = kCameraEncoderStopped;
        }
    }

    void receive(EncoderStage::Packets packets) {
        std::lock_guard lock(mutex);
        if (!packets)
            return fail(packets.error());
        for (auto& packet : *packets) {
            // After the swap `held` is the new packet and `packet` the previous one, empty the
            // first time. Packets at 0 and 33000 therefore write the first with duration 33000 and
            // hold the second.
            std::swap(packet, held);
            if (!packet)
                continue;
            packet->duration = held->pts - packet->pts;
            if (failure)
                continue;
            if (auto written = muxer->write(0, std::move(packet)); !written)
                fail(written.error());
        }
    }

    // The picture as NV12 at the movie's size.
    FramePtr convert(const AVFrame& picture) {
        // libswscale asserts on a layout it does not know: refuse it first.
        if (sws_isSupportedInput(static_cast<AVPixelFormat>(picture.format)) <= 0)
            return {};
        // The context is reused while size and format stay the same and rebuilt when they change,
        // so a camera that switches mode midway is still scaled to the movie's size.
        scaler = sws_getCachedContext(scaler, picture.width, picture.height,
                                      static_cast<AVPixelFormat>(picture.format), width, height,
                                      AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler == nullptr)
            return {};
        // The YUVJ formats imply full range even when the picture's range field does not say so.
        const bool fullRange = picture.color_range == AVCOL_RANGE_JPEG ||
                               picture.format == AV_PIX_FMT_YUVJ420P ||
                               picture.format == AV_PIX_FMT_YUVJ422P;
        // Repeated for each picture because the context may be new. Output is limited-range
        // BT.709, matching the tags set below; 1 << 16 is 1.0 in fixed point, leaving contrast and
        // saturation unchanged.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        FramePtr frame = pictures->picture();
        if (!frame)
            return {};
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        if (sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, frame->data,
                      frame->linesize) != height)
            return {};
        return frame;
    }
};

std::expected<std::unique_ptr<CameraSegmentWriter>, RecordingError> CameraSegmentWriter::create(
    const std::filesystem::path& path, std::int64_t startUs, int width, int height) {
    auto state = std::make_shared<State>();
    state->epochUs = startUs;
    state->width = width;
    state->height = height;
    // A side of 1 would be rounded down to 0 below.
    if (width < 2 || height < 2)
        return std::unexpected(RecordingError(kCannotEncodeCameraVideo));
    // x264 takes even sizes only; an odd camera loses its last row or column.
    auto encoder = openVideoEncoder(
        videoSettings(RecordingQuality::balanced, state->width & ~1, state->height & ~1));
    if (!encoder)
        return std::unexpected(RecordingError(kCannotEncodeCameraVideo));
    // The pool and the scaler must use the encoder's size, so the same rounding applies: 641 × 481
    // becomes 640 × 480.
    state->width &= ~1;
    state->height &= ~1;
    state->pictures = std::make_unique<PicturePool>(AV_PIX_FMT_NV12, state->width, state->height);
    // The muxer is created from the opened encoder's context, so an encoder that fails to open
    // leaves no file behind. This single entry is the stream 0 that packets are written to.
    const std::array<const AVCodecContext*, 1> codecs{&(*encoder)->codec()};
    auto muxer = Mp4Muxer::create(path, codecs);
    if (!muxer)
        return std::unexpected(RecordingError(std::move(muxer.error())));
    state->muxer = std::move(*muxer);
    // The stage's thread reaches the state through a plain pointer: the state outlives the
    // stage, which it owns.
    state->stage = std::make_unique<EncoderStage>(
        std::move(*encoder), kEncoderQueueFrames, "camera-encode",
        [raw = state.get()](EncoderStage::Packets packets) { raw->receive(std::move(packets)); });
    return std::unique_ptr<CameraSegmentWriter>(new CameraSegmentWriter(std::move(state)));
}

CameraSegmentWriter::CameraSegmentWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}

// `State` declares the stage before its mutex and muxer, and members are destroyed in reverse
// order, so without this explicit reset the encoder's thread could still be in `receive` after
// both are gone.
CameraSegmentWriter::~CameraSegmentWriter() {
    // The stage's thread ends before the muxer it writes to.
    state_->stage.reset();
}

void CameraSegmentWriter::append(const CameraFrame& frame) {
    State& s = *state_;
    const std::int64_t t = frame.hostTimeUs;
    // Requiring a later time than the last accepted frame keeps the timestamps strictly
    // increasing, and checking before the conversion spares that work for dropped frames.
    if (!frame.picture || s.currentFailure() || t < s.epochUs || (s.last && t <= *s.last))
        return;
    FramePtr converted = s.convert(*frame.picture);
    if (!converted) {
        std::lock_guard lock(s.mutex);
        return s.fail("the camera picture could not be converted");
    }
    converted->pts = t - s.first.value_or(t);
    if (!s.stage->tryPush(std::move(converted)))
        return;  // no room: the frame is dropped, never queued
    // Times are recorded only once the stage has taken the frame, so a refused first frame does
    // not become time zero and the next accepted one starts at 0.
    if (!s.first)
        s.first = t;
    s.last = t;
}

void CameraSegmentWriter::finish(std::int64_t endUs, CameraFinishCompletion done) {
    auto state = state_;
    if (!state->first || state->currentFailure()) {
        std::optional<std::string> failure;
        {
            // The lock covers only the copy: `receive` takes the same mutex on the stage's thread,
            // so holding it while the stage stops could deadlock.
            std::lock_guard lock(state->mutex);
            failure = state->failure;
        }
        // Nothing more reaches the file once the stage has stopped.
        state->stage.reset();
        {
            std::lock_guard lock(state->mutex);
            state->muxer->cancel();
        }
        return done({std::nullopt, failure.value_or(kNoCameraFrames)});
    }
    const std::int64_t first = *state->first;
    const std::int64_t last = *state->last;
    // With the last frame at 1000000, an end of 1010000 is kept, 3000000 is cut to 1033333 and
    // 900000 is raised to 1000000.
    const std::int64_t end = std::max(last, std::min(endUs, last + kFrameDurationUs));
    {
        std::lock_guard lock(state->mutex);
        state->endPts = end - first;
    }
    state->stage->finish(
        {}, [raw = state.get(), first, last, endUs, done = std::move(done)]() mutable {
            RecordedCameraResult result;
            {
                std::lock_guard lock(raw->mutex);
                if (raw->held && !raw->failure) {
                    // When the end equals the last frame's time the difference is 0, so at least 1
                    // is written.
                    raw->held->duration = std::max<std::int64_t>(1, raw->endPts - raw->held->pts);
                    if (auto written = raw->muxer->write(0, std::move(raw->held)); !written)
                        raw->fail(written.error());
                }
                if (!raw->failure) {
                    if (auto ended = raw->muxer->finish(); !ended) {
                        cameraLog().error("camera movie: {}", ended.error());
                        // Set directly, since `fail` would store the encoder message instead of
                        // the one about saving.
                        raw->failure = kCameraVideoNotSaved;
                    }
                }
                if (raw->failure) {
                    result.warning = raw->failure;
                } else {
                    result.firstHostUs = first;
                    // A stall adds a warning but keeps `firstHostUs`, because the movie up to that
                    // point is complete and usable.
                    if (endUs - last > kStallUs)
                        result.warning = kCameraStoppedProvidingFrames;
                }
            }
            // Called after the mutex is released, so the callback never runs under it.
            done(std::move(result));
        });
}

}  // namespace pimo_capture_native
