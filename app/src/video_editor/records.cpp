/*
 * Describes the editor's window, session, export and preview records as JSON forms, makes
 * displayable text from source paths, and keeps the window's current state. A session view sits
 * inside a ready phase, and the phase travels with its revision in the state that the opened event
 * carries. EditorWindowStore locks in each method and hands out copies, so callers hold snapshots
 * and not the shared state.
 */
#include "app/src/video_editor/records.hpp"

#include <cstdlib>

#include "core/src/capture_info.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::video_editor {

namespace json = pimo_capture_core::json;

namespace {

constexpr std::string_view kModule = "pimo_capture_lib::video_editor";

// A path need not be UTF-8, so each stray byte becomes U+FFFD while well-formed characters are
// copied unchanged. The bytes 61 FF 62 become 61 EF BF BD 62: three in, five out, so the reserve
// is a starting size and not a bound.
std::string lossy(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto c = core::capture_info::utf8_char_at(bytes, at);
        // A well-formed U+FFFD is three bytes long; one byte read as it was not UTF-8.
        if (c.code_point == U'\uFFFD' && c.length == 1)
            text += "\xEF\xBF\xBD";
        else
            text.append(bytes, at, c.length);
        at += c.length;
    }
    return text;
}

}  // namespace

void json_form(json::Record<EditorSessionView>& form) {
    form.type("EditorSessionView", kModule)
        .doc(
            "The video open in the editor as the editor sees it; it carries no path: the shell, "
            "not the page, serves the video.");
    form.field("id", &EditorSessionView::id);
    form.field("name", &EditorSessionView::name)
        .doc(
            "The file name, for the window title: for a recording project (a video that has "
            "recording layer information) the file's stem without its extension, for any other "
            "video the whole file name; bytes that are not UTF-8 are replaced.");
    form.field("video", &EditorSessionView::video);
    form.field("project", &EditorSessionView::project)
        .doc(
            "The edit saved for this video last time, in the editor's own JSON, passed through as "
            "text; null when there is none.");
    form.field("recording_layers", &EditorSessionView::recording_layers);
}

// EditorWindowPhase holds exactly these three types; a type added to the variant needs its own
// alternative here.
void json_form(json::Variant<EditorWindowPhase>& form) {
    form.type("EditorWindowPhase", kModule);
    form.alternative<phase::Loading>("Loading");
    form.alternative<phase::Ready>("Ready").field("session", &phase::Ready::session);
    form.alternative<phase::Failed>("Failed").field("message", &phase::Failed::message);
}

void json_form(json::Record<EditorWindowState>& form) {
    form.type("EditorWindowState", kModule);
    form.field("revision", &EditorWindowState::revision);
    form.field("phase", &EditorWindowState::phase);
}

void json_form(json::Record<VideoEditorOpened>& form) {
    form.type("VideoEditorOpened", kModule)
        .doc(
            "The editor's ordered loading, failure and ready state, which a late query cannot "
            "replace.");
    form.field("state", &VideoEditorOpened::state);
}

void json_form(json::Record<VideoExportChanged>& form) {
    form.type("VideoExportChanged", kModule)
        .doc("The export changed: its progress, then its outcome.");
    form.field("snapshot", &VideoExportChanged::snapshot);
}

// Only the last extension is dropped for a source with layers: "a.b.movo" gives "a.b", while
// "clip.mp4" without layers stays "clip.mp4".
std::string display_name(const std::filesystem::path& source, bool has_layers) {
    return lossy(has_layers ? source.stem().string() : source.filename().string());
}

std::string path_text(const std::filesystem::path& path) {
    return lossy(path.string());
}

// Unlike display_name, this drops the extension of a plain movie too: "clip.mp4" puts "clip"
// before the suffix.
std::string window_title(const std::filesystem::path& source) {
    return lossy(source.stem().string()) + " \u2013 Pimo Capture";
}

// Revision and phase change under one lock, so no reader sees a new revision with an old phase.
// The copy returned is made under the same lock and belongs to this change, even when another
// thread advances right after. The first call answers revision 1.
EditorWindowState EditorWindowStore::advance(EditorWindowPhase phase) {
    std::lock_guard lock(mutex_);
    // Checked before the increment, because 4294967295 plus one would wrap to 0 and the newest
    // state would look like the oldest.
    if (state_.revision == UINT32_MAX) {
        core::log::error(kModule, "editor revision exhausted");
        std::abort();
    }
    ++state_.revision;
    state_.phase = std::move(phase);
    return state_;
}

EditorWindowState EditorWindowStore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<core::video_edit::EditorSessionId> EditorWindowStore::shown_session() const {
    std::lock_guard lock(mutex_);
    // The pointer reaches into state_ and is good only while the lock is held, so the id is copied
    // out. Loading and Failed both answer none.
    if (const auto* ready = std::get_if<phase::Ready>(&state_.phase))
        return ready->session.id;
    return std::nullopt;
}

}  // namespace pimo_capture_lib::video_editor

namespace pimo_capture_lib::video_editor::destination {

void json_form(pimo_capture_core::json::Record<VideoExportDefaults>& form) {
    form.type("VideoExportDefaults", "pimo_capture_lib::video_editor::destination");
    form.field("destination", &VideoExportDefaults::destination);
    form.field("settings", &VideoExportDefaults::settings);
}

}  // namespace pimo_capture_lib::video_editor::destination

namespace pimo_capture_lib::video_editor::preview {

void json_form(pimo_capture_core::json::Record<VideoPreviewChanged>& form) {
    form.type("VideoPreviewChanged", "pimo_capture_lib::video_editor::preview")
        .doc(
            "The player's phase and clock, sent on every change and never per frame; `revision` "
            "is the timeline it plays, `sequence` the newest transport request it has applied.");
    form.field("session", &VideoPreviewChanged::session);
    form.field("revision", &VideoPreviewChanged::revision);
    form.field("sequence", &VideoPreviewChanged::sequence);
    form.field("phase", &VideoPreviewChanged::phase);
    form.field("clock", &VideoPreviewChanged::clock);
    form.field("camera_visible", &VideoPreviewChanged::camera_visible);
    form.field("error", &VideoPreviewChanged::error);
}

}  // namespace pimo_capture_lib::video_editor::preview
