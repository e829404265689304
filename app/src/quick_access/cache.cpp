/*
 * Gives each exported PNG a folder of its own and clears out old folders. `export_png` makes a
 * randomly named folder directly under the cache folder and writes the image there; `prune` lists
 * those folders, measures them, sorts them by age and removes them whole. The two share no state
 * in memory: the directory is the record, and a folder's modification time gives its age. A folder
 * made moments ago is therefore spared even before its file is named in `keep`.
 */
#include "app/src/quick_access/cache.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "project-storage/src/image.hpp"

namespace pimo_capture_lib::quick_access::cache {

namespace fs = std::filesystem;

namespace {

struct Entry {
    fs::path path;
    std::chrono::system_clock::time_point modified;
    std::chrono::system_clock::duration age{};
    std::uintmax_t size = 0;
    bool in_use = false;
};

// Counts the regular files directly in the folder plus the one thumbnail path; other subfolders
// are not measured. A file whose size cannot be read adds nothing, so the result can be low.
std::uintmax_t entry_size(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code failed;
        if (it->is_regular_file(failed) && !failed) {
            auto size = it->file_size(failed);
            if (!failed)
                total += size;
        }
    }
    std::error_code failed;
    auto preview = fs::file_size(folder / "thumbnail" / "preview.png", failed);
    if (!failed)
        total += preview;
    return total;
}

}  // namespace

void ShelfCache::prune(const std::vector<fs::path>& keep,
                       std::chrono::system_clock::time_point now) const {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code failed;
        bool is_folder = it->is_directory(failed);
        if (failed || !is_folder)
            continue;
        Entry entry;
        entry.path = it->path();
        auto modified = it->last_write_time(failed);
        // File times run on a clock of their own and are converted before comparing. An unreadable
        // time counts as `now` and a future one as age zero, so either way the folder stays this
        // time.
        entry.modified = failed ? now
                                : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                      fs::file_time_type::clock::to_sys(modified));
        entry.age = entry.modified > now ? std::chrono::system_clock::duration::zero()
                                         : now - entry.modified;
        entry.size = entry_size(entry.path);
        // Paths are compared as text, so a kept file must be spelled with the same `folder` prefix
        // to protect its entry.
        entry.in_use = std::any_of(keep.begin(), keep.end(), [&](const fs::path& file) {
            return file.parent_path() == entry.path;
        });
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    std::uintmax_t total = 0;
    for (const auto& entry : entries)
        total += entry.size;
    for (const auto& entry : entries) {
        if (entry.in_use)
            continue;
        bool old = entry.age >= kMaxAge;
        // `total` includes kept folders and falls with each removal. With three idle folders of
        // 200 MiB, all an hour old, the first goes (600 is over 512) and the other two stay (400).
        bool crowded = total > kMaxBytes && entry.age >= kMinAgeOverSize;
        if (!old && !crowded)
            continue;
        std::error_code failed;
        fs::remove_all(entry.path, failed);
        // After a failed removal the bytes stay counted, so a younger folder may go instead.
        if (!failed)
            total -= std::min(total, entry.size);
    }
}

}  // namespace pimo_capture_lib::quick_access::cache

namespace pimo_capture_lib::quick_access {

namespace fs = std::filesystem;
using pimo_capture_project_storage::error::IoError;
using pimo_capture_project_storage::error::IoResult;

IoResult<fs::path> export_png(const cache::ShelfCache& cache, std::span<const std::uint8_t> png,
                              const fs::path& name) {
    std::error_code error;
    fs::create_directories(cache.folder, error);
    if (error)
        return std::unexpected(IoError::from_errno(error.value()));
    std::array<std::uint8_t, 16> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        // `getrandom` may deliver fewer bytes than asked or be interrupted by a signal; both cases
        // go round again.
        ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    for (auto byte : random)
        hex += fmt::format("{:02x}", byte);
    fs::path entry = cache.folder / hex;
    // `create_directory` answers false without an error when the folder already exists; that
    // becomes EEXIST, so two exports do not share a folder.
    if (!fs::create_directory(entry, error) || error)
        return std::unexpected(error ? IoError::from_errno(error.value())
                                     : IoError::from_errno(EEXIST));
    // Folders in `name` are dropped: "shots/a.png" is written as "a.png". A name ending in a slash
    // has no last component.
    fs::path file_name = name.filename();
    if (file_name.empty())
        file_name = "Screenshot.png";
    fs::path destination = entry / file_name;
    auto written =
        pimo_capture_project_storage::image::write_image_export(destination, std::as_bytes(png));
    if (!written)
        return std::unexpected(written.error());
    return destination;
}

}  // namespace pimo_capture_lib::quick_access
