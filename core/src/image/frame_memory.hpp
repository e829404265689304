// Memory for pictures the size of a whole display, kept for the next capture. A fresh 33 MB
// block for a 4K frame is thousands of page faults when it is first written (hundreds of
// milliseconds on a virtual machine), a kept one none: blocks given back are handed out again
// for the same size, and freed once captures have rested.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pimo_capture_core::image {

class FrameMemory {
  public:
    // Blocks smaller than this are freed at once: only whole frames are worth keeping.
    static constexpr std::size_t kSmallest = std::size_t{4} << 20;

    // Keeps at most `most` bytes, and none once `rest` has passed without a block taken or given.
    FrameMemory(std::size_t most, std::chrono::milliseconds rest);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    // A block of exactly `bytes` to free with `give_back`, not cleared: a kept one when there is
    // one. Throws `std::bad_alloc` like `new`.
    std::uint8_t* take(std::size_t bytes);
    // Takes back a block of `take`; frees it when it is small or would pass the limit.
    void give_back(std::uint8_t* block) noexcept;
    // What is kept now.
    std::size_t kept_bytes() const;

  private:
    void free_after_rest(std::stop_token stop);

    const std::size_t most_;
    const std::chrono::milliseconds rest_;
    mutable std::mutex mutex_;
    std::condition_variable_any used_;
    std::multimap<std::size_t, std::uint8_t*> kept_;
    // The sizes of the large blocks handed out; small ones are not counted.
    std::unordered_map<std::uint8_t*, std::size_t> out_;
    std::size_t kept_bytes_ = 0;
    std::chrono::steady_clock::time_point last_use_;
    std::jthread freer_;
};

// The program's own: room for the frames and backdrops of two 4K displays, freed after 20 s at
// rest.
FrameMemory& frame_memory();

}  // namespace pimo_capture_core::image
