/*
 * Renders a recording project into one plain movie, kept in a cache folder under a name derived
 * from the project's contents, and hands back its path. Callers of file() that ask for the same
 * path at once share a single render, found through the locked table and run on a detached thread.
 * That thread writes to a work file and moves it to the final name only when complete, so a file
 * under a final name can be reused later. Callers can leave early without ending the render,
 * whereas cancel() stops it for all who wait.
 */
#include "platform-linux/native/src/export/FlatMovieCache.hpp"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/export/VideoExportBridge.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native::recording_project_exports {

namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<fs::path, RecordingError>;

// Shared by the table, the rendering thread and the waiting callers, so it lives until the last of
// them lets go. `stop` belongs to the render itself and is separate from each caller's own token.
struct Render {
    std::stop_source stop;
    std::shared_future<Outcome> outcome;
};

std::mutex tableMutex;  // guards `table`
// Keyed by the path exactly as given: two spellings of one manifest get two entries and may render
// at the same time.
std::map<fs::path, std::shared_ptr<Render>> table;

// A fresh UUID for each render keeps simultaneous renders from writing to the same work file.
std::string workFileName() {
    return ".export-" + upperCaseUuid() + ".mp4";
}

void removeRegular(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::unlink(path.c_str());
}

// Answers an existing movie when the cache key matches, otherwise exports the whole project with
// its default layers. Each failure after the work file may exist removes it first.
Outcome render(const fs::path& manifestPath, std::stop_token stop) {
    auto manifest = RecordingProjectManifest::load(manifestPath);
    if (!manifest)
        return std::unexpected(std::move(manifest.error()));
    auto key = cacheKey(manifestPath);
    if (!key)
        return std::unexpected(std::move(key.error()));
    const fs::path folder = cacheFolder();
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        return std::unexpected(RecordingError(folder.string() + ": " + made.message()));
    const fs::path finished = folder / ("Recording-" + *key + "-v1.mp4");
    if (fs::exists(finished))
        return finished;

    // In the same folder as the finished movie, so the move at the end stays within one file
    // system.
    const fs::path work = folder / workFileName();
    EditedVideoRequest request;
    request.source = manifestPath.string();
    request.destination = work.string();
    request.videoHeight = manifest->height;
    // One range covering the whole recording. Microseconds are cut to whole milliseconds, so
    // 12,345,678 gives an end of 12345.
    request.segments = {{0, static_cast<std::uint32_t>(manifest->durationUs() / 1000)}};
    request.settings = {ExportQuality::high, true};
    request.layers = manifest->defaults;
    auto exported = exportEditedVideo(request, {}, work, nullptr, stop);
    if (!exported) {
        removeRegular(work);
        return std::unexpected(std::move(exported.error()));
    }
    // A stop that arrives as the export finishes is still honoured: the complete file is dropped
    // and not published.
    if (stop.stop_requested()) {
        removeRegular(work);
        return std::unexpected(RecordingError::cancelled());
    }
    if (auto moved = moveWithoutReplacing(work, finished); !moved) {
        removeRegular(work);
        // Another spelling of the same manifest rendered it first: that movie is the answer.
        struct stat status {};
        if (lstat(finished.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return finished;
        return std::unexpected(RecordingError(moved.error()));
    }
    return finished;
}

}  // namespace

// to_chars without a precision gives the shortest text that reads back as the same double,
// independent of the locale. 1700000000.5 stays as it is and 1700000000 becomes "1700000000.0".
// This text is part of the cache key, so changing its form makes existing cached movies
// unreachable.
std::string modificationTimeText(double seconds) {
    char text[64] = {};
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    std::string out = ec == std::errc() ? std::string(text, end) : std::string("0");
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

fs::path cacheFolder() {
    // Read afresh each time: GLib keeps the first answer for the life of the process.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, since it would move the cache with the working
    // directory.
    const fs::path base =
        xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : fs::path(g_get_user_cache_dir());
    return base / "app.pimo.capture" / "recording-previews";
}

// Hashes the manifest's absolute path and bytes, followed by the name, size and modification time
// of each asset it names. Editing the manifest, moving the project or touching an asset thus gives
// a new key. Asset contents are not read, which keeps the key cheap for large recordings.
std::expected<std::string, RecordingError> cacheKey(const fs::path& manifestPath) {
    auto manifest = RecordingProjectManifest::load(manifestPath);
    if (!manifest)
        return std::unexpected(std::move(manifest.error()));
    int fd = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(systemError(manifestPath, errno));
    auto bytes = readWhole(FileDescriptor(fd).get(), manifestPath);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));

    std::string input = fs::absolute(manifestPath).lexically_normal().string();
    input += *bytes;
    // The set drops duplicates and sorts the names, so an asset used by several segments is
    // entered once and the order is fixed.
    std::set<std::string> assets;
    for (const RecordedSegment& segment : manifest->segments) {
        assets.insert(segment.screen);
        if (segment.camera)
            assets.insert(*segment.camera);
        for (const auto& chunk : segment.chunks)
            assets.insert(chunk.path);
    }
    for (const auto& [name, cursor] : manifest->cursors)
        assets.insert(cursor.path);
    const fs::path root = manifestPath.parent_path();
    for (const std::string& asset : assets) {
        auto path = recordingAsset(asset, root);
        if (!path)
            return std::unexpected(std::move(path.error()));
        struct stat status {};
        if (::stat(path->c_str(), &status) != 0)
            return std::unexpected(systemError(*path, errno));
        const double modified = static_cast<double>(status.st_mtim.tv_sec) +
                                static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
        input += fmt::format("{}:{}:{}", asset, status.st_size, modificationTimeText(modified));
    }

    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::unexpected(RecordingError("The project's cache key cannot be computed"));
    // Two lowercase digits per byte: the 32 bytes of SHA-256 become 64 characters, fit for a file
    // name.
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Joins a render already running for this path or starts one, then waits for its outcome. A path
// that is no project is answered unchanged.
std::expected<fs::path, RecordingError> file(const fs::path& url, std::stop_token stop) {
    if (!RecordingProjectManifest::isProject(url))
        return url;
    std::shared_ptr<Render> running;
    {
        std::lock_guard lock(tableMutex);
        auto found = table.find(url);
        if (found != table.end()) {
            running = found->second;
        } else {
            running = std::make_shared<Render>();
            auto promise = std::make_shared<std::promise<Outcome>>();
            running->outcome = promise->get_future().share();
            // Lookup and insertion happen under one lock, so two callers arriving together cannot
            // both start a render.
            table.emplace(url, running);
            // Everything is captured by value because the detached thread may outlive the caller
            // that started it.
            std::thread([url, running, promise] {
                Outcome outcome = render(url, running->stop.get_token());
                // Leave the table before answering: a caller that comes after the answer must
                // look at the files afresh, not take this render's answer for a changed project.
                {
                    std::lock_guard lock(tableMutex);
                    auto entry = table.find(url);
                    if (entry != table.end() && entry->second == running)
                        table.erase(entry);
                }
                promise->set_value(std::move(outcome));
            }).detach();
        }
    }
    // A future cannot wait on a stop token, so the caller's token is polled every 50 ms. Leaving
    // here abandons only this wait; the render goes on for other callers and for the cache.
    while (running->outcome.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
    }
    return running->outcome.get();
}

void installFlatMovieHook() {
    hooks::setFlatMovie(
        [](const fs::path& manifest, std::stop_token stop) -> std::expected<fs::path, std::string> {
            // The hook's error type is plain text, so just the message is passed on.
            auto movie = file(manifest, stop);
            if (!movie)
                return std::unexpected(movie.error().message);
            return *movie;
        });
}

// Stops the render running for this path, if there is one, and returns only after it has ended.
// Callers waiting in file() receive its outcome, which is a cancellation unless the movie was
// finished first.
void cancel(const fs::path& manifest) {
    std::shared_ptr<Render> running;
    {
        std::lock_guard lock(tableMutex);
        auto found = table.find(manifest);
        if (found == table.end())
            return;
        running = found->second;
    }
    running->stop.request_stop();
    // Waited for without holding the lock: the rendering thread needs it to leave the table before
    // it answers, so holding it here would deadlock.
    running->outcome.wait();
    std::lock_guard lock(tableMutex);
    auto entry = table.find(manifest);
    // Comparing the pointer protects a newer render that another caller may have started under the
    // same path in the meantime.
    if (entry != table.end() && entry->second == running)
        table.erase(entry);
}

}  // namespace pimo_capture_native::recording_project_exports
