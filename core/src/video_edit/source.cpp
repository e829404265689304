/*
 * Compares source paths by their text and moves a video to the trash for the editing service. Both
 * public calls go through `trash`, which claims the move under the lock, calls the port with the
 * lock released, then locks again to drop the claim and forget the sessions on that path.
 */
#include "core/src/video_edit/source.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/src/ports/guard.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_capture_core::video_edit {
namespace source {
namespace {

// The views point into `path`, whose text must outlive them. "/a//./b/" gives "/", "a" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/'))
        parts.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further separator `find` gives npos, cut here to the path's size; `start` then
        // passes the size and the loop ends.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // In an absolute path the part at 0 is the empty one before the slash, so "/./a" loses its
        // "." while "./a" keeps it.
        const bool leads_relative_path = start == 0;
        if (!part.empty() && (part != "." || leads_relative_path))
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native())
        return true;
    return components(a.native()) == components(b.native());
}

}  // namespace source

// ---- the editing service's moves to the trash ----

Result<std::optional<EditorSessionId>> VideoEditService::trash_video(
    const std::filesystem::path& path, ports::Trash& trash_port) {
    auto trashed = trash(path, trash_port);
    if (!trashed)
        return std::unexpected(std::move(trashed.error()));
    return trashed->closed;
}

Result<std::filesystem::path> VideoEditService::trash_source(EditorSessionId id,
                                                             ports::Trash& trash_port) {
    auto trashed = trash(id, trash_port);
    if (!trashed)
        return std::unexpected(std::move(trashed.error()));
    return std::move(trashed->path);
}

auto VideoEditService::trash(std::variant<std::filesystem::path, EditorSessionId> target,
                             ports::Trash& trash_port) -> Result<Trashed> {
    std::filesystem::path path;
    std::optional<EditorSessionId> concerned;
    {
        std::lock_guard guard(lock_);
        if (auto* given = std::get_if<std::filesystem::path>(&target)) {
            path = std::move(*given);
            if (open_ && source::same_path(open_->source, path))
                concerned = open_->id;
        } else {
            const EditorSessionId id = std::get<EditorSessionId>(target);
            if (!open_ || open_->id != id)
                return std::unexpected(Error::session_ended());
            path = open_->source;
            concerned = id;
        }
        // An export blocks the move only when the target is the open session's source.
        if (concerned && export_.phase == VideoExportPhase::Exporting)
            return std::unexpected(Error::export_in_progress());
        if (trashing_)
            return std::unexpected(being_trashed());
        // Set after the last refusal, so a refused call leaves no claim behind.
        trashing_ = true;
    }

    const Result<void> moved =
        ports::guarded(ports::kVideoAdapter, [&] { return trash_port.move_to_trash(path); });

    std::lock_guard guard(lock_);
    // Cleared before the result is looked at, so a failed move can be tried again.
    trashing_ = false;
    if (!moved)
        return std::unexpected(moved.error());
    std::erase_if(closed_, [&](const EditorSession& closed) {
        return source::same_path(closed.source, path);
    });
    // The session may have been closed or replaced while the lock was free; comparing the id again
    // keeps a newer session open.
    if (concerned && open_ && open_->id == *concerned) {
        open_.reset();
        reset_export();
    }
    return Trashed{std::move(path), concerned};
}

}  // namespace pimo_capture_core::video_edit
