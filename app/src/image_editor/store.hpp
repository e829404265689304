// The image editor's sessions: the phase its page shows with a growing revision, the documents of
// the last sixteen loads, loading an admitted project, saving the page's edit, the session's
// source image, and the project's export destination and trash. Two locks: the document lock
// serialises the disk work (load, save, trash) and is always taken before the state lock, which
// is held only for short copies and updates. No event is announced under either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/image_editor/records.hpp"
#include "core/src/error.hpp"

namespace pimo_capture_project_storage {
class DocumentStore;
}

namespace pimo_capture_lib::image_editor {

namespace core = pimo_capture_core;
using Path = std::filesystem::path;

inline constexpr std::size_t kMaxDocuments = 16;
inline constexpr std::uintmax_t kMaxSourceBytes = 268'435'456;

// One loaded session.
struct ImageDocument {
    Path path;    // the project file
    Path source;  // the source image in the project's working copy
    std::string name;
    std::string edit;
    double logical_width = 0;
    double logical_height = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t session = 0;
    // Chosen by `choose_image_export_destination`, used once by the next export.
    std::optional<Path> export_destination;
    std::uint32_t saved_revision = 0;
};

// The platform error carrying a file error's text.
core::Error io_error(std::string_view text);

class ImageEditorStore {
  public:
    // `announce` emits `image-editor-changed`; it is never called with a lock held.
    ImageEditorStore(std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents,
                     std::function<void(const ImageEditorChanged&)> announce);

    ImageEditorChanged state() const;
    core::Result<ImageDocument> document(std::uint32_t session) const;

    // Replaces the phase (revision plus one) and announces it.
    void set_phase(ImageEditorPhase phase);
    // Sets Loading and answers the new revision, the session id of the load, in one locked step
    // (so two admissions never share an id), then announces.
    std::uint32_t begin_loading();
    // Reads the project into a session document, under the document lock.
    core::Result<ImageDocument> load_document(std::uint32_t session, const Path& project);
    // Applies a load's result unless another change came since its `begin_loading`.
    void finish_loading(std::uint32_t session, core::Result<ImageDocument> loaded);
    // The loading task: `load_document` then `finish_loading`.
    void load(std::uint32_t session, const Path& project);

    // Writes the edit when `revision` is newer than the last saved one; `SessionEnded` without the
    // session. The edit is checked by the caller.
    core::Result<void> save(std::uint32_t session, std::uint32_t revision, const std::string& edit);

    // The session's source image, at most 256 MiB; none otherwise.
    std::optional<std::vector<std::uint8_t>> source_image(std::uint32_t session) const;

    core::Result<void> set_export_destination(std::uint32_t session, const Path& destination);
    // Takes the destination out, whether or not the export then succeeds.
    core::Result<std::optional<Path>> take_export_destination(std::uint32_t session);

    // Under the document lock: `move_to_trash`; then `forget_recent`; then every document of the
    // file is dropped and, when the shown one was among them, the phase becomes Empty.
    core::Result<void> trash(const Path& file,
                             const std::function<core::Result<void>(const Path&)>& move_to_trash,
                             const std::function<void(const Path&)>& forget_recent);

    // Whether the phase is Ready with a document of `project`.
    bool shows(const Path& project) const;

  private:
    ImageEditorChanged change_locked(ImageEditorPhase phase);

    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents_;
    std::function<void(const ImageEditorChanged&)> announce_;
    std::mutex io_mutex_;             // the document lock: held across load, save and trash
    mutable std::mutex state_mutex_;  // guards `phase_`, `revision_` and `sessions_`
    ImageEditorPhase phase_ = phase::Empty{};
    std::uint32_t revision_ = 0;
    std::map<std::uint32_t, ImageDocument> sessions_;
};

// The source image path inside an image project (for the Recent list).
core::Result<Path> recent_image_source(pimo_capture_project_storage::DocumentStore& documents,
                                       const Path& project);

}  // namespace pimo_capture_lib::image_editor
