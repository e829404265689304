#include "platform-linux/native/src/recording/RecordedEventReader.hpp"

#include <algorithm>
#include <cmath>

#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::size_t kMaxChunks = 100'000;
constexpr std::uint64_t kMaxChunkBytes = 1'048'576;
constexpr std::size_t kMaxEvents = 8'192;
constexpr std::size_t kMaxKeys = 16;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr double kMaxCoordinate = 1'000'000;
constexpr std::size_t kCacheSize = 3;

bool isPlausible(const std::optional<double>& value) {
    return !value || (std::isfinite(*value) && std::fabs(*value) < kMaxCoordinate);
}

bool passesEventChecks(const std::vector<RecordedInputEvent>& events, std::int64_t endUs) {
    if (events.size() > kMaxEvents)
        return false;
    std::int64_t previous = 0;
    for (const RecordedInputEvent& event : events) {
        if (event.timeUs < previous || event.timeUs >= endUs)
            return false;
        previous = event.timeUs;
        if (!isPlausible(event.x) || !isPlausible(event.y) || !isPlausible(event.scale))
            return false;
        if (event.keys && (event.keys->size() > kMaxKeys ||
                           std::ranges::any_of(*event.keys, [](const std::string& key) {
                               return key.size() > kMaxKeyBytes;
                           })))
            return false;
    }
    return true;
}

}  // namespace

std::expected<std::shared_ptr<RecordedEventReader>, RecordingError> RecordedEventReader::create(
    const std::filesystem::path& root, const std::vector<RecordedEventChunk>& chunks) {
    if (chunks.size() > kMaxChunks)
        return std::unexpected(RecordingError("Too many input chunks"));
    std::int64_t end = -1;
    for (const RecordedEventChunk& chunk : chunks) {
        if (chunk.startUs < end || chunk.startUs >= chunk.endUs)
            return std::unexpected(RecordingError("Invalid input chunk timeline"));
        if (auto location = recordingAsset(chunk.path, root); !location)
            return std::unexpected(std::move(location.error()));
        end = chunk.endUs;
    }
    return std::shared_ptr<RecordedEventReader>(new RecordedEventReader(root, chunks));
}

std::expected<std::vector<RecordedInputEvent>, RecordingError> RecordedEventReader::events(
    std::int64_t timeUs) {
    const std::ptrdiff_t i =
        recordingUpperBound(chunks_, timeUs,
                            [](const RecordedEventChunk& c) { return c.startUs; }) -
        1;
    if (i < 0 || timeUs >= chunks_[static_cast<std::size_t>(i)].endUs)
        return std::vector<RecordedInputEvent>{};
    const auto index = static_cast<std::size_t>(i);
    std::lock_guard lock(mutex_);
    for (const CacheEntry& entry : cache_) {
        if (entry.index == index)
            return entry.events;
    }
    auto events = read(index);
    if (!events)
        return events;
    cache_.insert(cache_.begin(), CacheEntry{index, *events});
    if (cache_.size() > kCacheSize)
        cache_.pop_back();
    return events;
}

std::expected<std::vector<RecordedInputEvent>, RecordingError> RecordedEventReader::read(
    std::size_t index) const {
    const RecordedEventChunk& chunk = chunks_[index];
    auto fd = openRecordingAsset(chunk.path, root_);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    auto size = fileSize(fd->get(), root_ / chunk.path);
    if (!size)
        return std::unexpected(std::move(size.error()));
    if (*size < 1 || *size > kMaxChunkBytes)
        return std::unexpected(RecordingError("Invalid input chunk size"));
    auto bytes = readWhole(fd->get(), root_ / chunk.path);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    // A file that grew after the size check is held to the same limit.
    if (bytes->size() > kMaxChunkBytes)
        return std::unexpected(RecordingError("Invalid input chunk size"));
    auto events = decodeRecordedEvents(*bytes);
    if (!events)
        return events;
    if (!passesEventChecks(*events, chunk.endUs))
        return std::unexpected(RecordingError("Invalid input events"));
    return events;
}

}  // namespace pimo_capture_native
