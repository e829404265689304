// Recording destinations and sealing: the recorder writes into a private capture folder, and the
// finished package is packed into the new document and then adopted as its working copy.
#include <sys/stat.h>

#include <cstdio>

#include "core/src/log.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage";
// Under the store root.
constexpr std::string_view kKeptFolder = "kept";

// Moves the package into a new extraction folder of the workspace and records it there, so the
// first opening of the document extracts nothing.
IoResult<void> adopt_capture_media(const fs::path& package, const fs::path& document,
                                   const fs::path& workspace) {
    auto folder = files::create_temp_folder(workspace, ".tmp");
    if (!folder)
        return std::unexpected(folder.error());
    fs::path media = *folder / workspace::kMediaFolder;
    if (std::rename(package.c_str(), media.c_str()) != 0) {
        auto failure = fail_errno();
        workspace::remove_empty_dir(*folder);
        return failure;
    }
    // The recorder's files reach the disk before the record naming them.
    if (auto flushed = workspace::flush_file_system(*folder); !flushed)
        return flushed;
    if (auto recorded =
            workspace::record_workspace(document, media / format::kManifestEntry, workspace);
        !recorded)
        return recorded;
    workspace::remove_empty_dir(package.parent_path());
    return {};
}

}  // namespace

IoResult<fs::path> DocumentStore::capture_destination(const fs::path& document) {
    fs::path captures = root_ / workspace::kCapturesFolder;
    std::error_code made;
    fs::create_directories(captures, made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    auto folder = files::create_temp_folder(captures, "capture-");
    if (!folder)
        return std::unexpected(folder.error());
    fs::path name = document.filename();
    if (name.empty() || name == "." || name == "..")
        return fail_invalid_data("Missing recording name");
    return *folder / name.replace_extension("mp4");
}

fs::path free_document(const fs::path& folder, const std::string& stem) {
    for (int counter = 1;; ++counter) {
        fs::path candidate =
            folder / (counter == 1 ? stem + ".movo" : fmt::format("{} ({}).movo", stem, counter));
        // A name that cannot even be looked at is as good as free: the seal into it says why.
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0)
            return candidate;
    }
}

fs::path DocumentStore::kept_folder() const {
    return root_ / kKeptFolder;
}

IoResult<void> DocumentStore::seal_capture(const fs::path& manifest, const fs::path& document) {
    auto package = files::parent_folder(manifest, "Missing capture sources");
    if (!package)
        return std::unexpected(package.error());
    auto guard = lock();
    // The document does not exist yet, so there is no document lock to take.
    auto held = workspace::hold_workspace(root_, document, workspace::DocumentLock::Skip);
    if (!held)
        return std::unexpected(held.error());

    auto sealed = workspace::sibling_temp_file(document);
    if (!sealed)
        return std::unexpected(sealed.error());
    if (auto packed = archive::pack_recording(*package, sealed->file(),
                                              [](std::uint64_t, std::uint64_t) { return true; });
        !packed)
        return packed;
    if (auto synced = files::full_sync(sealed->file().fd()); !synced)
        return synced;
    // Never over an existing file; the folder is flushed after the new name.
    if (auto placed = sealed->create_as(document); !placed)
        return placed;

    if (auto adopted = adopt_capture_media(*package, document, held->folder); !adopted)
        log::warn(kLogTarget, "the recording was saved; its media stays to be extracted: {}",
                  adopted.error());
    return {};
}

}  // namespace pimo_capture_project_storage
