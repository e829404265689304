/*
 * Hands each chunk of events to a serial queue, where it is encoded and written to its file, and
 * gathers the list of chunks written. Callers and queue tasks meet in one shared State: the mutex
 * covers the count and the warning, which both sides touch, while the list belongs to the queue's
 * tasks alone. A finish call is queued like a write, so its result covers the writes accepted
 * before it.
 */
#include "platform-linux/native/src/recording/RecordedInputStore.hpp"

#include <mutex>
#include <system_error>

#include "platform-linux/native/src/recording/ProjectFiles.hpp"

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxPendingWrites = 4;

}  // namespace

struct RecordedInputStore::State {
    std::mutex mutex;  // guards `pending` and `error`
    std::int64_t pending = 0;
    std::optional<std::string> error;
    // Read and changed only on the store's queue.
    std::vector<RecordedEventChunk> written;
};

RecordedInputStore::RecordedInputStore(fs::path directory, std::int64_t segment)
    : directory_(std::move(directory)),
      segment_(segment),
      state_(std::make_shared<State>()),
      queue_(kInputStoreQueue) {}

std::expected<std::unique_ptr<RecordedInputStore>, RecordingError> RecordedInputStore::create(
    const fs::path& directory, std::int64_t segment) {
    const fs::path folder = directory / RecordingProjectLayout::events(segment);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(systemError(folder, error.value()));
    return std::unique_ptr<RecordedInputStore>(new RecordedInputStore(directory, segment));
}

void RecordedInputStore::write(std::vector<RecordedInputEvent> events, std::int64_t startUs,
                               std::int64_t endUs, std::int64_t number) {
    {
        std::lock_guard lock(state_->mutex);
        // The count falls only when a task ends, so it includes the chunk being written. With four
        // unfinished, a fifth gets no file and no entry in the list.
        if (state_->pending >= kMaxPendingWrites) {
            if (!state_->error)
                state_->error = "Input event storage could not keep up";
            return;
        }
        // Raised under the same lock as the check, so two callers cannot both take the last free
        // place.
        ++state_->pending;
    }
    queue_.async([state = state_, directory = directory_, segment = segment_,
                  events = std::move(events), startUs, endUs, number] {
        const std::string path = RecordingProjectLayout::chunk(segment, number);
        const fs::path target = directory / path;
        std::optional<std::string> failure;
        // The chunk is listed only once its file is in place, and under its path relative to the
        // project directory, not as `target`.
        if (auto bytes = encodeRecordedEvents(events); !bytes)
            failure = bytes.error().message;
        else if (auto done = replaceFile(target.parent_path(), target.filename().string(), *bytes);
                 !done)
            failure = done.error().message;
        else
            state->written.push_back({startUs, endUs, path});
        std::lock_guard lock(state->mutex);
        if (failure)
            state->error = std::move(failure);
        --state->pending;
    });
}

void RecordedInputStore::fail(const std::string& warning) {
    std::lock_guard lock(state_->mutex);
    if (!state_->error)
        state_->error = warning;
}

void RecordedInputStore::finish(std::move_only_function<void(Result)> done) {
    queue_.async([state = state_, done = std::move(done)]() mutable {
        // The list needs no lock here because this task runs on the queue. The lock below ends
        // before `done` runs, so `done` may itself call write or fail, which take the same mutex.
        Result result{state->written, std::nullopt};
        {
            std::lock_guard lock(state->mutex);
            result.warning = state->error;
        }
        done(std::move(result));
    });
}

}  // namespace pimo_capture_native
