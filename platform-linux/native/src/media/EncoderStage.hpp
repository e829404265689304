// One encoder on a thread of its own behind a bounded queue, so that whoever feeds it never waits
// for it: a frame that finds the queue full is refused at once. Packets, and the encoder's one
// failure, go to the sink from the stage's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MediaEncoder.hpp"

namespace pimo_capture_native {

class EncoderStage final {
  public:
    using Packets = std::expected<std::vector<PacketPtr>, std::string>;
    using PacketSink = std::move_only_function<void(Packets)>;

    // `threadName` fits Linux's 15 bytes.
    EncoderStage(std::unique_ptr<MediaEncoder> encoder, std::size_t capacity,
                 std::string_view threadName, PacketSink sink);
    // Drops the frames still queued and ends the thread.
    ~EncoderStage();
    EncoderStage(const EncoderStage&) = delete;
    EncoderStage& operator=(const EncoderStage&) = delete;

    const MediaEncoder& encoder() const { return *encoder_; }

    // Queues `frame` when there is room; false when the queue is full or the stage was finished.
    bool tryPush(FramePtr frame);

    // Waits for room until `deadline`; false when none came in time or the stage was finished.
    bool pushBefore(FramePtr frame, std::chrono::steady_clock::time_point deadline);

    // Queues `lastFrames`, whatever the room, then the end of the stream: the encoder drains and
    // `drained` runs on the stage's thread after the last packets went to the sink.
    void finish(std::vector<FramePtr> lastFrames, std::move_only_function<void()> drained);

  private:
    void run();

    std::unique_ptr<MediaEncoder> encoder_;  // used on the stage's thread only, once started
    std::size_t capacity_;
    PacketSink sink_;  // called on the stage's thread only

    std::mutex mutex_;  // guards `frames_`, `finishing_`, `drained_`, `stopping_`
    std::condition_variable changed_;
    std::deque<FramePtr> frames_;
    bool finishing_ = false;
    std::move_only_function<void()> drained_;
    bool stopping_ = false;

    std::thread worker_;
};

}  // namespace pimo_capture_native
