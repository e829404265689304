/*
 * Keeps the registered hooks in one process-wide registry and forwards calls to them. Setters swap
 * a shared pointer under the mutex; callers copy the pointer under the same mutex and run the hook
 * after unlocking. A hook may therefore register or remove hooks itself, and one that is replaced
 * during a call lives until that call ends.
 */
#include "platform-linux/native/src/system/MediaHooks.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace pimo_capture_native {

namespace {

struct Registry {
    std::mutex mutex;  // guards every field; never held while a hook runs
    std::shared_ptr<const hooks::FlatMovie> flatMovie;
    std::shared_ptr<const hooks::ProjectPoster> projectPoster;
    // Ordered by id, and ids only grow, so iterating gives the order of adding.
    std::map<std::uint64_t, std::shared_ptr<const hooks::MediaRelease>> releases;
    std::uint64_t nextId = 1;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// An empty function becomes a null pointer, so callers need to test only the pointer before
// calling.
template <typename Hook>
std::shared_ptr<const Hook> holding(Hook hook) {
    if (!hook)
        return nullptr;
    return std::make_shared<const Hook>(std::move(hook));
}

}  // namespace

// A movie of 400'000 µs gives 200'000; one of 3'000'000 is capped at 500'000.
std::int64_t posterTimeUs(std::int64_t durationUs) {
    return std::min<std::int64_t>(durationUs / 2, 500'000);
}

namespace hooks {

void setFlatMovie(FlatMovie hook) {
    auto held = holding(std::move(hook));
    std::lock_guard lock(registry().mutex);
    registry().flatMovie = std::move(held);
}

void setProjectPoster(ProjectPoster hook) {
    auto held = holding(std::move(hook));
    std::lock_guard lock(registry().mutex);
    registry().projectPoster = std::move(held);
}

std::uint64_t addMediaRelease(MediaRelease hook) {
    auto held = holding(std::move(hook));
    std::lock_guard lock(registry().mutex);
    // An empty hook uses up an id as well but stores nothing; removing that id later does nothing.
    auto id = registry().nextId++;
    if (held)
        registry().releases.emplace(id, std::move(held));
    return id;
}

// Does not wait for a `releaseMedia` under way: that call has its own copy of the list and may
// still run the hook afterwards.
void removeMediaRelease(std::uint64_t id) {
    std::lock_guard lock(registry().mutex);
    registry().releases.erase(id);
}

std::expected<std::filesystem::path, std::string> flatMovie(const std::filesystem::path& manifest,
                                                            std::stop_token stop) {
    std::shared_ptr<const FlatMovie> hook;
    {
        std::lock_guard lock(registry().mutex);
        hook = registry().flatMovie;
    }
    if (!hook)
        return std::unexpected(kProjectCopyUnavailable);
    return (*hook)(manifest, std::move(stop));
}

std::expected<Picture, std::string> projectPoster(const std::filesystem::path& manifest,
                                                  std::int64_t maxPixels, std::stop_token stop) {
    std::shared_ptr<const ProjectPoster> hook;
    {
        std::lock_guard lock(registry().mutex);
        hook = registry().projectPoster;
    }
    if (!hook)
        return std::unexpected(kProjectPosterUnavailable);
    return (*hook)(manifest, maxPixels, std::move(stop));
}

void releaseMedia(const std::filesystem::path& media, const std::stop_token& stop) {
    std::vector<std::shared_ptr<const MediaRelease>> hooks;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto& [id, hook] : registry().releases)
            hooks.push_back(hook);
    }
    for (const auto& hook : hooks) {
        // Checked before each hook, so a stop skips the remaining ones; a hook already running has
        // to watch `stop` itself.
        if (stop.stop_requested())
            return;
        (*hook)(media, stop);
    }
}

}  // namespace hooks
}  // namespace pimo_capture_native
