/*
 * Turns the staging folder of an interrupted recording into a finished package. It starts from the
 * manifest saved there, if one loads, and walks the later segments by number: each movie is cut to
 * its complete part, then probed for length and size, and the input chunks are read to rebuild
 * their index. The walk ends at the first segment whose screen movie is missing or unreadable. The
 * manifest is then saved, loaded again as a test and only after that is the folder renamed, so a
 * failure leaves it under its staging name.
 */
#include "platform-linux/native/src/recording/RecordingRecovery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNothingReadable = "Nothing of the recording can be read";
constexpr const char* kRecoveredWarning =
    "This recording was interrupted; it was recovered from what had been written.";
constexpr std::uint64_t kMaxChunkBytes = 1'048'576;

spdlog::logger& recordingLog() {
    return log::logger(log::target("recording"));
}

// The first byte is the most significant: 00 00 01 00 gives 256. Up to eight bytes fit the result.
std::uint64_t bigEndian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// A single pread may deliver fewer bytes than asked for, so the loop goes on from where it
// stopped. An interrupted call is repeated; the end of the file before `count` bytes is a failure.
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

struct VideoProbe {
    std::int64_t durationUs = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The first video track of the movie at `path`: its duration and picture size; none when it has
// no video track of a known length.
std::expected<std::optional<VideoProbe>, RecordingError> probeVideo(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(systemError(path, errno));
    auto movie = MovieFile::open(FileDescriptor(fd));
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    const MovieStream* video = (*movie)->firstStream(MovieStreamKind::video);
    // A movie that opens but has no usable video track is an empty answer, not an error, so
    // callers can tell the two apart.
    if (!video || !video->timeRange.duration.isNumeric())
        return std::optional<VideoProbe>{};
    return VideoProbe{recordingMicroseconds(video->timeRange.duration),
                      static_cast<std::int64_t>(video->naturalSize.width),
                      static_cast<std::int64_t>(video->naturalSize.height)};
}

// Cuts the movie and reads its picture's duration and size; a movie without a picture of some
// length is unreadable.
std::expected<VideoProbe, RecordingError> cutAndProbe(const fs::path& path) {
    // The cut has to come before the probe, so that the length and size describe the part that is
    // kept. The file stays cut even when the probe then fails.
    if (auto cut = cutAtLastFragment(path); !cut)
        return std::unexpected(std::move(cut.error()));
    auto probe = probeVideo(path);
    if (!probe)
        return std::unexpected(std::move(probe.error()));
    // A length of zero is refused here because load() accepts only segments longer than 0.
    if (!*probe || (*probe)->durationUs <= 0)
        return std::unexpected(RecordingError(kNothingReadable));
    return **probe;
}

// The chunk files written for a segment, in order, up to the first that cannot be read. Their
// spans are not on disk: each starts where the one before ended and ends after its last event.
std::vector<RecordedEventChunk> recoverChunks(const fs::path& staging, std::int64_t segment) {
    std::vector<RecordedEventChunk> chunks;
    std::int64_t end = 0;
    // Chunk numbers have no gaps, so the first missing file is also the normal end of the list.
    for (std::int64_t number = 0;; ++number) {
        const std::string relative = RecordingProjectLayout::chunk(segment, number);
        int fd = ::open((staging / relative).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        FileDescriptor file(fd);
        auto size = fileSize(file.get(), staging / relative);
        if (!size || *size > kMaxChunkBytes)
            break;
        auto bytes = readWhole(file.get(), staging / relative);
        if (!bytes)
            break;
        auto events = decodeRecordedEvents(*bytes);
        if (!events)
            break;
        // With `end` at 0 and events at 10 and 40, the span becomes 0 to 41. Taking the maximum
        // means that the events need not be sorted and that an early one cannot pull the end back.
        std::int64_t last = end;
        for (const RecordedInputEvent& event : *events)
            last = std::max(last, event.timeUs + 1);
        // A chunk without events still gets a span of one microsecond: after 0 to 41 it becomes 41
        // to 42, so spans stay non-empty and adjoining.
        chunks.push_back({end, std::max(last, end + 1), relative});
        end = chunks.back().endUs;
    }
    return chunks;
}

}  // namespace

std::expected<std::uint64_t, RecordingError> cutAtLastFragment(const fs::path& movie) {
    // O_NOFOLLOW makes the open fail when the movie's name is a symbolic link, so the file it
    // points to is never shortened.
    int fd = ::open(movie.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::unexpected(systemError(movie, errno));
    FileDescriptor file(fd);
    auto size = fileSize(file.get(), movie);
    if (!size)
        return std::unexpected(std::move(size.error()));
    // `offset` is the end of the last complete box, `kept` the end of the part worth keeping. For
    // boxes ftyp 24, moov 800, moof 200, mdat 5000, moof 200 and a broken mdat, `offset` reaches
    // 6224 while `kept` stays at 6024.
    std::uint64_t offset = 0;
    std::uint64_t kept = 0;
    bool header = false;
    for (;;) {
        std::array<unsigned char, 16> head{};
        // Also the normal way out, with no bytes left. The subtraction cannot wrap, since `offset`
        // only moves over boxes that end within the file.
        if (*size - offset < 8 || !readAt(file.get(), head.data(), 8, offset))
            break;
        std::uint64_t boxBytes = bigEndian(head.data(), 4);
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        std::uint64_t headerBytes = 8;
        // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, which
        // makes the box header 16 bytes long.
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
    // Without a complete "moov" box the movie cannot be played, and the file is left untouched.
    if (!header)
        return std::unexpected(RecordingError(kNothingReadable));
    // A movie that is already whole is neither truncated nor synced.
    if (kept < *size) {
        if (::ftruncate(file.get(), static_cast<off_t>(kept)) != 0 || ::fsync(file.get()) != 0)
            return std::unexpected(systemError(movie, errno));
        recordingLog().warn("{} was cut after its last complete fragment: {} of {} bytes kept",
                            movie.string(), kept, *size);
    }
    return kept;
}

// Only reads the movie, without cutting it, and passes on a duration of 0, which cutAndProbe
// refuses.
std::expected<std::optional<std::int64_t>, RecordingError> videoDurationUs(const fs::path& path) {
    auto probe = probeVideo(path);
    if (!probe)
        return std::unexpected(std::move(probe.error()));
    if (!*probe)
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{(*probe)->durationUs};
}

std::expected<fs::path, RecordingError> recoverRecording(const fs::path& staging,
                                                         const std::string& name) {
    RecordingProjectManifest manifest;
    // The segments a pause already finished are listed whole in the manifest saved then.
    bool listed = false;
    // A manifest that is missing and one that fails its checks are treated alike: recovery then
    // begins with the first segment.
    if (auto saved = RecordingProjectManifest::load(staging / RecordingProjectManifest::fileName)) {
        manifest = std::move(*saved);
        listed = true;
    }
    // Indexes count from 0, so this count is also the first index to recover: with two segments
    // listed, the search begins at "sources/0003/screen.mp4".
    const std::size_t finished = manifest.segments.size();
    for (auto index = static_cast<std::int64_t>(finished);; ++index) {
        const std::string screen = RecordingProjectLayout::screen(index);
        std::error_code missing;
        if (!fs::exists(staging / screen, missing))
            break;
        auto probe = cutAndProbe(staging / screen);
        if (!probe) {
            recordingLog().warn("segment {} of {} cannot be recovered: {}", index + 1,
                                staging.string(), probe.error().message);
            break;
        }
        // Without a saved manifest the first recovered segment sets the picture size for the whole
        // project.
        if (!listed && manifest.segments.empty()) {
            manifest.width = probe->width;
            manifest.height = probe->height;
        }
        RecordedSegment segment;
        segment.screen = screen;
        segment.durationUs = probe->durationUs;
        segment.chunks = recoverChunks(staging, index);
        const std::string camera = RecordingProjectLayout::camera(index);
        // A camera movie that cannot be read costs only the camera: its error is dropped and the
        // segment is kept with its screen movie.
        if (fs::exists(staging / camera, missing) && cutAndProbe(staging / camera)) {
            segment.camera = camera;
            segment.cameraOffsetUs = 0;
        }
        manifest.segments.push_back(std::move(segment));
    }
    // Reached only when no manifest was loaded, since a loaded one has at least one segment.
    if (manifest.segments.empty())
        return std::unexpected(RecordingError(kNothingReadable));
    // The name becomes one component of the target path, so a "/" in it would lead to another
    // folder. An unusable name is replaced by "Recording".
    const bool named =
        !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    // A loaded manifest keeps its own name, size and layer settings; only the folder takes `name`.
    if (!listed) {
        manifest.version = 1;
        manifest.name = named ? name : "Recording";
        for (const RecordedSegment& segment : manifest.segments)
            if (segment.camera)
                manifest.defaults.camera = CameraLayerSettings{};
    }
    // If the rename below fails, a later run finds the segments already listed and does not add
    // the warning again for them.
    if (manifest.segments.size() > finished)
        manifest.warnings.emplace_back(kRecoveredWarning);
    if (auto saved = manifest.save(staging); !saved)
        return std::unexpected(std::move(saved.error()));
    // What the editor will read must load; a manifest that does not is no recovery.
    if (auto loads = RecordingProjectManifest::load(staging / RecordingProjectManifest::fileName);
        !loads)
        return std::unexpected(std::move(loads.error()));
    const fs::path target =
        staging.parent_path() / ((named ? name : std::string("Recording")) + ".movo");
    // An existing item at the target makes the rename fail instead of being replaced; the saved
    // manifest stays in the staging folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(systemError(target, errno));
    recordingLog().info("recovered {} segments of an interrupted recording into {}",
                        manifest.segments.size(), target.string());
    // The path is built from the target, as the staging path no longer exists after the rename.
    return target / RecordingProjectManifest::fileName;
}

}  // namespace pimo_capture_native
