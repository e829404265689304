/*
 * Replaces an installed program folder with the contents of a tar archive. install_archive first
 * checks that the parent folder can be written and that the present folder holds nothing its
 * release list leaves out. It then unpacks into a fresh folder beside it, puts the new tree
 * through the same list check and a reverse one, and exchanges the two names. Each refusal comes
 * before that exchange, so a returned failure leaves the installed folder as it was.
 */
#include "framework/src/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace pimo_framework::updater {

namespace {

namespace fs = std::filesystem;

// For refusals that have nothing to do with write permission, so read_only stays false.
std::unexpected<InstallFailure> failed(std::string text) {
    return std::unexpected(InstallFailure{false, std::move(text)});
}

// Takes the error number as a value, so that a caller can save errno before cleanup calls such as
// close overwrite it.
std::unexpected<InstallFailure> from_errno(int error, std::string_view what) {
    // EACCES and EPERM count as read-only: the folder cannot be replaced by this user either.
    const bool read_only = error == EROFS || error == EACCES || error == EPERM;
    return std::unexpected(
        InstallFailure{read_only, fmt::format("{}: {}", what, std::strerror(error))});
}

// The entry's name relative to the folder, or none when it is absolute or climbs out.
std::optional<fs::path> safe_name(const char* name) {
    if (!name || !*name)
        return std::nullopt;
    const fs::path path(name);
    if (path.is_absolute())
        return std::nullopt;
    // Rebuilds the path from its plain parts: "./bin/./app" becomes "bin/app" and "lib/" becomes
    // "lib". "./" gives an empty path, meaning the folder itself, which callers must handle.
    fs::path relative;
    for (const auto& part : path) {
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..")
            return std::nullopt;
        if (part.empty() || part == ".")
            continue;
        relative /= part;
    }
    return relative;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the data of the entry whose header the reader has just read. On failure the partly
// written file stays behind; install_archive removes it with the whole staging folder.
std::expected<void, InstallFailure> write_file(archive* reader, const fs::path& target,
                                               mode_t mode) {
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The mask
    // drops set-user-ID, set-group-ID and sticky bits and write access for group and others: 04775
    // becomes 0755.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0755);
    if (fd < 0)
        return from_errno(errno, fmt::format("cannot create {}", target.string()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written_to = 0;
    for (;;) {
        const int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            break;
        // Warnings from libarchive count as damage too, since anything but ARCHIVE_OK ends the
        // copy.
        if (rc != ARCHIVE_OK) {
            ::close(fd);
            return failed(fmt::format(
                "the update archive is damaged: {}",
                archive_error_string(reader) ? archive_error_string(reader) : "unreadable"));
        }
        // A sparse file's blocks can leave gaps. If 4096 bytes are written and the next block
        // starts at 1048576, the seek leaves a hole that reads as zeros.
        if (offset != written_to && ::lseek(fd, offset, SEEK_SET) < 0) {
            ::close(fd);
            return from_errno(errno, "cannot write the update");
        }
        const auto* bytes = static_cast<const char*>(block);
        // One write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                return from_errno(error, "cannot write the update");
            }
            done += static_cast<size_t>(n);
        }
        written_to = offset + static_cast<la_int64_t>(size);
    }
    // Seeking past the end does not lengthen a file, so ftruncate sets the length in case the last
    // block was empty and lay beyond the written bytes. fsync then brings out late write errors
    // while the update can still be refused.
    if (::ftruncate(fd, written_to) != 0 || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return from_errno(error, "cannot write the update");
    }
    ::close(fd);
    return {};
}

// Handles one entry at a time until the archive ends. It does not clean up after a failure; the
// caller deletes what was unpacked so far.
std::expected<void, InstallFailure> unpack(const fs::path& archive_path, const fs::path& into) {
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    // Formats and filters have to be enabled before the open. A container other than tar is not
    // recognised.
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return failed("the update archive cannot be read");
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return {};
        if (rc != ARCHIVE_OK)
            return failed("the update archive is damaged");
        const char* raw_name = archive_entry_pathname(entry);
        auto name = safe_name(raw_name);
        if (!name)
            return failed(fmt::format("the update archive names a path outside its folder: {}",
                                      raw_name ? raw_name : ""));
        // A link unpacked earlier could lead a later entry's path out of the folder, and
        // O_NOFOLLOW in write_file guards only the last part of a path.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return failed(fmt::format("the update archive holds a link: {}", raw_name));
        const auto type = archive_entry_filetype(entry);
        const fs::path target = into / *name;
        if (type == AE_IFDIR) {
            // The archive's entry for its own root, such as "./"; the staging folder already
            // exists.
            if (name->empty())
                continue;
            std::error_code error;
            fs::create_directories(target, error);
            if (error)
                return from_errno(error.value(), fmt::format("cannot create {}", target.string()));
            continue;
        }
        // Devices, pipes and sockets end here, and so does a file whose name comes down to the
        // folder itself.
        if (type != AE_IFREG || name->empty())
            return failed(
                fmt::format("the update archive holds an entry that is not a file or a "
                            "folder: {}",
                            raw_name));
        std::error_code error;
        // An archive may hold a file without an earlier entry for its folder.
        fs::create_directories(target.parent_path(), error);
        if (error)
            return from_errno(error.value(), fmt::format("cannot create {}", target.string()));
        if (auto written = write_file(reader.get(), target, archive_entry_perm(entry)); !written)
            return written;
    }
}

// The paths `folder`'s release list names, or why it has none that can be trusted.
std::expected<std::set<fs::path>, std::string> release_list(const fs::path& folder) {
    constexpr std::size_t kListLimit = 1024 * 1024;
    const fs::path path = folder / kReleaseList;
    // O_NONBLOCK keeps the open from waiting when the name is a pipe, and O_NOFOLLOW refuses a
    // link in place of the list.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fmt::format("no {}: {}", kReleaseList, std::strerror(errno)));
    std::string text;
    struct stat info {};
    bool is_file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char chunk[16 * 1024];
    // Stops soon after the limit is passed, so an oversized list is never read whole; the size
    // check after the loop then refuses it.
    for (ssize_t n = 0; is_file && text.size() <= kListLimit;) {
        n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the normal end of the file; a negative count is a read error and spoils the
            // result.
            is_file = n == 0;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_file || text.size() > kListLimit)
        return std::unexpected(fmt::format("{} cannot be read", kReleaseList));
    std::set<fs::path> listed;
    for (std::size_t start = 0; start < text.size();) {
        // The last line may lack its newline. In "bin\nbin/app" the first line ends at 3 and the
        // second search finds nothing, so the end is the text's size, 11.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        auto name = safe_name(line.c_str());
        // Only the plain spelling is accepted, because first_unlisted compares paths exactly:
        // "./bin", "bin/" and "a//b" are refused.
        if (!name || name->empty() || name->string() != line)
            return std::unexpected(fmt::format("{} names {}", kReleaseList, line));
        listed.insert(*name);
    }
    return listed;
}

// The first thing under `folder` (links not followed) that the list does not name, its path
// relative to the folder; none when the list names all of it. An unreadable folder counts as
// holding what it hides.
std::optional<fs::path> first_unlisted(const fs::path& folder, const std::set<fs::path>& listed) {
    std::error_code error;
    // If the folder cannot be opened, the error is set, the loop is skipped and the check after it
    // answers ".".
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().lexically_relative(folder);
        // Only the list at the top is exempt. Folders need their own line: listing "bin/app"
        // without "bin" makes "bin" unlisted.
        if (name != kReleaseList && !listed.contains(name))
            return name;
    }
    if (error)
        return fs::path(".");
    return std::nullopt;
}

// Syncing a folder asks for its names, not its files' contents, to reach the disk. It is best
// effort, so errors are ignored.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::expected<void, InstallFailure> install_archive(const fs::path& archive, const fs::path& folder,
                                                    const std::string& program) {
    const fs::path parent = folder.parent_path();
    struct statvfs volume {};
    // If statvfs itself fails, the access check below still decides.
    if (::statvfs(parent.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
        return std::unexpected(
            InstallFailure{true, "the installed folder is on a read-only volume"});
    // Creating the staging folder and exchanging names both change the parent, so the parent's
    // permission is what counts.
    if (::access(parent.c_str(), W_OK) != 0)
        return from_errno(errno, fmt::format("cannot write {}", parent.string()));
    // The folder goes whole: one that holds anything a release did not put there (the program
    // installed among others, in a shared folder) is not the updater's to replace.
    auto owned = release_list(folder);
    if (!owned)
        return failed(
            fmt::format("{} was not installed by a release ({}); it may hold other "
                        "programs, so the update is not put in place",
                        folder.string(), owned.error()));
    // Listed files that are missing from the installed folder do not stop an update; only extra
    // ones do.
    if (auto foreign = first_unlisted(folder, *owned))
        return failed(
            fmt::format("{} holds {}, which no release installed; the update is not "
                        "put in place",
                        folder.string(), foreign->string()));

    // A sibling is on the parent's file system, as a rename requires. For /opt/app the pattern is
    // /opt/.app.update-XXXXXX, and mkdtemp replaces the X's in place, so staging is built only
    // afterwards.
    std::string pattern = (parent / fmt::format(".{}.update-XXXXXX", folder.filename().string()));
    if (!::mkdtemp(pattern.data()))
        return from_errno(errno,
                          fmt::format("cannot unpack the update beside {}", folder.string()));
    const fs::path staging(pattern);
    // Serves failures before the exchange and, after it, removal of the old folder. Its own errors
    // are dropped so that they do not hide the result.
    auto discard = [&staging] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    // The new folder takes the old one's permissions.
    struct stat old {};
    // mkdtemp gives access to the owner alone, which would lock other users out of the installed
    // program.
    if (::stat(folder.c_str(), &old) == 0)
        (void)::chmod(staging.c_str(), old.st_mode & 07777);

    if (auto unpacked = unpack(archive, staging); !unpacked) {
        discard();
        return unpacked;
    }
    // The status is taken without following links, so a link of that name does not count as the
    // program.
    if (!program.empty() && !fs::is_regular_file(fs::symlink_status(staging / program))) {
        discard();
        return failed(fmt::format("the update archive does not hold {}", program));
    }
    // The new folder must be one the next update can take again.
    auto listed = release_list(staging);
    if (!listed) {
        discard();
        return failed(
            fmt::format("the update archive does not list its files: {}", listed.error()));
    }
    if (auto unlisted = first_unlisted(staging, *listed)) {
        discard();
        return failed(fmt::format("the update archive holds {}, which its list does not name",
                                  unlisted->string()));
    }
    // The reverse of the check above: each listed name must exist, so a list naming "bin/app"
    // fails if the archive left it out.
    for (const auto& name : *listed) {
        std::error_code missing;
        if (!fs::exists(fs::symlink_status(staging / name, missing))) {
            discard();
            return failed(
                fmt::format("the update archive lists {}, which it does not hold", name.string()));
        }
    }
    sync_folder(staging);
    // RENAME_EXCHANGE needs both names to exist and swaps them in one step; a plain rename cannot
    // replace a folder that is not empty.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        discard();
        return from_errno(error,
                          fmt::format("cannot put the update in place of {}", folder.string()));
    }
    // The exchange changed names in the parent, so the parent is the folder to sync.
    sync_folder(parent);
    // The old folder now sits at the staging name.
    discard();
    // A failed removal of the old folder is not reported, as the update is already in place.
    return {};
}

}  // namespace pimo_framework::updater
