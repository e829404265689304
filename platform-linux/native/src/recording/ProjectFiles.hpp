// File-system building blocks of recording projects: owned descriptors, the system's failures as
// recording errors, and a file written whole beside its target and renamed over it, flushed, so a
// reader sees the old file or the new one and a crash leaves no half-written file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

// An open file descriptor, closed when dropped.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// "<path>: <the system's text for errnum>".
RecordingError systemError(const std::filesystem::path& path, int errnum);

// The size of the file open at `fd`.
std::expected<std::uint64_t, RecordingError> fileSize(int fd, const std::filesystem::path& path);

// The whole content of the file open at `fd` (read from its start).
std::expected<std::string, RecordingError> readWhole(int fd, const std::filesystem::path& path);

// A fresh random UUID in its upper-case 36-character form, naming hidden staging items.
std::string upperCaseUuid();

// Writes `bytes` to `folder`/`name` through a temporary file in `folder`: written, flushed,
// renamed over the target, and the folder flushed. The folder must exist; on failure the target
// is as it was and the temporary file is gone.
std::expected<void, RecordingError> replaceFile(const std::filesystem::path& folder,
                                                std::string_view name, std::string_view bytes);

}  // namespace pimo_capture_native
