// The render folder of a partial export: a hidden folder beside the output, made by this object
// with `mkdir`, and emptied of the files it adopted, and only of those (checked by device and
// inode, never through a link), before it goes. One thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

class RenderFolder {
  public:
    // Makes a new folder in the folder of `beside`.
    static std::expected<std::unique_ptr<RenderFolder>, RecordingError> create(
        const std::filesystem::path& beside);

    ~RenderFolder();
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;

    std::filesystem::path file(std::size_t index) const;

    // Takes the finished file of `index` as one of this call's own.
    void adopt(std::size_t index);

  private:
    RenderFolder(std::filesystem::path path, const struct stat& identity);

    std::filesystem::path path_;
    struct stat identity_ {};
    std::vector<std::pair<std::string, struct stat>> files_;
};

}  // namespace pimo_capture_native
