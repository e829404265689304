// The Recent store: the Recent list on disk. It keeps the list behind a lock, saves it whole to
// `index.json` after every change, keeps the PNG of every screenshot beside it (for a screenshot
// never saved, the only copy) and names the thumbnails of `thumbnails-v2`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/recent.hpp"
#include "core/src/time.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_lib::recent {

namespace core = pimo_capture_core;
using pimo_capture_project_storage::IoError;
using pimo_capture_project_storage::IoResult;

inline constexpr std::string_view kIndexName = "index.json";
inline constexpr std::string_view kThumbnailFolder = "thumbnails-v2";
// Folders of an index that could not be read whole, with the pictures no kept entry names.
inline constexpr std::string_view kSetAsidePrefix = "set-aside-";

// What a change of the day limits did (`RecentLimitsChange` of the pages).
struct LimitsChange {
    // The limits were saved; otherwise they would remove `unsaved` screenshots never saved.
    bool saved = false;
    std::uint32_t unsaved = 0;
    // Expiry under the old limits removed something before the change was looked at.
    bool changed = false;
    bool operator==(const LimitsChange&) const = default;
};

class RecentStore {
  public:
    // Opens the list kept in `folder` (the `recent` folder of the application's data folder) and
    // cleans the folder; never fails. An index that cannot be read whole is set aside with every
    // picture that no entry read from it names, so nothing of it is ever deleted.
    static std::shared_ptr<RecentStore> open(std::filesystem::path folder,
                                             core::recent::RecentLimits limits,
                                             std::shared_ptr<const core::time::Clock> clock =
                                                 std::make_shared<core::time::SystemClock>());

    const std::filesystem::path& folder() const { return folder_; }
    // Writes the list to `index.json` durably; failures are logged.
    void save();

    std::vector<core::recent::RecentCapture> snapshot() const;
    std::optional<core::recent::RecentCapture> get(std::uint32_t id) const;
    core::recent::RecentLimits limits() const;

    // The store's own picture of a screenshot, `<id>.png`.
    std::filesystem::path png_path(std::uint32_t id) const;
    IoResult<std::vector<std::uint8_t>> read_png(std::uint32_t id) const;
    // `thumbnails-v2/<id>.png`.
    std::filesystem::path thumbnail_path(std::uint32_t id) const;
    IoResult<std::vector<std::uint8_t>> read_thumbnail(std::uint32_t id) const;

    // Lists a screenshot (the entry's id is replaced by a new one) with its PNG, which is on disk
    // before the index names it. Answers the id.
    IoResult<std::uint32_t> insert_image(std::span<const std::uint8_t> png,
                                         core::recent::RecentCapture entry);
    // Lists a recording, whose path must be an existing `.movo` file.
    IoResult<std::uint32_t> insert_video(core::recent::RecentCapture entry);

    // Records where the user saved a screenshot; ids of videos or of no entry change nothing.
    // A path that is not UTF-8 is refused, as the index could not hold it.
    IoResult<void> mark_saved(std::uint32_t id, const std::filesystem::path& path);
    // Records the image project made of a screenshot, as `mark_saved` does.
    IoResult<void> mark_image_project(std::uint32_t id, const std::filesystem::path& path);
    // Writes an edited image as the picture of every entry whose project is `project`, and drops
    // their thumbnails so they are made again.
    void update_preview(const std::filesystem::path& project, std::span<const std::uint8_t> png);

    // Takes the entry off the list and deletes the store's files of it (never a `.movo`).
    std::optional<core::recent::RecentCapture> remove(std::uint32_t id);
    // Removes the first entry whose identifying file is `path`; answers its id.
    std::optional<std::uint32_t> forget(const std::filesystem::path& path);
    // Removes every entry whose identifying file is `path`.
    void forget_path(const std::filesystem::path& path);
    // Applies the retention rule now; whether anything left the list.
    bool expire();

    // The body of a change of the day limits. When the new limits would remove screenshots never
    // saved and `remove_unsaved` is false, answers how many and changes nothing; otherwise
    // `persist` stores the limits as given (a failure is answered and nothing else changes),
    // then the list takes them normalised.
    core::Result<LimitsChange> change_limits(
        core::recent::RecentLimits limits, bool remove_unsaved,
        const std::function<core::Result<void>(core::recent::RecentLimits)>& persist);

    // Deletes one file, logging a failure other than a missing file.
    static void delete_file(const std::filesystem::path& path);

  private:
    RecentStore(std::filesystem::path folder, core::recent::RecentCaptures list,
                std::shared_ptr<const core::time::Clock> clock)
        : folder_(std::move(folder)), clock_(std::move(clock)), list_(std::move(list)) {}

    bool media_exists(const core::recent::RecentCapture& entry) const;
    void remove_files(const core::recent::RecentCapture& entry) const;
    // Removes the files of evicted entries, then saves when any left and the folder exists.
    void settle(const std::vector<core::recent::RecentCapture>& evicted);
    IoResult<void> create_folder() const;
    template <typename Change>
    IoResult<void> mark(const std::filesystem::path& path, Change change);
    void sweep();

    const std::filesystem::path folder_;
    const std::shared_ptr<const core::time::Clock> clock_;
    // Taken before `save_mutex_` and `list_mutex_`, for the whole of a change of the limits.
    std::mutex limits_mutex_;
    // Held for the whole of a save, so saves never interleave; taken before `list_mutex_`.
    std::mutex save_mutex_;
    // Guards `list_`; held only for work in memory, never while files are touched.
    mutable std::mutex list_mutex_;
    core::recent::RecentCaptures list_;
};

// The identifying file of an entry: a video's path; an image's project, else its saved file.
std::optional<std::filesystem::path> identifying_file(const core::recent::RecentCapture& entry);

// Whether the path's bytes are UTF-8, which the index needs.
bool is_utf8(const std::filesystem::path& path);

}  // namespace pimo_capture_lib::recent
