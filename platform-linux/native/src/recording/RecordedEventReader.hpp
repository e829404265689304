// The reader of one segment's recorded input: checks the chunk list once, then answers for an
// input time the events of the chunk covering it, reading and checking chunk files on demand and
// keeping the three read last.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

class RecordedEventReader {
  public:
    // "Too many input chunks" beyond 100,000; "Invalid input chunk timeline" when a chunk starts
    // before the previous one ends or is empty; a path's own error when it leaves the package.
    static std::expected<std::shared_ptr<RecordedEventReader>, RecordingError> create(
        const std::filesystem::path& root, const std::vector<RecordedEventChunk>& chunks);

    // The events of the chunk covering `timeUs` (history included); empty before the first
    // chunk, in a gap and after the last. Any thread; a chunk is read once at a time.
    std::expected<std::vector<RecordedInputEvent>, RecordingError> events(std::int64_t timeUs);

  private:
    struct CacheEntry {
        std::size_t index = 0;
        std::vector<RecordedInputEvent> events;
    };

    RecordedEventReader(std::filesystem::path root, std::vector<RecordedEventChunk> chunks)
        : root_(std::move(root)), chunks_(std::move(chunks)) {}
    std::expected<std::vector<RecordedInputEvent>, RecordingError> read(std::size_t index) const;

    const std::filesystem::path root_;
    const std::vector<RecordedEventChunk> chunks_;
    std::mutex mutex_;  // guards `cache_`, held across a chunk's reading
    // Most recently read first.
    std::vector<CacheEntry> cache_;
};

}  // namespace pimo_capture_native
