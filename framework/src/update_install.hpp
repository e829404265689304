// Putting a verified update in place of the installed folder: the archive is unpacked beside it,
// on the same file system, refusing absolute names, `..` and links, and the two folders are
// swapped with one atomic rename, so the folder is either the old one whole or the new one whole.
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

// Unpacks `archive` (a tar archive, compressed or not, of the folder's contents) and swaps it in
// for `folder`. `program`, when not empty, names a file the new folder must hold.
std::expected<void, InstallFailure> install_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& folder,
                                                    const std::string& program);

}  // namespace pimo_framework::updater
