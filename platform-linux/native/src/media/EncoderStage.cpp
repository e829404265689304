/*
 * Runs an encoder on a thread of its own behind a bounded queue of frames. Producers add frames
 * with `tryPush` or `pushBefore`; `run` takes them out in order and gives packets, or the error,
 * to the sink on that thread. `finish` shuts out producers, lets the queue run empty, drains the
 * encoder and then calls `drained`. Destruction instead drops the frames still queued. One mutex
 * guards the queue and the flags, and one condition variable wakes both sides.
 */
#include "platform-linux/native/src/media/EncoderStage.hpp"

#include <pthread.h>

namespace pimo_capture_native {

EncoderStage::EncoderStage(std::unique_ptr<MediaEncoder> encoder, std::size_t capacity,
                           std::string_view threadName, PacketSink sink)
    : encoder_(std::move(encoder)), capacity_(capacity), sink_(std::move(sink)) {
    // Linux refuses thread names longer than 15 characters. The copy also frees the thread from
    // the lifetime of the caller's text.
    std::string name(threadName.substr(0, 15));
    worker_ = std::thread([this, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        run();
    });
}

EncoderStage::~EncoderStage() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool EncoderStage::tryPush(FramePtr frame) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || stopping_ || frames_.size() >= capacity_)
            return false;
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
    return true;
}

bool EncoderStage::pushBefore(FramePtr frame, std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a deadline already past still gets a free
        // place. Finishing or stopping ends the wait too, hence the second test below.
        bool room = changed_.wait_until(
            lock, deadline, [&] { return finishing_ || stopping_ || frames_.size() < capacity_; });
        if (!room || finishing_ || stopping_)
            return false;
        frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
    return true;
}

void EncoderStage::finish(std::vector<FramePtr> lastFrames,
                          std::move_only_function<void()> drained) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || stopping_)
            return;
        // These go in whatever the capacity, so `finish` does not wait for room.
        for (auto& frame : lastFrames)
            frames_.push_back(std::move(frame));
        finishing_ = true;
        drained_ = std::move(drained);
    }
    changed_.notify_all();
}

void EncoderStage::run() {
    bool failed = false;
    for (;;) {
        FramePtr frame;
        std::move_only_function<void()> drained;
        {
            // Held only while a frame is taken out: encoding and the sink run unlocked, and
            // producers can push meanwhile.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || finishing_ || !frames_.empty(); });
            if (stopping_)
                return;
            // Queued frames come before the end, so `drained` is taken only once the queue is
            // empty.
            if (!frames_.empty()) {
                frame = std::move(frames_.front());
                frames_.pop_front();
            } else {
                drained = std::move(drained_);
            }
        }
        // Room was made: a producer waiting in `pushBefore` may go on.
        changed_.notify_all();
        // After an error frames are still taken out, and dropped, so producers do not stall and
        // `drained` is still called. The sink hears of the error once.
        if (failed) {
            if (drained)
                return drained();
            continue;
        }
        // No frame: the end of the stream, which drains the encoder.
        auto packets = encoder_->encode(frame.get());
        failed = !packets.has_value();
        if (failed || !packets->empty())
            sink_(std::move(packets));
        // Comes after the sink has received the encoder's last packets.
        if (drained)
            return drained();
    }
}

}  // namespace pimo_capture_native
