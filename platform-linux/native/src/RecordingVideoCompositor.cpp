/*
 * Renders composition frames with cairo on a queue, a bounded number at a time. `startRequest`
 * notes the current generation, waits for a slot and queues the work; `render` fetches the source
 * frames, has the layers drawn and finishes the request. Cancelling raises the generation, so work
 * begun under an older number ends as cancelled. `CompositionRenderContext` supplies pixel buffers
 * and takes their memory back when the last user lets go.
 */
#include "platform-linux/native/src/RecordingVideoCompositor.hpp"

#include <cairo.h>

#include <cmath>
#include <new>

namespace pimo_capture_native {

namespace {

constexpr const char* kFrameUnavailable = "A composition frame is unavailable";

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The surface borrows the pixels without owning them, so the buffer must outlive it.
Surface surfaceOver(const CompositionBuffer& buffer) {
    return Surface(cairo_image_surface_create_for_data(buffer.pixels.get(), CAIRO_FORMAT_ARGB32,
                                                       buffer.width, buffer.height, buffer.stride),
                   cairo_surface_destroy);
}

}  // namespace

// Returns a buffer with null `pixels` for a bad size or when memory runs out, so callers must test
// it. The pixels are not cleared.
CompositionBuffer CompositionBuffer::make(int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (stride <= 0)
        return {};
    const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    std::shared_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes]);
    if (!pixels)
        return {};
    return {width, height, stride, std::move(pixels)};
}

// Free pixel memory of one buffer size, kept for the next frames.
struct CompositionRenderContext::Pool {
    // At most this many idle buffers stay; a fifth one returned is freed.
    static constexpr std::size_t kept = 4;
    std::mutex mutex;  // guards `free`
    std::vector<std::unique_ptr<std::uint8_t[]>> free;
};

CompositionRenderContext CompositionRenderContext::of(const VideoComposition& video) {
    // The scaled size is rounded to the nearest pixel: 1921 at scale 0.5 is 960.5 and becomes 961.
    return {static_cast<int>(std::lround(video.renderWidth * video.renderScale)),
            static_cast<int>(std::lround(video.renderHeight * video.renderScale))};
}

CompositionRenderContext::CompositionRenderContext(int width, int height)
    : width_(width), height_(height), pool_(std::make_shared<Pool>()) {}

// Recycled memory still holds an older frame, so whoever draws into the buffer must cover every
// pixel.
std::optional<CompositionBuffer> CompositionRenderContext::newPixelBuffer() const {
    if (width_ <= 0 || height_ <= 0)
        return std::nullopt;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width_);
    if (stride <= 0)
        return std::nullopt;
    std::unique_ptr<std::uint8_t[]> memory;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->free.empty()) {
            memory = std::move(pool_->free.back());
            pool_->free.pop_back();
        }
    }
    if (!memory) {
        memory.reset(
            new (std::nothrow)
                std::uint8_t[static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_)]);
        if (!memory)
            return std::nullopt;
    }
    // A weak reference lets a buffer outlive the context: once the pool is gone, the deleter
    // simply frees the memory.
    std::weak_ptr<Pool> pool = pool_;
    std::shared_ptr<std::uint8_t[]> pixels(memory.release(), [pool](std::uint8_t* p) {
        // Takes ownership first, so the memory is freed on every path that does not hand it to the
        // pool.
        std::unique_ptr<std::uint8_t[]> released(p);
        if (auto owner = pool.lock()) {
            std::lock_guard lock(owner->mutex);
            if (owner->free.size() < Pool::kept)
                owner->free.push_back(std::move(released));
        }
    });
    return CompositionBuffer{width_, height_, stride, std::move(pixels)};
}

std::uint64_t RecordingVideoCompositor::generation() {
    std::lock_guard lock(generationMutex_);
    return generation_;
}

void RecordingVideoCompositor::startRequest(std::shared_ptr<CompositionRequest> request) {
    // Read before the wait for a slot, so a cancel that arrives while the caller is blocked also
    // covers this request.
    const std::uint64_t started = generation();
    capacity_.acquire();
    queue_.async([this, started, request = std::move(request)] {
        if (generation() != started)
            request->finishCancelledRequest();
        else
            render(*request, started);
        // The slot is returned only after the request has been finished, so `capacity_` bounds
        // queued and running requests together.
        capacity_.release();
    });
}

// The number is raised first so that blocks starting later see the change; the empty synchronous
// block then waits its turn on the queue behind them.
void RecordingVideoCompositor::cancelAllPendingVideoCompositionRequests() {
    {
        std::lock_guard lock(generationMutex_);
        ++generation_;
    }
    queue_.sync([] {});
}

// Each path finishes the request exactly once: with an error, a frame or a cancellation.
void RecordingVideoCompositor::render(CompositionRequest& request, std::uint64_t started) {
    const auto instruction = request.instruction();
    FramePtr screen = instruction ? request.sourceFrame(instruction->screenID) : FramePtr();
    // A buffer is requested only once the screen frame is there. The screen is required, whereas a
    // missing camera frame is passed on as null.
    std::optional<CompositionBuffer> output =
        screen ? request.newOutputBuffer() : std::optional<CompositionBuffer>();
    if (!instruction || !screen || !output || !output->pixels) {
        request.finishWithError(RecordingError(kFrameUnavailable));
        return;
    }
    FramePtr camera =
        instruction->cameraID ? request.sourceFrame(*instruction->cameraID) : FramePtr();

    const int canvasWidth = static_cast<int>(std::lround(instruction->canvasSize.width));
    const int canvasHeight = static_cast<int>(std::lround(instruction->canvasSize.height));
    const bool fills = canvasWidth == output->width && canvasHeight == output->height;
    Surface target = surfaceOver(*output);
    // The canvas is the output buffer itself unless it must be scaled into it.
    Surface canvas =
        fills ? surfaceOver(*output)
              : Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, canvasWidth),
                                                   std::max(1, canvasHeight)),
                        cairo_surface_destroy);
    // Cairo reports a failed creation through the surface's status, not a null pointer.
    if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) {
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
        // Uses the canvas surface's real size, which is at least 1 even when the rounded canvas
        // size is 0. A 3840-wide canvas in a 1920-wide output gives 0.5.
        cairo_scale(
            cr, static_cast<double>(output->width) / cairo_image_surface_get_width(canvas.get()),
            static_cast<double>(output->height) / cairo_image_surface_get_height(canvas.get()));
        cairo_set_source_surface(cr, canvas.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        // Padding repeats the edge pixels, since the filter would otherwise blend in transparency
        // from outside the canvas and leave a faint border.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        // Replaces the pixels, alpha included; the default operator would blend a translucent
        // canvas with whatever the buffer held before.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    // Drawing must reach the memory and both surfaces must be gone before the buffer they borrow
    // is handed over.
    cairo_surface_flush(target.get());
    canvas.reset();
    target.reset();
    // Checked again because a cancel may have come during the drawing; the finished picture is
    // then dropped.
    if (generation() == started)
        request.finishWithComposedVideoFrame(std::move(*output));
    else
        request.finishCancelledRequest();
}

}  // namespace pimo_capture_native
