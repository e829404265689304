/*
 * Large blocks move between two maps under one mutex: `out_` records the size of a block in use,
 * and `kept_` files it by size once returned, for a later request of exactly that size. Smaller
 * blocks bypass both. A background thread frees what is kept when `rest_` has passed since the
 * last use; returns and the destructor wake it.
 */
#include "core/src/image/frame_memory.hpp"

#include <malloc.h>

#include <new>

namespace pimo_capture_core::image {

FrameMemory::FrameMemory(std::size_t most, std::chrono::milliseconds rest)
    : most_(most),
      rest_(rest),
      last_use_(std::chrono::steady_clock::now()),
      freer_([this](std::stop_token stop) { free_after_rest(stop); }) {}

FrameMemory::~FrameMemory() {
    // The thread works on `kept_` too, so it must have ended before the loop below; the stop
    // request wakes it from either wait.
    freer_.request_stop();
    freer_.join();
    for (auto& [bytes, block] : kept_)
        delete[] block;
}

std::uint8_t* FrameMemory::take(std::size_t bytes) {
    if (bytes < kSmallest)
        return new std::uint8_t[bytes];
    std::uint8_t* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        last_use_ = std::chrono::steady_clock::now();
        if (auto found = kept_.find(bytes); found != kept_.end()) {
            block = found->second;
            kept_.erase(found);
            kept_bytes_ -= bytes;
        }
    }
    if (!block)
        block = new std::uint8_t[bytes];
    // If the insert throws, nobody else knows the block yet, so it is freed here.
    try {
        std::lock_guard lock(mutex_);
        out_.emplace(block, bytes);
    } catch (...) {
        delete[] block;
        throw;
    }
    return block;
}

void FrameMemory::give_back(std::uint8_t* block) noexcept {
    {
        std::lock_guard lock(mutex_);
        // Small blocks were never counted: they are freed at once.
        if (auto found = out_.find(block); found != out_.end()) {
            const auto bytes = found->second;
            out_.erase(found);
            // With a limit of 160 MiB (167,772,160 bytes), five frames of 3840 × 2160 × 4 =
            // 33,177,600 bytes fit and a sixth is freed.
            if (kept_bytes_ + bytes <= most_) {
                try {
                    kept_.emplace(bytes, block);
                } catch (const std::bad_alloc&) {
                    delete[] block;
                    return;
                }
                kept_bytes_ += bytes;
                last_use_ = std::chrono::steady_clock::now();
                used_.notify_all();
                return;
            }
        }
    }
    delete[] block;
}

std::size_t FrameMemory::kept_bytes() const {
    std::lock_guard lock(mutex_);
    return kept_bytes_;
}

void FrameMemory::free_after_rest(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (kept_.empty()) {
            used_.wait(lock, stop, [this] { return !kept_.empty(); });
            continue;
        }
        const auto due = last_use_ + rest_;
        if (std::chrono::steady_clock::now() < due) {
            // The predicate stays false, so a notification does not end the wait; if blocks were
            // used meanwhile, the next round finds a later `due`.
            used_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        // Moved out so that the frees run without the lock and do not hold up `take` and
        // `give_back`.
        auto freed = std::move(kept_);
        kept_.clear();
        kept_bytes_ = 0;
        lock.unlock();
        for (auto& [bytes, block] : freed)
            delete[] block;
        // The heap keeps the pages of the frames a capture freed in its arenas: at rest they go
        // back to the system.
        malloc_trim(0);
        lock.lock();
    }
}

FrameMemory& frame_memory() {
    // Never destroyed: pictures held by other statics are given back during exit too.
    static auto* memory = new FrameMemory(std::size_t{160} << 20, std::chrono::seconds(20));
    return *memory;
}

}  // namespace pimo_capture_core::image
