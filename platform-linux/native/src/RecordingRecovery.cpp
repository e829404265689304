/*
 * Salvages a fragmented movie by walking its top-level boxes and truncating the file where the
 * last complete one that counts ends, and separately reads a movie's video duration. The walk
 * reads only box headers, through `readAt` and `bigEndian`, and leaves the media itself unchecked.
 */
#include "platform-linux/native/src/RecordingRecovery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform-linux/native/src/MovieFile.hpp"
#include "platform-linux/native/src/NativeLog.hpp"
#include "platform-linux/native/src/ProjectFiles.hpp"
#include "platform-linux/native/src/RecordingProject.hpp"

namespace pimo_capture_native {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNothingReadable = "Nothing of the recording can be read";

spdlog::logger& recordingLog() {
    return log::logger(log::target("recording"));
}

std::uint64_t bigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// True only when all `count` bytes arrived. `pread` may return fewer than asked, so it loops; an
// interrupted call is retried, and an error or the end of the file gives false.
bool readAt(int fd, unsigned char* into, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::expected<std::uint64_t, RecordingError> cutAtLastFragment(const fs::path& movie) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // link's target is never cut.
    int fd = ::open(movie.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::unexpected(systemError(movie, errno));
    FileDescriptor file(fd);
    auto size = fileSize(file.get(), movie);
    if (!size)
        return std::unexpected(std::move(size.error()));
    std::uint64_t offset = 0;
    std::uint64_t kept = 0;
    bool header = false;
    // Example: boxes of 24 (ftyp), 1000 (moov), 200 (moof) and 5000 (mdat) bytes end at 6224. A
    // further moof of 200 moves `offset` to 6424 but not `kept`; if its mdat claims 5000 with 3000
    // left, the loop stops and the file is cut to 6224.
    for (;;) {
        std::array<unsigned char, 16> head{};
        if (*size - offset < 8 || !readAt(file.get(), head.data(), 8, offset))
            break;
        std::uint64_t boxBytes = bigEndian(head.data(), 4);
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        std::uint64_t headerBytes = 8;
        // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
        // bytes.
        if (boxBytes == 1) {
            if (*size - offset < 16 || !readAt(file.get(), head.data() + 8, 8, offset + 8))
                break;
            boxBytes = bigEndian(head.data() + 8, 8);
            headerBytes = 16;
        }
        // A box that runs to the end of the file (size 0) or past it was cut off mid-way.
        if (boxBytes < headerBytes || boxBytes > *size - offset)
            break;
        offset += boxBytes;
        // A fragment's header counts only with the media after it.
        if (type == "moof")
            continue;
        header = header || type == "moov";
        kept = offset;
    }
    if (!header)
        return std::unexpected(RecordingError(kNothingReadable));
    if (kept < *size) {
        if (::ftruncate(file.get(), static_cast<off_t>(kept)) != 0 || ::fsync(file.get()) != 0)
            return std::unexpected(systemError(movie, errno));
        recordingLog().warn("{} was cut after its last complete fragment: {} of {} bytes kept",
                            movie.string(), kept, *size);
    }
    return kept;
}

std::expected<std::optional<std::int64_t>, RecordingError> videoDurationUs(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(systemError(path, errno));
    auto movie = MovieFile::open(FileDescriptor(fd));
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    const MovieStream* video = (*movie)->firstStream(MovieStreamKind::video);
    // A movie without a video track, or with a duration that is not a number, is an empty answer
    // rather than an error.
    if (!video || !video->timeRange.duration.isNumeric())
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{recordingMicroseconds(video->timeRange.duration)};
}

}  // namespace pimo_capture_native
