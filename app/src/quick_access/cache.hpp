// The quick-access cache: one folder per card under the application's cache folder, holding the
// PNG a card hands out and its thumbnail, and the pruning that keeps the folder bounded by age
// (one day) and by size (512 MiB, above which folders older than ten minutes go, oldest first).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "project-storage/src/error.hpp"

namespace pimo_capture_lib::quick_access::cache {

inline constexpr std::chrono::seconds kMaxAge{86'400};
inline constexpr std::chrono::seconds kMinAgeOverSize{600};
inline constexpr std::uintmax_t kMaxBytes = 536'870'912;

struct ShelfCache {
    std::filesystem::path folder;

    // Removes the entry folders no kept file lies in that are a day old, or ten minutes old while
    // the folder holds more than 512 MiB (oldest first). Every file error is ignored.
    void prune(const std::vector<std::filesystem::path>& keep,
               std::chrono::system_clock::time_point now) const;
};

}  // namespace pimo_capture_lib::quick_access::cache

namespace pimo_capture_lib::quick_access {

// Writes `png` as `name`'s last component ("Screenshot.png" without one) into a new entry folder
// named by 16 random bytes in hexadecimal; answers the file's path.
pimo_capture_project_storage::error::IoResult<std::filesystem::path> export_png(
    const cache::ShelfCache& cache, std::span<const std::uint8_t> png,
    const std::filesystem::path& name);

}  // namespace pimo_capture_lib::quick_access
