// Recording destinations and sealing: the recorder writes into a private capture folder, claimed
// and noted for as long as the recording runs, and the finished package is packed into the new
// document and then adopted as its working copy. A folder nobody claims is what an interrupted
// recording left; it is handed to the recovery, and set aside when it cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage";
// In a capture folder: the note of its document (its claim is a workspace's lock file).
constexpr std::string_view kClaimFile = workspace::kLockFile;
constexpr std::string_view kNoteFile = "capture.json";
// Under the store root.
constexpr std::string_view kUnreadableFolder = "unreadable";
constexpr std::string_view kKeptFolder = "kept";
constexpr std::string_view kCapturePrefix = "capture-";
constexpr std::string_view kStagingPrefix = ".pimo-capture-recording-";

struct CaptureNote {
    fs::path document;
};

void json_form(json::Record<CaptureNote>& form) {
    form.type("CaptureNote", "pimo_capture_project_storage").keep_field_names();
    form.field("document", &CaptureNote::document);
}

// The folder's claim: the lock a workspace is held by, taken on the capture folder; fails at once
// with the would-block error while another holds it.
IoResult<workspace::FileLock> claim(const fs::path& folder) {
    return workspace::lock_workspace(folder);
}

bool is_real_folder(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the claim and the note, then the folder if nothing else is left in it.
void remove_capture_folder(const fs::path& folder) {
    (void)workspace::remove_file_if_present(folder / kNoteFile);
    (void)workspace::remove_file_if_present(folder / kClaimFile);
    workspace::remove_empty_dir(folder);
}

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
    remove_capture_folder(package.parent_path());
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

IoResult<CaptureStart> DocumentStore::begin_capture(const fs::path& document) {
    for (int attempt = 1;; ++attempt) {
        auto destination = capture_destination(document);
        if (!destination)
            return std::unexpected(destination.error());
        const fs::path folder = destination->parent_path();
        auto held = claim(folder);
        if (!held) {
            // Another instance's recovery took the new folder, empty, in the instant before the
            // claim; it removes it, and the recording takes another.
            const auto kind = held.error().kind();
            if (attempt < 3 && (kind == ErrorKind::WouldBlock || kind == ErrorKind::NotFound))
                continue;
            return std::unexpected(held.error());
        }
        auto note = json::write(CaptureNote{document});
        if (!note)
            return fail_invalid_data(note.error().text());
        if (auto noted = workspace::write_json(folder / kNoteFile, *note); !noted)
            return std::unexpected(noted.error());
        return CaptureStart{std::move(*destination), CaptureClaim(std::move(*held))};
    }
}

std::vector<InterruptedCapture> DocumentStore::interrupted_captures() {
    std::vector<InterruptedCapture> found;
    std::error_code listed;
    fs::directory_iterator folders(root_ / workspace::kCapturesFolder, listed);
    if (listed)
        return found;
    std::vector<fs::path> candidates;
    for (const auto& entry : folders)
        if (entry.path().filename().string().starts_with(kCapturePrefix) &&
            is_real_folder(entry.path()))
            candidates.push_back(entry.path());
    std::ranges::sort(candidates);
    for (const fs::path& folder : candidates) {
        auto held = claim(folder);
        if (!held)
            continue;  // a recording still writes there, in this process or another
        InterruptedCapture capture{folder, std::nullopt, {}, {}, CaptureClaim(std::move(*held))};
        if (auto text = workspace::read_record_file(folder / kNoteFile))
            if (auto note = json::read<CaptureNote>(*text))
                capture.document = note->document;
        bool holds_more = false;
        std::error_code inside;
        for (const auto& item : fs::directory_iterator(folder, inside)) {
            const std::string name = item.path().filename().string();
            if (name == kClaimFile || name == kNoteFile)
                continue;
            holds_more = true;
            if (!is_real_folder(item.path()) || !is_document(item.path()))
                continue;
            (name.starts_with(kStagingPrefix) ? capture.staging : capture.finished)
                .push_back(item.path());
        }
        if (!holds_more && !inside) {
            remove_capture_folder(folder);
            continue;
        }
        std::ranges::sort(capture.staging);
        std::ranges::sort(capture.finished);
        found.push_back(std::move(capture));
    }
    return found;
}

IoResult<fs::path> DocumentStore::set_aside(const InterruptedCapture& capture) {
    const fs::path aside = root_ / kUnreadableFolder;
    std::error_code made;
    fs::create_directories(aside, made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    const fs::path target = aside / capture.folder.filename();
    if (::renameat2(AT_FDCWD, capture.folder.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
        0)
        return fail_errno();
    log::warn(kLogTarget, "an interrupted recording that cannot be read was moved to {}",
              target.string());
    return target;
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
