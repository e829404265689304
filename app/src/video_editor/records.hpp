// What the video editor's page is told: the editor window's state with its revision and the view
// of the open session, the payloads of its three events, and the export defaults; with the store
// that orders the window's states and the display names made from a source path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/src/json/form.hpp"
#include "core/src/video_edit.hpp"
#include "core/src/video_edit/id.hpp"
#include "core/src/video_edit/info.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/plan.hpp"
#include "core/src/video_edit/preview.hpp"

namespace pimo_capture_lib::video_editor {

namespace core = pimo_capture_core;

// The open video as the page sees it; no path: the shell serves the media itself.
struct EditorSessionView {
    core::video_edit::EditorSessionId id{};
    std::string name{};
    core::video_edit::VideoInfo video{};
    std::optional<std::string> project{};
    std::optional<core::video_edit::layers::RecordingLayerInfo> recording_layers{};
    bool operator==(const EditorSessionView&) const = default;
};

namespace phase {
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Ready {
    EditorSessionView session;
    bool operator==(const Ready&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace phase

struct EditorWindowPhase : std::variant<phase::Loading, phase::Ready, phase::Failed> {
    using variant::variant;
};

struct EditorWindowState {
    std::uint32_t revision = 0;
    EditorWindowPhase phase;
    bool operator==(const EditorWindowState&) const = default;
};

struct VideoEditorOpened {
    EditorWindowState state;
    bool operator==(const VideoEditorOpened&) const = default;
};

struct VideoExportChanged {
    core::video_edit::VideoExportSnapshot snapshot;
    bool operator==(const VideoExportChanged&) const = default;
};

void json_form(core::json::Record<EditorSessionView>& form);
void json_form(core::json::Variant<EditorWindowPhase>& form);
void json_form(core::json::Record<EditorWindowState>& form);
void json_form(core::json::Record<VideoEditorOpened>& form);
void json_form(core::json::Record<VideoExportChanged>& form);

// The page's name of a source: the stem of a recording project (one with layers), the whole
// file name of a movie; bytes that are not UTF-8 are replaced.
std::string display_name(const std::filesystem::path& source, bool has_layers);
// A path as the page reads it: bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// The window's title of a source: its stem and " – Pimo Capture".
std::string window_title(const std::filesystem::path& source);

// The editor window's state, one per process. Each change is one revision higher.
class EditorWindowStore {
  public:
    // Stores `phase` one revision higher and answers the new state; at the u32 maximum the
    // process stops with "editor revision exhausted".
    EditorWindowState advance(EditorWindowPhase phase);
    EditorWindowState state() const;
    // The open session shown by the window, when it is ready.
    std::optional<core::video_edit::EditorSessionId> shown_session() const;

  private:
    mutable std::mutex mutex_;  // guards `state_`
    EditorWindowState state_;
};

}  // namespace pimo_capture_lib::video_editor

namespace pimo_capture_lib::video_editor::destination {

struct VideoExportDefaults {
    std::string destination;
    pimo_capture_core::video_edit::plan::VideoExportSettings settings;
    bool operator==(const VideoExportDefaults&) const = default;
};

void json_form(pimo_capture_core::json::Record<VideoExportDefaults>& form);

}  // namespace pimo_capture_lib::video_editor::destination

namespace pimo_capture_lib::video_editor::preview {

// The native player's report as the page receives it; sent only with a finite clock.
struct VideoPreviewChanged {
    std::uint32_t session = 0;
    std::uint32_t revision = 0;
    std::uint32_t sequence = 0;
    pimo_capture_core::video_edit::preview::PreviewPhase phase =
        pimo_capture_core::video_edit::preview::PreviewPhase::Loading;
    pimo_capture_core::video_edit::preview::PreviewClock clock;
    bool camera_visible = false;
    std::optional<std::string> error;
    bool operator==(const VideoPreviewChanged&) const = default;
};

void json_form(pimo_capture_core::json::Record<VideoPreviewChanged>& form);

}  // namespace pimo_capture_lib::video_editor::preview
