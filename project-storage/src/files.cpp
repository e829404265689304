/*
 * Wraps Linux file calls so that failures come back as `IoError` values and descriptors have one
 * owner. New content goes to a temporary file with a random name in the target's folder, is
 * flushed, is renamed into place, and then the folder is flushed; that order is what makes a save
 * survive a crash. A `TempFile` that never reaches its target removes itself, and
 * `remove_stale_temporaries` collects those an interrupted run left behind.
 */
#include "project-storage/src/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pimo_capture_project_storage::files {

namespace fs = std::filesystem;

File::~File() {
    if (fd_ >= 0)
        ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
    // Without this test, moving a file onto itself would close the descriptor and then keep its
    // dead number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

IoResult<File> File::open(const fs::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail_errno();
    return File(fd);
}

// Hands the descriptor to the caller, who must close it; the -1 left behind tells the destructor
// that nothing is owned.
int File::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

IoResult<std::uint64_t> File::size() const {
    struct stat info;
    if (::fstat(fd_, &info) != 0)
        return fail_errno();
    return static_cast<std::uint64_t>(info.st_size);
}

// Ownership is given up before the close, so the destructor cannot close the same number again
// after the system has reused it. An EINTR counts as success.
IoResult<void> File::close() {
    // Linux frees the descriptor even when close reports a failure, so it is never retried.
    if (::close(release()) != 0 && errno != EINTR)
        return fail_errno();
    return {};
}

IoResult<std::string> read_stored_file(const fs::path& path, std::uint64_t limit) {
    // O_NOCTTY keeps a terminal found at this path from becoming the process's controlling
    // terminal.
    auto file = File::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file)
        return std::unexpected(file.error());
    struct stat info;
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file->fd(), &info) != 0)
        return fail_errno();
    if (!S_ISREG(info.st_mode))
        return fail_invalid_data("not a regular file");
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::uint64_t>(info.st_size) > limit)
        return fail_invalid_data(too_large);
    // Read to the end, not to the size seen: the file may grow meanwhile.
    std::string bytes;
    std::array<std::byte, 16 * 1024> chunk;
    for (;;) {
        auto got = read_some(file->fd(), chunk);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return bytes;
        // Tested before appending, so the string never outgrows the limit: with a limit of 100 and
        // 96 bytes held, a chunk of 5 is refused.
        if (bytes.size() + *got > limit)
            return fail_invalid_data(too_large);
        bytes.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
}

IoResult<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // A short read resumes where it stopped: if 4 of 10 bytes arrive from offset 100, the next
        // call asks for 6 at 104. `pread` leaves the descriptor's own position alone.
        ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Makes one successful read, which may bring fewer bytes than the buffer holds; for a non-empty
// buffer, 0 means the end of the file.
IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail_errno();
    }
}

IoResult<void> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        // The system may take only part of the data, so the rest stays in the span for the next
        // round.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

IoResult<void> write_all_at(int fd, std::span<const std::byte> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        // The offset moves together with the span, or the remainder would overwrite the part just
        // written.
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

IoResult<void> full_sync(int fd) {
    if (::fsync(fd) != 0)
        return fail_errno();
    return {};
}

// A file's name is stored in its folder, so flushing the file alone does not make a rename
// permanent.
IoResult<void> sync_folder(const fs::path& folder) {
    auto dir = File::open(folder, O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::unexpected(dir.error());
    return full_sync(dir->fd());
}

std::string random_name_part() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> noise{};
    std::size_t got = 0;
    while (got < noise.size()) {
        // The call may deliver fewer bytes than asked, so the loop goes on until all six are
        // filled.
        ssize_t n = ::getrandom(noise.data() + got, noise.size() - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    std::string part;
    // The remainder picks the character: byte 65 gives 65 % 62 = 3, which is 'D'.
    for (unsigned char byte : noise)
        part.push_back(kAlphabet[byte % kAlphabet.size()]);
    return part;
}

IoResult<fs::path> resolve_path(const fs::path& path) {
    // Given a null buffer, `realpath` allocates the result with malloc, hence `free` as the
    // deleter.
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved)
        return fail_errno();
    return fs::path(resolved.get());
}

IoResult<fs::path> parent_folder(const fs::path& path, std::string_view missing) {
    // "/" has no relative part and is refused like an empty path, while "/a" gives "/" and "a"
    // gives ".".
    if (path.empty() || !path.has_relative_path())
        return fail_invalid_data(std::string(missing));
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

// Tries fresh random names until one is free; another process may race for the same name.
template <typename Create>
auto create_unique(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                   Create create) -> decltype(create(fs::path())) {
    for (int attempt = 0;; ++attempt) {
        fs::path candidate =
            folder / (std::string(prefix) + random_name_part() + std::string(suffix));
        auto made = create(candidate);
        // Only a name clash is worth another try; other failures return at once. Attempts count
        // from 0, so the 101st clash is handed to the caller.
        if (made || made.error().kind() != ErrorKind::AlreadyExists || attempt == 100)
            return made;
    }
}

}  // namespace

IoResult<fs::path> create_temp_folder(const fs::path& parent, std::string_view prefix) {
    return create_unique(parent, prefix, "", [](const fs::path& candidate) -> IoResult<fs::path> {
        if (::mkdir(candidate.c_str(), 0777) != 0)
            return fail_errno();
        return candidate;
    });
}

IoResult<TempFile> TempFile::create_in(const fs::path& folder, mode_t mode) {
    return create_unique(folder, kTempPrefix, kTempSuffix,
                         [mode](const fs::path& candidate) -> IoResult<TempFile> {
                             // O_EXCL makes the open fail when the name exists, even as a link,
                             // which is the clash `create_unique` retries on.
                             auto file = File::open(candidate, O_RDWR | O_CREAT | O_EXCL, mode);
                             if (!file)
                                 return std::unexpected(file.error());
                             return TempFile(std::move(*file), candidate);
                         });
}

bool is_own_temporary(std::string_view file_name) {
    // The prefix alone does not count, and the ".tmp" ending is not required.
    return file_name.size() > kTempPrefix.size() && file_name.starts_with(kTempPrefix);
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::chrono::seconds age) {
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    std::error_code listing;
    // The `error_code` forms keep the iterator's constructor and increment from throwing; a
    // listing error ends the loop and the count so far is returned.
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end;
         it.increment(listing)) {
        if (!is_own_temporary(it->path().filename().native()))
            continue;
        // Not followed: a link named so is nobody's temporary file.
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                  std::chrono::nanoseconds(info.st_mtim.tv_nsec));
        // A modification time in the future gives a negative age, so that file stays. Files that
        // cannot be removed are passed over without an error.
        if (now - modified > age && ::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), is_placed_(other.is_placed_) {
    // The moved-from object must not unlink a path that now belongs to the new one.
    other.is_placed_ = true;
}

TempFile::~TempFile() {
    if (!is_placed_)
        ::unlink(path_.c_str());
}

IoResult<void> TempFile::replace(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return fail_errno();
    // Set before the folder flush: the temporary name is gone once the rename succeeds, so the
    // destructor has nothing to remove whatever the flush reports.
    is_placed_ = true;
    return sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
}

IoResult<void> TempFile::create_as(const fs::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // Some file systems lack the no-replace rename; a hard link is create-only as well.
        if (errno != EINVAL && errno != ENOSYS)
            return fail_errno();
        if (::link(path_.c_str(), target.c_str()) != 0)
            return fail_errno();
        ::unlink(path_.c_str());
    }
    is_placed_ = true;
    return sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
}

IoResult<void> replace_file_atomically(const fs::path& target, std::span<const std::byte> bytes,
                                       std::string_view missing_folder) {
    auto folder = parent_folder(target, missing_folder);
    if (!folder)
        return std::unexpected(folder.error());
    // Created in the target's own folder because a rename cannot cross file systems.
    auto temp = TempFile::create_in(*folder, 0600);
    if (!temp)
        return std::unexpected(temp.error());
    if (auto written = write_all(temp->file().fd(), bytes); !written)
        return written;
    // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (auto synced = full_sync(temp->file().fd()); !synced)
        return synced;
    return temp->replace(target);
}

}  // namespace pimo_capture_project_storage::files
