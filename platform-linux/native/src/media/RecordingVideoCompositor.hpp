// The compositor of a recording composition: for each frame request it takes the screen frame and
// the camera frame the instruction names, has the layer renderer compose the canvas, scales it
// into the request's BGRA output buffer and finishes the request. At most 3 requests wait or
// render at once; a cancellation makes every earlier request finish as cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/media/RecordingLayerRenderer.hpp"
#include "platform-linux/native/src/support/SerialQueue.hpp"

namespace pimo_capture_native {

// Premultiplied BGRA rows: an output frame of the compositor.
struct CompositionBuffer {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<std::uint8_t[]> pixels;

    // Null pixels when the size is not positive.
    static CompositionBuffer make(int width, int height);
};

// The output buffers of a video composition: render size × render scale. Buffers come back to
// the context when their last holder lets them go, so playing does not allocate every frame.
class CompositionRenderContext {
  public:
    static CompositionRenderContext of(const VideoComposition& video);
    CompositionRenderContext(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Any thread.
    std::optional<CompositionBuffer> newPixelBuffer() const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const PicturePool> pool_;
};

// One frame asked of the compositor by a player or an export; finished exactly once.
class CompositionRequest {
  public:
    virtual ~CompositionRequest() = default;
    // Null when the frame's instruction is not a recording instruction.
    virtual std::shared_ptr<const RecordingRenderInstruction> instruction() const = 0;
    virtual MediaTime compositionTime() const = 0;
    // The decoded frame of `trackID`; null when there is none.
    virtual FramePtr sourceFrame(std::int32_t trackID) = 0;
    virtual std::optional<CompositionBuffer> newOutputBuffer() = 0;

    virtual void finishWithComposedVideoFrame(CompositionBuffer frame) = 0;
    virtual void finishWithError(RecordingError error) = 0;
    virtual void finishCancelledRequest() = 0;
};

class RecordingVideoCompositor {
  public:
    static constexpr std::ptrdiff_t capacity = 3;

    RecordingVideoCompositor() = default;
    // Finishes the requests still queued.
    ~RecordingVideoCompositor() = default;
    RecordingVideoCompositor(const RecordingVideoCompositor&) = delete;
    RecordingVideoCompositor& operator=(const RecordingVideoCompositor&) = delete;

    // Queues the request; blocks the caller while 3 earlier ones are outstanding.
    void startRequest(std::shared_ptr<CompositionRequest> request);
    // Requests started before it finish as cancelled; returns once they have. Never call it
    // from a request's finishing callback.
    void cancelAllPendingVideoCompositionRequests();

    const std::string& queueLabel() const { return queue_.label(); }
    // Raised by one on every cancellation.
    std::uint64_t generation();

  private:
    void render(CompositionRequest& request, std::uint64_t started);

    std::mutex generationMutex_;  // guards generation_
    std::uint64_t generation_ = 0;
    std::counting_semaphore<capacity> capacity_{capacity};
    // Used only on `queue_`.
    RecordingLayerRenderer renderer_;
    LayerImage canvas_;
    // Last: destroyed first, so the queued requests finish while the rest still lives.
    SerialQueue queue_{kLayerRendererQueue};
};

}  // namespace pimo_capture_native
