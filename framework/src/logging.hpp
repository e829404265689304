// Starts the application's logging: Info and above to the standard output and to a size-limited
// log file in the application's log folder (rotated, a few old files kept).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pimo_framework::logging {

inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kKeptFiles = 2;

struct Settings {
    std::filesystem::path folder;  // created (owner-only) when missing
    std::string file_name = "pimo-capture.log";
    std::size_t max_file_bytes = kMaxFileBytes;
    std::size_t kept_files = kKeptFiles;
};

// Sets the level to Info, keeps the standard output, and adds the log file. Called once per
// process; the standard output stays on even when the file cannot be opened.
std::expected<std::filesystem::path, std::string> start(const Settings& settings);

}  // namespace pimo_framework::logging
