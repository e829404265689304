/*
 * Holds the editor's state: one phase with a rising revision, and a bounded set of documents by
 * session id. begin_loading turns the new revision into the session id, load reads the project,
 * and finish_loading publishes Ready or Failed unless the revision has moved on. io_mutex_ puts
 * loads, saves and trashing in sequence, while state_mutex_ covers the phase, revision and
 * sessions for short moments; where both are needed, io_mutex_ is taken first. Changes are
 * announced after state_mutex_ is released, so a listener may ask for the state.
 */
#include "app/src/image_editor/store.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/src/image_edit.hpp"
#include "core/src/json.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::image_editor {

namespace json = pimo_capture_core::json;
namespace storage = pimo_capture_project_storage;

namespace {

// Stops at the top: 4294967295 stays as it is and does not wrap to 0, so a revision is never lower
// than the one before.
std::uint32_t raised(std::uint32_t revision) {
    return revision == std::numeric_limits<std::uint32_t>::max() ? revision : revision + 1;
}

}  // namespace

core::Error io_error(std::string_view text) {
    return core::Error::platform(std::string(text));
}

ImageEditorStore::ImageEditorStore(std::shared_ptr<storage::DocumentStore> documents,
                                   std::function<void(const ImageEditorChanged&)> announce)
    : documents_(std::move(documents)), announce_(std::move(announce)) {}

ImageEditorChanged ImageEditorStore::state() const {
    std::lock_guard lock(state_mutex_);
    return {revision_, phase_};
}

core::Result<ImageDocument> ImageEditorStore::document(std::uint32_t session) const {
    std::lock_guard lock(state_mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end())
        return std::unexpected(core::Error::session_ended());
    return found->second;
}

// The caller must hold state_mutex_. The returned copy lets it announce the change after
// unlocking.
ImageEditorChanged ImageEditorStore::change_locked(ImageEditorPhase phase) {
    revision_ = raised(revision_);
    phase_ = std::move(phase);
    return {revision_, phase_};
}

void ImageEditorStore::set_phase(ImageEditorPhase phase) {
    ImageEditorChanged changed;
    {
        std::lock_guard lock(state_mutex_);
        changed = change_locked(std::move(phase));
    }
    announce_(changed);
}

std::uint32_t ImageEditorStore::begin_loading() {
    ImageEditorChanged changed;
    {
        std::lock_guard lock(state_mutex_);
        changed = change_locked(phase::Loading{});
    }
    announce_(changed);
    // Read from the copy, so a change made since the unlock does not alter the id. From revision 4
    // this returns 5; the Ready that follows has revision 6, while its session id stays 5.
    return changed.revision;
}

core::Result<ImageDocument> ImageEditorStore::load_document(std::uint32_t session,
                                                            const Path& project) {
    std::lock_guard io(io_mutex_);
    auto manifest_path = documents_->media_source(project);
    if (!manifest_path)
        return std::unexpected(io_error(manifest_path.error().message()));
    auto manifest = storage::image::ImageManifest::read(*manifest_path);
    if (!manifest)
        return std::unexpected(io_error(manifest.error().message()));
    auto edit = documents_->load_edit(project);
    if (!edit)
        return std::unexpected(io_error(edit.error().message()));
    // A project without a saved edit starts from kEmptyEdit. Either text has to pass the same
    // validation.
    std::string text = edit->value_or(std::string(core::image_edit::kEmptyEdit));
    if (auto checked = core::image_edit::validate_edit(text); !checked)
        return std::unexpected(checked.error());
    // The path is kept as given, since shows and trash later match it by equality. The manifest
    // names its source relative to its own folder. saved_revision starts at 0, so the first save
    // that writes needs revision 1 or more.
    return ImageDocument{
        .path = project,
        .source = manifest_path->parent_path() / manifest->source,
        .name = project.stem().string(),
        .edit = std::move(text),
        .logical_width = manifest->logical_width,
        .logical_height = manifest->logical_height,
        .width = manifest->width,
        .height = manifest->height,
        .session = session,
        .export_destination = std::nullopt,
        .saved_revision = 0,
    };
}

void ImageEditorStore::finish_loading(std::uint32_t session, core::Result<ImageDocument> loaded) {
    ImageEditorChanged changed;
    {
        std::lock_guard lock(state_mutex_);
        // A phase change since begin_loading makes this load stale. If loads 5 and 6 overlap,
        // revision_ is already 6 when 5 finishes, so 5 is dropped without an announcement, whether
        // it worked or not.
        if (revision_ != session)
            return;
        ImageEditorPhase next = phase::Failed{};
        if (loaded) {
            // Built before the document is moved into sessions_, because the view copies from it.
            ImageSessionView view{session,        loaded->name,          loaded->width,
                                  loaded->height, loaded->logical_width, loaded->logical_height,
                                  loaded->edit};
            sessions_.insert_or_assign(session, std::move(*loaded));
            // A session that takes the count past kMaxDocuments pushes out the entry at the front,
            // and document then reports that id as ended.
            while (sessions_.size() > kMaxDocuments)
                sessions_.erase(sessions_.begin());
            next = phase::Ready{std::move(view)};
        } else {
            next = phase::Failed{loaded.error().display()};
        }
        changed = change_locked(std::move(next));
    }
    announce_(changed);
}

void ImageEditorStore::load(std::uint32_t session, const Path& project) {
    finish_loading(session, load_document(session, project));
}

core::Result<void> ImageEditorStore::save(std::uint32_t session, std::uint32_t revision,
                                          const std::string& edit) {
    // Held across both the revision check and the write, so two saves cannot pass the check
    // together and finish in the wrong order.
    std::lock_guard io(io_mutex_);
    auto found = document(session);
    if (!found)
        return std::unexpected(found.error());
    // An older or repeated save succeeds without writing: once revision 3 is saved, a late 2 is
    // skipped and cannot overwrite it.
    if (revision <= found->saved_revision)
        return {};
    if (auto saved = documents_->save_edit(found->path, edit); !saved)
        return std::unexpected(io_error(saved.error().message()));
    std::lock_guard lock(state_mutex_);
    // Looked up again because finish_loading needs only state_mutex_ and may have dropped the
    // session during the write.
    if (auto stored = sessions_.find(session); stored != sessions_.end())
        stored->second.saved_revision = revision;
    return {};
}

std::optional<std::vector<std::uint8_t>> ImageEditorStore::source_image(
    std::uint32_t session) const {
    auto found = document(session);
    if (!found)
        return std::nullopt;
    std::error_code error;
    auto size = std::filesystem::file_size(found->source, error);
    // Tested before reading, so an oversized file is not pulled into memory. A file of exactly
    // kMaxSourceBytes is still served.
    if (error || size > kMaxSourceBytes)
        return std::nullopt;
    std::ifstream in(found->source, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

core::Result<void> ImageEditorStore::set_export_destination(std::uint32_t session,
                                                            const Path& destination) {
    std::lock_guard lock(state_mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end())
        return std::unexpected(core::Error::session_ended());
    found->second.export_destination = destination;
    return {};
}

core::Result<std::optional<Path>> ImageEditorStore::take_export_destination(std::uint32_t session) {
    std::lock_guard lock(state_mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end())
        return std::unexpected(core::Error::session_ended());
    // Reads and clears the choice under one lock, so one choice serves one export. No choice is a
    // success without a value, unlike an ended session.
    return std::exchange(found->second.export_destination, std::nullopt);
}

core::Result<void> ImageEditorStore::trash(
    const Path& file, const std::function<core::Result<void>(const Path&)>& move_to_trash,
    const std::function<void(const Path&)>& forget_recent) {
    // Held until the sessions are erased, so a save waiting for it then finds its session gone and
    // does not write the project again.
    std::lock_guard io(io_mutex_);
    if (auto moved = move_to_trash(file); !moved)
        return moved;
    forget_recent(file);
    bool shown = false;
    {
        std::lock_guard lock(state_mutex_);
        // Worked out before the erase below, which removes the entry this depends on.
        if (auto* ready = std::get_if<phase::Ready>(&phase_)) {
            auto found = sessions_.find(ready->session.id);
            shown = found != sessions_.end() && found->second.path == file;
        }
        std::erase_if(sessions_, [&file](const auto& entry) { return entry.second.path == file; });
    }
    // set_phase takes state_mutex_ itself, so the block above must have released it first.
    if (shown)
        set_phase(phase::Empty{});
    return {};
}

bool ImageEditorStore::shows(const Path& project) const {
    std::lock_guard lock(state_mutex_);
    auto* ready = std::get_if<phase::Ready>(&phase_);
    if (!ready)
        return false;
    // The view carries no path, so the one to compare comes from the session's document.
    auto found = sessions_.find(ready->session.id);
    return found != sessions_.end() && found->second.path == project;
}

core::Result<Path> recent_image_source(storage::DocumentStore& documents, const Path& project) {
    auto manifest_path = documents.media_source(project);
    if (!manifest_path)
        return std::unexpected(io_error(manifest_path.error().message()));
    auto manifest = storage::image::ImageManifest::read(*manifest_path);
    if (!manifest)
        return std::unexpected(io_error(manifest.error().message()));
    return manifest_path->parent_path() / manifest->source;
}

}  // namespace pimo_capture_lib::image_editor
