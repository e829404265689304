/*
 * Runs frame requests one after another on a serial queue and gives each a result: a composed
 * buffer, an error or a cancellation. A request carries the generation read when it was started,
 * and a raised generation marks it as cancelled. The renderer and the scaling canvas are kept
 * between frames without a lock, because only work on that queue touches them.
 */
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace pimo_capture_native {

namespace {

constexpr const char* kFrameUnavailable = "A composition frame is unavailable";

}  // namespace

CompositionBuffer CompositionBuffer::make(int width, int height) {
    const PicturePool pool(AV_PIX_FMT_BGRA, width, height);
    auto pixels = pool.pixels();
    if (!pixels)
        return {};
    return {width, height, pool.stride(), std::move(pixels)};
}

CompositionRenderContext CompositionRenderContext::of(const VideoComposition& video) {
    // Rounded to the nearest pixel: 1365 at a scale of 0.5 gives 683.
    return {static_cast<int>(std::lround(video.renderWidth * video.renderScale)),
            static_cast<int>(std::lround(video.renderHeight * video.renderScale))};
}

// Copies of a context share this pool, and so its buffers.
CompositionRenderContext::CompositionRenderContext(int width, int height)
    : width_(width),
      height_(height),
      pool_(std::make_shared<const PicturePool>(AV_PIX_FMT_BGRA, width, height)) {}

std::optional<CompositionBuffer> CompositionRenderContext::newPixelBuffer() const {
    auto pixels = pool_->pixels();
    if (!pixels)
        return std::nullopt;
    return CompositionBuffer{width_, height_, pool_->stride(), std::move(pixels)};
}

std::uint64_t RecordingVideoCompositor::generation() {
    std::lock_guard lock(generationMutex_);
    return generation_;
}

void RecordingVideoCompositor::startRequest(std::shared_ptr<CompositionRequest> request) {
    // Read before waiting for a place, so a cancellation that comes while the caller is blocked
    // still covers this request.
    const std::uint64_t started = generation();
    capacity_.acquire();
    queue_.async([this, started, request = std::move(request)] {
        if (generation() != started)
            request->finishCancelledRequest();
        else
            render(*request, started);
        // The place is given back only after the request has finished, so it counts as outstanding
        // through its finishing callback.
        capacity_.release();
    });
}

void RecordingVideoCompositor::cancelAllPendingVideoCompositionRequests() {
    {
        // The lock must end before the wait below: queued requests take the same mutex to read the
        // generation, and holding it would block them and this call for good.
        std::lock_guard lock(generationMutex_);
        ++generation_;
    }
    // The queue is serial, so this empty task runs only once the tasks queued before it are done.
    queue_.sync([] {});
}

void RecordingVideoCompositor::render(CompositionRequest& request, std::uint64_t started) {
    const auto instruction = request.instruction();
    FramePtr screen = instruction ? request.sourceFrame(instruction->screenID) : FramePtr();
    // An output buffer is asked for only once there is a screen frame to draw.
    std::optional<CompositionBuffer> output =
        screen ? request.newOutputBuffer() : std::optional<CompositionBuffer>();
    if (!instruction || !screen || !output || !output->pixels) {
        request.finishWithError(RecordingError(kFrameUnavailable));
        return;
    }
    // A missing camera frame is no error: the frame is composed without the camera layer.
    FramePtr camera =
        instruction->cameraID ? request.sourceFrame(*instruction->cameraID) : FramePtr();

    const int canvasWidth =
        std::max(1, static_cast<int>(std::lround(instruction->canvasSize.width)));
    const int canvasHeight =
        std::max(1, static_cast<int>(std::lround(instruction->canvasSize.height)));
    const bool fills = canvasWidth == output->width && canvasHeight == output->height;
    // An image over the output's own memory, so what is drawn into it needs no copy afterwards.
    LayerImage target = imageOver(output->pixels, output->width, output->height, output->stride);
    // The canvas is the output buffer itself unless it must be scaled into it; that canvas is
    // kept for the next frames of the same size.
    if (!fills && (!canvas_ || cairo_image_surface_get_width(canvas_.get()) != canvasWidth ||
                   cairo_image_surface_get_height(canvas_.get()) != canvasHeight))
        canvas_ = allocateImage(CAIRO_FORMAT_ARGB32, canvasWidth, canvasHeight);
    const LayerImage canvas = fills ? target : canvas_;
    if (!target || !canvas) {
        request.finishWithError(RecordingError(kFrameUnavailable));
        return;
    }
    auto composed = renderer_.renderRecordingLayers(*screen, camera.get(), *instruction,
                                                    request.compositionTime(), canvas.get());
    if (!composed) {
        request.finishWithError(std::move(composed.error()));
        return;
    }
    if (!fills) {
        cairo_t* cr = cairo_create(target.get());
        // Set before the source, so the canvas is scaled with it: a 1920-wide canvas and a
        // 960-wide output give 0.5.
        cairo_scale(
            cr, static_cast<double>(output->width) / cairo_image_surface_get_width(canvas.get()),
            static_cast<double>(output->height) / cairo_image_surface_get_height(canvas.get()));
        cairo_set_source_surface(cr, canvas.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Padding keeps the filter from mixing transparency into the edges, and the source
        // operator replaces the buffer's old pixels instead of blending with them.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_flush(target.get());
    // Checked again because a cancellation can arrive while the frame is being drawn; the finished
    // picture is then dropped.
    if (generation() == started)
        request.finishWithComposedVideoFrame(std::move(*output));
    else
        request.finishCancelledRequest();
}

}  // namespace pimo_capture_native
