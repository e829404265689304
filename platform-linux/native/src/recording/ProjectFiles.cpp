#include "platform-linux/native/src/recording/ProjectFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace pimo_capture_native {

namespace fs = std::filesystem;

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

RecordingError systemError(const fs::path& path, int errnum) {
    return RecordingError(fmt::format("{}: {}", path.string(), std::strerror(errnum)));
}

std::expected<std::uint64_t, RecordingError> fileSize(int fd, const fs::path& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(systemError(path, errno));
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<std::string, RecordingError> readWhole(int fd, const fs::path& path) {
    std::string content;
    char buffer[65536];
    for (std::uint64_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(systemError(path, errno));
        }
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

namespace {

std::expected<void, RecordingError> writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(systemError(path, errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, RecordingError> syncFolder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return std::unexpected(systemError(folder, errno));
    return {};
}

}  // namespace

std::string upperCaseUuid() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    return text;
}

std::expected<void, RecordingError> replaceFile(const fs::path& folder, std::string_view name,
                                                std::string_view bytes) {
    std::string temporary = (folder / fmt::format(".{}.XXXXXX", name)).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(systemError(folder / name, errno));
    const fs::path target = folder / name;
    auto written = writeAll(fd.get(), bytes, temporary);
    // The new name must not point at data that is not on disk yet.
    if (written && ::fsync(fd.get()) != 0)
        written = std::unexpected(systemError(temporary, errno));
    if (written && ::fchmod(fd.get(), 0644) != 0)
        written = std::unexpected(systemError(temporary, errno));
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
        written = std::unexpected(systemError(target, errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    return syncFolder(folder);
}

}  // namespace pimo_capture_native
