// How a segment's input events become chunks: the events of each two-second interval, preceded by
// a history of the clicks and keys of the five seconds before it and the last pointer event, are
// handed to the segment's store, with the caps that bound the capture's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordedInputStore.hpp"

namespace pimo_capture_native {

// Used on one thread (the capture's main thread).
class RecordedInputChunks {
  public:
    explicit RecordedInputChunks(RecordedInputStore& store) : store_(store) {}

    std::int64_t chunkStartUs() const { return chunkStartUs_; }
    const std::optional<RecordedInputEvent>& lastPointer() const { return lastPointer_; }

    // Adds the event to the interval; beyond 2,048 events it is dropped with a warning. A pointer
    // event becomes the last pointer event even then.
    void append(RecordedInputEvent event);
    // Hands the interval, from its start up to `endUs`, to the store and starts the next one
    // there; nothing when `endUs` is not after the start.
    void flush(std::int64_t endUs);
    // The final chunk: events at or after `endUs` (taken after the end was read) are dropped,
    // as the reader refuses a chunk holding one.
    void finish(std::int64_t endUs);

  private:
    RecordedInputStore& store_;
    std::vector<RecordedInputEvent> events_;
    std::vector<RecordedInputEvent> history_;
    std::optional<RecordedInputEvent> lastPointer_;
    std::int64_t chunkStartUs_ = 0;
    std::int64_t chunkNumber_ = 0;
};

}  // namespace pimo_capture_native
