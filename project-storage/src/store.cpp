/*
 * Turns a document path into an extracted working copy and reads the project's kind and current
 * edit. Each opening takes the store mutex, then the workspace with its locks, then settles an
 * interrupted save, and reads the archive only after that. An extraction is reused while its
 * recorded fingerprint matches the document; otherwise a new folder is filled and recorded. Paths
 * without the document extension skip all this and are used as they stand.
 */
#include "project-storage/src/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "project-storage/src/files.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/text.hpp"
#include "project-storage/src/transaction.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace fs = std::filesystem;

namespace {

// `stat` follows symbolic links, so a link to a regular file counts. A missing file or any other
// `stat` error gives false.
bool is_regular(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Extracts `document` into a new folder of the workspace and records it there.
IoResult<fs::path> extract_into(const fs::path& document, const fs::path& workspace,
                                const archive::Progress& progress) {
    auto archive = archive::open(document);
    if (!archive)
        return std::unexpected(archive.error());
    // Taken before extraction and compared again afterwards, so a document changed by another
    // program meanwhile is not recorded with a mix of old and new contents.
    auto before = workspace::Fingerprint::of(document);
    if (!before)
        return std::unexpected(before.error());
    auto folder = workspace::ExtractionFolder::create_in(workspace);
    if (!folder)
        return std::unexpected(folder.error());
    fs::path media = folder->media();
    if (::mkdir(media.c_str(), 0777) != 0)
        return fail_errno();
    if (auto extracted = archive::extract(*archive, media, progress); !extracted)
        return std::unexpected(extracted.error());
    auto after = workspace::Fingerprint::of(document);
    if (!after)
        return std::unexpected(after.error());
    if (*after != *before)
        return fail_invalid_data("Project changed while opening");
    // The record is the commit point: the files it names reach the disk first.
    if (auto flushed = workspace::flush_file_system(folder->path()); !flushed)
        return std::unexpected(flushed.error());
    fs::path source = media / format::kManifestEntry;
    workspace::Workspace record{.document = document, .source = source, .fingerprint = *before};
    if (auto written = workspace::write_json(workspace / workspace::kRecordFile, record); !written)
        return std::unexpected(written.error());
    // Reached only once the record is written; every earlier return leaves the folder without this
    // call.
    folder->keep();
    return source;
}

// The document's workspace and its locks, after the journal of an interrupted save was settled:
// how every opening starts. The caller holds the store mutex.
IoResult<workspace::HeldWorkspace> hold_recovered(const fs::path& root, const fs::path& document) {
    // A missing file fails here with the same message, which is why `project_kind` tests for
    // existence first.
    if (!is_regular(document))
        return fail_invalid_data("Choose a MOVO archive file, not a directory");
    auto held = workspace::hold_workspace(root, document, workspace::DocumentLock::Take);
    if (!held)
        return std::unexpected(held.error());
    // Recovery comes before any fingerprint or archive read, since settling the journal may change
    // the document. The returned value carries the locks, so the caller must keep it while using
    // the document.
    if (auto recovered = transaction::recover(document, held->folder); !recovered)
        return std::unexpected(recovered.error());
    return held;
}

}  // namespace

bool is_document(const fs::path& path) {
    std::string extension = path.extension().string();
    // Also keeps the index into `expected` in range. `Clip.MOVO` passes; `clip.movo.zip` has the
    // extension `.zip` and fails, as does a file named just `.movo`, which has no extension for
    // `std::filesystem`.
    if (extension.size() != 5)
        return false;
    std::string_view expected = ".movo";
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != expected[i])
            return false;
    }
    return true;
}

std::shared_ptr<DocumentStore> DocumentStore::in_data_folder(const fs::path& data_folder) {
    return std::make_shared<DocumentStore>(data_folder / kStoreFolder);
}

// The caller must keep the returned guard, since dropping it unlocks at once. The mutex is not
// recursive, so a method holding it must not call another that locks, such as `materialize`.
std::unique_lock<std::mutex> DocumentStore::lock() {
    std::unique_lock guard(mutex_);
    if (!swept_) {
        // Set before the sweep, so it is attempted once per store object and not repeated by later
        // calls.
        swept_ = true;
        workspace::sweep(root_, workspace::now_ns());
    }
    return guard;
}

void DocumentStore::prune() {
    lock();
}

IoResult<image::ProjectKind> DocumentStore::project_kind(const fs::path& document) {
    if (!is_document(document))
        return image::project_kind(document);
    // A missing file says so, rather than asking for a file in its place.
    if (struct stat info; ::stat(document.c_str(), &info) != 0)
        return fail_errno();
    auto guard = lock();
    auto held = hold_recovered(root_, document);
    if (!held)
        return std::unexpected(held.error());
    return image::project_kind(document);
}

IoResult<fs::path> DocumentStore::materialize(const fs::path& document,
                                              const archive::Progress& progress) {
    if (!is_document(document))
        return document;
    auto guard = lock();
    auto held = hold_recovered(root_, document);
    if (!held)
        return std::unexpected(held.error());
    const fs::path& workspace_folder = held->folder;

    if (auto record = workspace::read_workspace(workspace_folder)) {
        auto fingerprint = workspace::Fingerprint::of(document);
        if (!fingerprint)
            return std::unexpected(fingerprint.error());
        // Both conditions are needed: an unchanged document is no use if its extracted manifest
        // has gone. If either fails, or there is no record, the document is extracted again.
        if (*fingerprint == record->fingerprint && is_regular(record->source))
            return record->source;
    }
    return extract_into(document, workspace_folder, progress);
}

IoResult<fs::path> DocumentStore::media_source(const fs::path& document) {
    return materialize(document, [](std::uint64_t, std::uint64_t) { return true; });
}

// Takes no lock itself because `media_source` does. For a path that is not a document, that call
// returns the path unchanged, so the edit is looked for beside the given file.
IoResult<std::optional<std::string>> DocumentStore::load_edit(const fs::path& document) {
    auto media = media_source(document);
    if (!media)
        return std::unexpected(media.error());
    // A bare file name such as `manifest.json` has no parent, hence no folder in which to look for
    // the edit.
    if (!media->has_parent_path())
        return fail_invalid_data("Missing workspace");
    auto file = files::File::open(media->parent_path() / format::kEditFile, O_RDONLY);
    if (!file) {
        // An absent edit file means that no edit was saved, which is a normal answer; other open
        // errors are passed on.
        if (file.error().kind() == ErrorKind::NotFound)
            return std::nullopt;
        return std::unexpected(file.error());
    }
    auto edit = format::read_json_file(file->fd(), format::kEditLimit);
    if (!edit)
        return std::unexpected(edit.error());
    if (!text::is_valid_utf8(*edit))
        return fail_invalid_data("stream did not contain valid UTF-8");
    return std::move(*edit);
}

}  // namespace pimo_capture_project_storage
