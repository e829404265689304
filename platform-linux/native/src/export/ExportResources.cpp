/*
 * Estimates how much room an export needs, samples free space and memory pressure, and runs the
 * export under those limits. guardEditedVideoResources works out the estimate and notes what
 * stands at the output path, then withEditedVideoResources does the preflight check and runs the
 * operation beside a sampling thread. Both checks go through EditedVideoResourcePolicy::check,
 * each with its own policy object. A refusal in mid-run reaches the operation only as a stop
 * request, so the operation has to watch its token and return before the guard can answer.
 */
#include "platform-linux/native/src/export/ExportResources.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

namespace {

constexpr const char* kFolderShort =
    "Not enough space in the export folder. Free up space or choose another folder.";
constexpr const char* kSystemShort =
    "Not enough space on the system disk. Free up space before exporting.";
constexpr const char* kMemoryShort =
    "The computer is running low on memory. Close other apps and try exporting again.";

// f_bavail leaves out the blocks kept for the superuser, and f_frsize is the unit it is counted
// in: 1,000,000 blocks of 4096 bytes are 4,096,000,000 bytes. The product is formed in 128 bits
// and capped, so a huge file system cannot overflow into a negative figure.
std::optional<std::int64_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (statvfs(folder.c_str(), &status) != 0)
        return std::nullopt;
    const auto bytes = static_cast<unsigned __int128>(status.f_bavail) * status.f_frsize;
    return static_cast<std::int64_t>(
        std::min<unsigned __int128>(bytes, static_cast<unsigned __int128>(INT64_MAX)));
}

// Reads to the end of the stream rather than by file size, since files under /proc report a size
// of zero.
std::optional<std::string> readText(const char* path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The number after `key` on the line that starts with `line`.
std::optional<double> field(std::string_view text, std::string_view line, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string_view row = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (row.starts_with(line)) {
            std::size_t found = row.find(key);
            if (found == std::string_view::npos)
                return std::nullopt;
            std::string_view rest = row.substr(found + key.size());
            // With nothing but spaces left, find_first_not_of answers npos; the minimum keeps
            // remove_prefix within the view, and the empty rest then fails to parse.
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            double value = 0;
            // Parsing ends at the first character that is no part of a number, so "12.34
            // avg60=..." gives 12.34 and "16000000 kB" gives 16000000.
            auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec != std::errc())
                return std::nullopt;
            return value;
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

std::expected<std::int64_t, RecordingError> sizeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::unexpected(systemError(path, errno));
    return static_cast<std::int64_t>(status.st_size);
}

// Sums the source file and, for a project, each segment's screen and camera files, then scales the
// sum by the kept share of the duration. An asset that cannot be resolved or measured fails the
// whole estimate instead of counting as zero.
std::expected<std::int64_t, RecordingError> requiredBytes(const EditedVideoRequest& request) {
    const std::filesystem::path source(request.source);
    auto bytes = sizeOf(source);
    if (!bytes)
        return bytes;
    std::int64_t total = *bytes;
    if (RecordingProjectManifest::isProject(source)) {
        auto manifest = RecordingProjectManifest::load(source);
        if (!manifest)
            return std::unexpected(std::move(manifest.error()));
        const std::filesystem::path root = source.parent_path();
        for (const RecordedSegment& segment : manifest->segments) {
            std::vector<std::string_view> assets{segment.screen};
            if (segment.camera)
                assets.push_back(*segment.camera);
            for (std::string_view asset : assets) {
                auto path = recordingAsset(asset, root);
                if (!path)
                    return std::unexpected(std::move(path.error()));
                auto size = sizeOf(*path);
                if (!size)
                    return size;
                // The sum sticks at INT64_MAX, as signed overflow would be undefined.
                total = total > INT64_MAX - *size ? INT64_MAX : total + *size;
            }
        }
    }
    auto info = editedVideoInfo(source);
    if (!info)
        return std::unexpected(std::move(info.error()));
    // Summed in doubles, so a range that ends before it starts subtracts from the total rather
    // than wrapping round.
    double kept = 0;
    for (const auto& segment : request.segments)
        kept += static_cast<double>(segment.endMs) - static_cast<double>(segment.startMs);
    // Keeping 30,000 ms of 60,000 gives a fraction of 0.5. A duration of 0 ms makes the division
    // infinite or NaN, which workingBytes treats as keeping everything.
    return EditedVideoResourcePolicy::workingBytes(total, kept / info->durationMs);
}

// Inode numbers are unique only within one file system, so the device is needed as well to tell
// two files apart.
struct EntryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const EntryIdentity&) const = default;
};

// lstat looks at the entry itself, so a link is identified as the link and not as its target.
std::optional<EntryIdentity> identityAt(const std::filesystem::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return EntryIdentity{status.st_dev, status.st_ino};
}

// Removes the output the run made: a regular file, never what was there before it started (a
// file the run refused to replace) nor a link or a folder.
void removeOutput(const std::filesystem::path& path, std::optional<EntryIdentity> before) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    // The same device and inode as before the run mean the file was already there, so it stays.
    if (before && *before == EntryIdentity{status.st_dev, status.st_ino})
        return;
    ::unlink(path.c_str());
}

}  // namespace

bool memoryIsCritical(std::optional<std::string_view> pressure,
                      std::optional<std::string_view> meminfo) {
    // When the pressure text is present it decides alone: a missing or unparsable "full" line
    // answers false and `meminfo` is not consulted.
    if (pressure) {
        auto full = field(*pressure, "full", "avg10=");
        return full && *full >= 10;
    }
    if (meminfo) {
        auto total = field(*meminfo, "MemTotal:", "MemTotal:");
        auto available = field(*meminfo, "MemAvailable:", "MemAvailable:");
        // Both figures carry the same unit, so it cancels out. With a total of 16,000,000 the
        // limit is 800,000: 700,000 available is critical, 800,000 is not.
        return total && available && *total > 0 && *available < *total * 0.05;
    }
    return false;
}

EditedVideoResources EditedVideoResources::read(const std::filesystem::path& destination) {
    auto pressure = readText("/proc/pressure/memory");
    std::optional<std::string> meminfo;
    if (!pressure)
        meminfo = readText("/proc/meminfo");
    // An output given as a bare file name has an empty parent path, which statvfs would reject, so
    // the current folder is measured instead.
    return {freeBytes(destination.empty() ? std::filesystem::path(".") : destination),
            freeBytes(g_get_tmp_dir()),
            memoryIsCritical(pressure ? std::optional<std::string_view>(*pressure) : std::nullopt,
                             meminfo ? std::optional<std::string_view>(*meminfo) : std::nullopt)};
}

std::int64_t EditedVideoResourcePolicy::workingBytes(std::int64_t sourceBytes,
                                                     double keptFraction) {
    // A fraction that is not finite counts as 1, the most cautious estimate; clamp alone would
    // pass NaN on.
    const double fraction = std::isfinite(keptFraction) ? std::clamp(keptFraction, 0.0, 1.0) : 1.0;
    const double bytes = static_cast<double>(std::max<std::int64_t>(sourceBytes, 0));
    // For 1,000,000,000 bytes at 0.5 this is 1,000,000,000 plus the reserve, 1,536,870,912. The
    // cap of 2^62 is exact as a double and keeps the conversion to 64 bits in range.
    const double estimate =
        std::min(bytes * fraction * 2 + static_cast<double>(reserve), 4'611'686'018'427'387'904.0);
    return static_cast<std::int64_t>(estimate);
}

std::expected<void, RecordingError> EditedVideoResourcePolicy::check(
    const EditedVideoResources& sample, std::int64_t required, bool preflight) {
    // A reading that is absent skips its test, so an unreadable file system does not block the
    // export.
    if (sample.destinationBytes && *sample.destinationBytes < required)
        return std::unexpected(RecordingError(kFolderShort));
    if (sample.systemBytes && *sample.systemBytes < reserve)
        return std::unexpected(RecordingError(kSystemShort));
    // One sample without critical memory resets the count. The space tests return before this
    // line, so a sample they refuse leaves the count as it was.
    consecutiveCritical = sample.criticalMemory ? consecutiveCritical + 1 : 0;
    if (consecutiveCritical >= (preflight ? 1 : 3))
        return std::unexpected(RecordingError(kMemoryShort));
    return {};
}

std::expected<void, RecordingError> withEditedVideoResources(std::int64_t required,
                                                             std::chrono::milliseconds interval,
                                                             const ResourceSampler& sample,
                                                             const GuardedOperation& operation,
                                                             std::stop_token stop) {
    // A policy of its own, so that the preflight sample does not count towards the three in a row
    // of the running check.
    EditedVideoResourcePolicy preflight;
    if (auto passed = preflight.check(sample(), required, true); !passed)
        return passed;
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());

    // The operation stops when the caller asks or when a re-check refuses.
    std::stop_source halt;
    // If the caller's stop arrived after the test above, the callback runs at once during
    // construction, so no request is lost. `halt` is declared first and therefore outlives the
    // callback that refers to it.
    std::stop_callback forward(stop, [&halt] { halt.request_stop(); });
    std::mutex mutex;  // guards `refusal`
    std::optional<RecordingError> refusal;
    std::jthread sampling([&](std::stop_token ended) {
        EditedVideoResourcePolicy running;
        std::mutex sleepMutex;
        std::condition_variable_any wake;
        for (;;) {
            {
                std::unique_lock lock(sleepMutex);
                // The predicate is always false, so the wait ends only after the full interval or
                // on a stop request, and the second test tells the two apart. Waiting on the token
                // lets the thread end at once instead of sleeping out the interval.
                if (wake.wait_for(lock, ended, interval, [] { return false; }) ||
                    ended.stop_requested())
                    return;
            }
            // Only the reserve is demanded here, not the full estimate: the output being written
            // uses up that room itself, and asking for all of it again would refuse a healthy
            // export.
            auto checked = running.check(sample(), EditedVideoResourcePolicy::reserve, false);
            if (!checked) {
                std::lock_guard lock(mutex);
                refusal = std::move(checked.error());
                // The refusal is stored before the stop is requested, and the thread then ends, so
                // it is written at most once.
                halt.request_stop();
                return;
            }
        }
    });
    auto outcome = operation(halt.get_token());
    // The sampler is stopped and joined before the refusal is read, so no later sample can change
    // the answer.
    sampling.request_stop();
    sampling.join();
    std::lock_guard lock(mutex);
    // The refusal replaces the operation's own error, which would otherwise just report the stop.
    // An operation that succeeded despite a late refusal still counts as a success.
    if (!outcome && refusal)
        return std::unexpected(*refusal);
    return outcome;
}

std::expected<void, RecordingError> guardEditedVideoResources(const EditedVideoRequest& request,
                                                              const std::filesystem::path& to,
                                                              const GuardedOperation& operation,
                                                              std::stop_token stop,
                                                              ResourceSampler sample,
                                                              std::chrono::milliseconds interval) {
    // A failure here returns before anything has run, so the output path is left untouched.
    auto required = requiredBytes(request);
    if (!required)
        return std::unexpected(std::move(required.error()));
    if (!sample) {
        const std::filesystem::path folder = to.parent_path();
        // The folder is captured by value because the sampler is also called from the sampling
        // thread.
        sample = [folder] { return EditedVideoResources::read(folder); };
    }
    // Must be taken before the run; afterwards a file the run made could not be told from one that
    // was already there.
    const auto before = identityAt(to);
    auto outcome = withEditedVideoResources(*required, interval, sample, operation, stop);
    if (!outcome)
        removeOutput(to, before);
    return outcome;
}

}  // namespace pimo_capture_native
