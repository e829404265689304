// The writer of one recorded segment's input chunks: each chunk is encoded and written atomically
// on the store's own queue, at most four writes are outstanding (a chunk beyond that is dropped
// with a warning rather than queued), and the first warning of the segment is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/SerialQueue.hpp"

namespace pimo_capture_native {

class RecordedInputStore {
  public:
    // The span one chunk covers.
    static constexpr std::int64_t chunkDurationUs = 2'000'000;
    // How far back the capture repeats clicks and keys into each chunk.
    static constexpr std::int64_t historyUs = 5'000'000;

    // Creates the segment's input folder (an existing one is no error).
    static std::expected<std::unique_ptr<RecordedInputStore>, RecordingError> create(
        const std::filesystem::path& directory, std::int64_t segment);

    // Runs the writes still queued before it returns.
    ~RecordedInputStore() = default;

    // Queues the chunk (events in time order) as chunk file `number`; returns at once. A failure
    // becomes the warning.
    void write(std::vector<RecordedInputEvent> events, std::int64_t startUs, std::int64_t endUs,
               std::int64_t number);
    // Keeps `warning` unless one is kept already.
    void fail(const std::string& warning);

    struct Result {
        std::vector<RecordedEventChunk> chunks;
        std::optional<std::string> warning;
    };
    // Calls `done`, on the store's queue, with the chunks written so far once every write accepted
    // before this call has run.
    void finish(std::move_only_function<void(Result)> done);

  private:
    struct State;
    RecordedInputStore(std::filesystem::path directory, std::int64_t segment);

    std::filesystem::path directory_;
    std::int64_t segment_;
    std::shared_ptr<State> state_;
    // Declared last: destroyed first, so its queued tasks run while the rest still exists.
    SerialQueue queue_;
};

}  // namespace pimo_capture_native
