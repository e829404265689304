/*
 * Makes a folder beside a given path and, when the object goes, removes the adopted files and then
 * the folder if it is empty. Device and inode, recorded at creation and adoption, are compared
 * again before removal, so a name that now leads elsewhere is left alone. Callers take a path from
 * file(), write it, then adopt it.
 */
#include "platform-linux/native/src/export/RenderFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform-linux/native/src/recording/ProjectFiles.hpp"

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::expected<std::unique_ptr<RenderFolder>, RecordingError> RenderFolder::create(
    const fs::path& beside) {
    const fs::path path = beside.parent_path() / (".pimo-capture-render-" + upperCaseUuid());
    // mkdir fails on a name that exists, even a link, so success means this call made the folder.
    if (::mkdir(path.c_str(), 0700) != 0)
        return std::unexpected(
            RecordingError("Couldn't create the render folder: " + std::string(strerror(errno))));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        ::rmdir(path.c_str());
        return std::unexpected(RecordingError("Couldn't create the render folder"));
    }
    return std::unique_ptr<RenderFolder>(new RenderFolder(path, status));
}

RenderFolder::RenderFolder(fs::path path, const struct stat& identity)
    : path_(std::move(path)), identity_(identity) {}

RenderFolder::~RenderFolder() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && same(status, identity_)) {
        // Names are resolved against the open descriptor, so renaming the folder meanwhile does
        // not redirect the removals.
        for (const auto& [name, identity] : files_) {
            struct stat file {};
            if (::fstatat(fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
                same(file, identity))
                ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::close(fd);
    struct stat now {};
    // A folder left with entries of others stays.
    if (::lstat(path_.c_str(), &now) == 0 && same(now, identity_))
        ::rmdir(path_.c_str());
}

fs::path RenderFolder::file(std::size_t index) const {
    return path_ / (std::to_string(index) + ".mp4");
}

void RenderFolder::adopt(std::size_t index) {
    const std::string name = std::to_string(index) + ".mp4";
    struct stat status {};
    // A missing file or a link is skipped silently; a link left there then keeps the folder from
    // being removed.
    if (::lstat((path_ / name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
        files_.emplace_back(name, status);
}

}  // namespace pimo_capture_native
