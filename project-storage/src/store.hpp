// The project document store: every project lives in one `.movo` document at a path the user
// chose, and the store hands the rest of the system a private extracted working copy of it under
// its root, with file locks against other processes, journaled in-place edit saves, recovery of
// interrupted saves, sealing of finished recordings and the creation of image projects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project-storage/src/archive.hpp"
#include "project-storage/src/error.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace image {
struct ImageManifest;
enum class ProjectKind : std::uint8_t;
}  // namespace image

// The store root's folder name inside the application's data folder.
inline constexpr std::string_view kStoreFolder = "recording-documents";

// A save rewrites the document whole once it holds this many edit snapshots, or snapshots of
// this many bytes in all; in between, saves append in place.
inline constexpr std::uint64_t kRewriteSnapshots = 256;
inline constexpr std::uint64_t kRewriteSnapshotBytes = 16 * 1024 * 1024;

// Whether the path's last extension is `movo`, ignoring ASCII case; touches no file.
bool is_document(const std::filesystem::path& path);

// A capture folder held by the recording writing into it, or by the recovery of one that was
// interrupted: no other process takes the folder meanwhile. Released when dropped.
class CaptureClaim {
  public:
    explicit CaptureClaim(workspace::FileLock lock) : lock_(std::move(lock)) {}

  private:
    workspace::FileLock lock_;
};

// Where a recording writes: the movie path inside its capture folder, and the folder's claim.
struct CaptureStart {
    std::filesystem::path destination;
    CaptureClaim claim;
};

// A capture folder that no running recording holds: a recording that never ended (the program
// was killed) or whose package could not be sealed. Claimed while it is recovered.
struct InterruptedCapture {
    std::filesystem::path folder;
    // The document the recording was meant for, as noted when it started; none in a folder made
    // before the note was kept.
    std::optional<std::filesystem::path> document;
    // Packages still being written when the recording ended (hidden, "<...>.movo"), and packages
    // the recorder had finished, in name order.
    std::vector<std::filesystem::path> staging;
    std::vector<std::filesystem::path> finished;
    CaptureClaim claim;
};

// The first free "<stem>.movo", "<stem> (2).movo", … in `folder`.
std::filesystem::path free_document(const std::filesystem::path& folder, const std::string& stem);

// One per process, shared by reference count between the shell and the platform adapter. Every
// operation blocks on the file system; callers run them off the main thread.
class DocumentStore {
  public:
    // A store rooted at `root`; nothing on disk is touched until the first operation.
    explicit DocumentStore(std::filesystem::path root) : root_(std::move(root)) {}
    // The process's store: `recording-documents` in the application's data folder.
    static std::shared_ptr<DocumentStore> in_data_folder(const std::filesystem::path& data_folder);

    const std::filesystem::path& root() const { return root_; }

    // Takes the store lock and releases it at once; the first lock of the process sweeps stale
    // working copies.
    void prune();

    // The media manifest of the document's working copy, extracted unless the workspace still
    // matches the document; a path that is not a document comes back unchanged. `progress` is
    // asked before every chunk extracted; false cancels with "Project operation cancelled".
    IoResult<std::filesystem::path> materialize(const std::filesystem::path& document,
                                                const archive::Progress& progress);
    // Whether the document is an image or a recording project, read after the journal of an
    // interrupted save was settled, as every opening does; nothing is extracted. A path that is
    // not a document is read as it stands.
    IoResult<image::ProjectKind> project_kind(const std::filesystem::path& document);
    // `materialize` that cannot be cancelled.
    IoResult<std::filesystem::path> media_source(const std::filesystem::path& document);
    // The document's current edit exactly as the working copy stores it; none without one.
    IoResult<std::optional<std::string>> load_edit(const std::filesystem::path& document);

    // A new private capture folder and the movie path inside it, named after the document, that
    // the recorder writes to. Takes no lock.
    IoResult<std::filesystem::path> capture_destination(const std::filesystem::path& document);
    // `capture_destination` with the folder claimed for the recording and the document noted in
    // it, so a recording that never ends is found and finished at the next start.
    IoResult<CaptureStart> begin_capture(const std::filesystem::path& document);
    // The capture folders that no running recording holds, each claimed; folders with nothing
    // in them are removed. Takes no store lock.
    std::vector<InterruptedCapture> interrupted_captures();
    // Moves a capture folder whose recording cannot be read into the store's `unreadable` folder;
    // answers where it went. Nothing in it is deleted.
    IoResult<std::filesystem::path> set_aside(const InterruptedCapture& capture);
    // Where a finished recording is sealed when the folder asked for refuses it.
    std::filesystem::path kept_folder() const;
    // Packs the finished recording package of `manifest` into the new `document` (never over an
    // existing file) and adopts the package as the document's working copy; its capture folder
    // goes once it holds nothing else.
    IoResult<void> seal_capture(const std::filesystem::path& manifest,
                                const std::filesystem::path& document);

    // Saves `edit` (JSON text; none for no edit) into a document opened or created through the
    // store. `fault` cuts the in-place append after that many bytes, for tests of interruptions.
    IoResult<void> save_edit(const std::filesystem::path& document,
                             std::optional<std::string_view> edit,
                             std::optional<archive::WriteFault> fault = std::nullopt);

    // Creates the image project `document` (never over an existing file) holding the source and
    // preview PNGs and the edit as revision 0, and prepares its working copy.
    IoResult<void> create_image(const std::filesystem::path& document,
                                const image::ImageManifest& manifest,
                                std::span<const std::byte> source_png,
                                std::span<const std::byte> preview_png, std::string_view edit);

    // The store mutex, held by every document operation from start to end; the first acquisition
    // of the process runs the sweep before returning.
    std::unique_lock<std::mutex> lock();

  private:
    std::filesystem::path root_;
    // Serialises the document operations of the process and guards `swept_`.
    std::mutex mutex_;
    bool swept_ = false;
};

}  // namespace pimo_capture_project_storage
