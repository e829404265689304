// A frame request of the compositor that takes its source frames from a composition reader (on
// the compositor's queue) and waits for its outcome: what a player does, for tests and benches.
#pragma once

#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>

#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"

namespace pimo_capture_native::testing {

// A request that takes its source frames from a composition reader, on the compositor's queue.
class ReaderRequest : public CompositionRequest {
  public:
    ReaderRequest(const RecordingComposition& composition, CompositionVideoReader& reader,
                  MediaTime time, CompositionRenderContext context)
        : composition_(composition), reader_(reader), time_(time), context_(context) {}

    std::shared_ptr<const RecordingRenderInstruction> instruction() const override {
        const auto* found = composition_.video.instructionAt(time_);
        return found ? *found : nullptr;
    }
    MediaTime compositionTime() const override { return time_; }
    FramePtr sourceFrame(std::int32_t trackID) override {
        auto frame = reader_.frame(trackID, time_);
        return frame ? std::move(*frame) : FramePtr();
    }
    std::optional<CompositionBuffer> newOutputBuffer() override {
        return context_.newPixelBuffer();
    }
    void finishWithComposedVideoFrame(CompositionBuffer frame) override {
        finish(std::move(frame), "");
    }
    void finishWithError(RecordingError error) override { finish({}, error.message); }
    void finishCancelledRequest() override { finish({}, "cancelled"); }

    std::expected<CompositionBuffer, std::string> wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
        if (!error_.empty())
            return std::unexpected(error_);
        return output_;
    }

  private:
    void finish(CompositionBuffer output, std::string error) {
        std::lock_guard lock(mutex_);
        output_ = std::move(output);
        error_ = std::move(error);
        finished_ = true;
        done_.notify_all();
    }

    const RecordingComposition& composition_;
    CompositionVideoReader& reader_;
    MediaTime time_;
    CompositionRenderContext context_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    CompositionBuffer output_;
    std::string error_;
};

}  // namespace pimo_capture_native::testing
