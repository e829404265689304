/*
 * Turns a path inside a project folder into a checked location, then into an open descriptor or a
 * movie. The path's text is judged first; then it is walked one component at a time, with links
 * resolved and the result compared with the resolved root after each. Opening starts from that
 * resolved location but goes through a descriptor of the root, so the kernel enforces the same
 * bound again at the moment of opening.
 */
#include "platform-linux/native/src/recording/RecordingAsset.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidPath = "Invalid recording asset path";
constexpr std::string_view kOutside = "Recording asset lies outside the project";

// Empty parts are dropped but "." is kept: "a//b/" gives a and b. The parts are views into `path`
// and must not outlive its text.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Links of the existing part resolved, the rest standardized lexically.
std::expected<fs::path, RecordingError> resolved(const fs::path& location) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(location, error);
    if (error)
        return std::unexpected(systemError(location, error.value()));
    // A trailing "." of a path that does not exist leaves a separator behind: "x/." names x.
    if (!result.has_filename() && result.has_relative_path())
        result = result.parent_path();
    return result;
}

}  // namespace

std::expected<fs::path, RecordingError> recordingAsset(std::string_view path,
                                                       const fs::path& root) {
    if (path.empty() || path.front() == '/')
        return std::unexpected(RecordingError(std::string(kInvalidPath)));
    const std::vector<std::string_view> parts = components(path);
    // Judged on the text alone, before the file system is asked: "a/../b" is refused although it
    // would stay inside.
    for (std::string_view part : parts) {
        if (part == "..")
            return std::unexpected(RecordingError(std::string(kInvalidPath)));
    }
    auto base = resolved(root);
    if (!base)
        return base;
    // The added slash keeps a sibling folder from matching: with the root /p/rec, /p/rec2/a does
    // not start with "/p/rec/". It also makes the root itself fail, so "./a" is refused at its
    // first step.
    const std::string prefix = base->string() + "/";
    fs::path current = *base;
    for (std::string_view part : parts) {
        auto next = resolved(current / part);
        if (!next)
            return next;
        if (!next->string().starts_with(prefix))
            return std::unexpected(RecordingError(std::string(kOutside)));
        current = std::move(*next);
    }
    // A path that is not empty and has no leading slash yields at least one part, so this is never
    // the bare root.
    return current;
}

std::expected<FileDescriptor, RecordingError> openRecordingAsset(std::string_view path,
                                                                 const fs::path& root) {
    auto location = recordingAsset(path, root);
    if (!location)
        return std::unexpected(std::move(location.error()));
    auto base = resolved(root);
    if (!base)
        return std::unexpected(std::move(base.error()));
    // O_PATH is enough because the descriptor serves only as the starting point of the lookup
    // below.
    FileDescriptor rootFd(::open(base->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0)
        return std::unexpected(systemError(*base, errno));
    // Both paths have their links resolved already, so an asset reached through a link within the
    // project still opens under RESOLVE_NO_SYMLINKS.
    const fs::path relative = location->lexically_relative(*base);
    // Must start zeroed: openat2 rejects a nonzero mode when no file is to be created.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // glibc 2.36 has no wrapper for openat2.
    long fd;
    do {
        fd = ::syscall(SYS_openat2, rootFd.get(), relative.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(systemError(*location, errno));
    return FileDescriptor(static_cast<int>(fd));
}

std::expected<std::unique_ptr<MovieFile>, RecordingError> openRecordingMovie(std::string_view path,
                                                                             const fs::path& root) {
    auto fd = openRecordingAsset(path, root);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    return MovieFile::open(std::move(*fd));
}

}  // namespace pimo_capture_native
