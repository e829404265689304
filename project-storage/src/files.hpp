// File-system building blocks of the store: owned descriptors, whole reads and writes, full
// flushes, and temporary files and folders named `<prefix>XXXXXX` that become real files only by
// one rename, so a crash never leaves a half-written file under a real name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "project-storage/src/error.hpp"

namespace pimo_capture_project_storage::files {

// An open file descriptor, closed when dropped.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // open(2) with close-on-exec; the system's failure as it is.
    static IoResult<File> open(const std::filesystem::path& path, int flags, mode_t mode = 0);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release();
    IoResult<std::uint64_t> size() const;
    // Closes now and reports what close says.
    IoResult<void> close();

  private:
    int fd_ = -1;
};

// A file the program keeps (settings, an index, a record), read whole. It is opened without
// blocking, so a FIFO or a device in its place cannot hang the reader, and refused unless it is a
// regular file ("not a regular file") or when it holds more than `limit` bytes ("larger than
// {limit} bytes"), both invalid-data errors. A missing file is the not-found error.
IoResult<std::string> read_stored_file(const std::filesystem::path& path, std::uint64_t limit);

// Reads until the buffer is full or the file ends; answers the count read.
IoResult<std::size_t> read_at(int fd, std::span<std::byte> buffer, std::uint64_t offset);
IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer);
IoResult<void> write_all(int fd, std::span<const std::byte> bytes);
IoResult<void> write_all_at(int fd, std::span<const std::byte> bytes, std::uint64_t offset);

// The strongest flush Linux has: data and metadata of the file on permanent storage.
IoResult<void> full_sync(int fd);
// Makes a rename or a new name inside the folder permanent.
IoResult<void> sync_folder(const std::filesystem::path& folder);

// Six characters of A-Z, a-z and 0-9 from the system's random source.
std::string random_name_part();

// The canonical absolute form of `path`: symbolic links, "." and ".." resolved; it must exist.
IoResult<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// The folder holding `path` ("." for a bare name); `missing` is the message when there is none.
IoResult<std::filesystem::path> parent_folder(const std::filesystem::path& path,
                                              std::string_view missing);

// A new folder `<prefix>XXXXXX` inside `parent`, permissions 0o777 before the umask.
IoResult<std::filesystem::path> create_temp_folder(const std::filesystem::path& parent,
                                                   std::string_view prefix);

// The program's temporary files in the folders it writes are named `.pimo-capture-…`: a copy or
// a save interrupted before its rename leaves one behind, and any later start knows it as its own.
inline constexpr std::string_view kTempPrefix = ".pimo-capture-";
bool is_own_temporary(std::string_view file_name);
// Removes from `folder` the regular files named as the program's temporary files that nothing
// has written for more than `age`; answers how many went. Links, folders and other names stay.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds age);

// A file `.pimo-capture-XXXXXX.tmp` created in a folder; removed when dropped unless moved into
// place.
class TempFile {
  public:
    static IoResult<TempFile> create_in(const std::filesystem::path& folder, mode_t mode);
    ~TempFile();
    TempFile(TempFile&&) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;

    File& file() { return file_; }
    const std::filesystem::path& path() const { return path_; }

    // Renames the file over `target`, replacing what is there, and flushes the folder. The caller
    // has flushed the data first.
    IoResult<void> replace(const std::filesystem::path& target);
    // Moves the file to `target` only if no file is there (an already-exists error otherwise).
    IoResult<void> create_as(const std::filesystem::path& target);

  private:
    TempFile(File file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    File file_;
    std::filesystem::path path_;
    bool is_placed_ = false;
};

// Replaces `target` with `bytes` all at once: a `TempFile` beside it (owner-only permissions),
// flushed fully, renamed over it, then the folder flushed. On failure the old target stays and the
// temporary file is removed. `missing_folder` is the message when `target` has no parent.
IoResult<void> replace_file_atomically(const std::filesystem::path& target,
                                       std::span<const std::byte> bytes,
                                       std::string_view missing_folder);

inline std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace pimo_capture_project_storage::files
