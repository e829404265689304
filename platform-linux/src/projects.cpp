#include "platform-linux/src/projects.hpp"

#include "platform-linux/src/platform.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_platform_linux {

using pimo_capture_core::recording::RecordingId;

pimo_capture_core::Result<std::filesystem::path> projects::media_source(
    DocumentStore& documents, const std::filesystem::path& path) {
    auto media = documents.media_source(path);
    if (!media)
        return std::unexpected(platform(media.error().message()));
    return std::move(*media);
}

std::shared_ptr<LinuxPlatform> LinuxPlatform::with_documents(
    std::shared_ptr<DocumentStore> documents) {
    return std::shared_ptr<LinuxPlatform>(new LinuxPlatform(std::move(documents)));
}

void LinuxPlatform::replace_sessions(RecordingId id, projects::CaptureOutput output) {
    std::lock_guard lock(sessions_mutex_);
    sessions_.clear();
    sessions_.emplace(id, std::move(output));
}

std::optional<projects::CaptureOutput> LinuxPlatform::take_session(RecordingId id) {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return std::nullopt;
    auto output = std::move(found->second);
    sessions_.erase(found);
    return output;
}

std::optional<projects::CaptureOutput> LinuxPlatform::session(RecordingId id) const {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace pimo_capture_platform_linux
