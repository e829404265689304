// Putting a verified update in place of the installed folder: the archive is unpacked beside it,
// on the same file system, refusing absolute names, `..` and links, and the two folders are
// swapped with one atomic rename, so the folder is either the old one whole or the new one whole.
// Only a folder of the program's own is swapped: a release lists its files in `.release-files`,
// and a folder without that list, or holding anything it does not name, is left alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pimo_framework::updater {

struct InstallFailure {
    // The installed folder cannot be replaced: a read-only file system, or a folder this user
    // may not write.
    bool read_only = false;
    std::string text;
};

// The release's list of what it installed: one relative path per line, every file and folder
// but the list itself.
inline constexpr const char* kReleaseList = ".release-files";

// Unpacks `archive` (a tar archive, compressed or not, of the folder's contents) and swaps it in
// for `folder`, which must hold exactly what its release list names; the archive must hold
// exactly what its own list names. `program`, when not empty, names a file the new folder must
// hold.
std::expected<void, InstallFailure> install_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& folder,
                                                    const std::string& program);

}  // namespace pimo_framework::updater
