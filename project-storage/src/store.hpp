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

#include "project-storage/src/archive.hpp"
#include "project-storage/src/error.hpp"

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
    // Packs the finished recording package of `manifest` into the new `document` (never over an
    // existing file) and adopts the package as the document's working copy.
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
