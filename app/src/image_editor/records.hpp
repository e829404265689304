// What the image editor's page is told and what it answers: the editor's state with its revision,
// the phase it shows, the loaded session, and the editors' leave handshake records.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/src/ipc/event_records.hpp"
#include "core/src/json/form.hpp"

namespace pimo_capture_lib::image_editor {

// What the page learns of a loaded document. The file paths and the export destination stay in the
// store, and the page passes id back to reach them.
struct ImageSessionView {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double logical_width = 0;
    double logical_height = 0;
    // Holds the text of the project's edit, not a path: finish_loading fills it from the loaded
    // document's edit.
    std::string project;
    bool operator==(const ImageSessionView&) const = default;
};

namespace phase {
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Ready {
    ImageSessionView session;
    bool operator==(const Ready&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace phase

// A default value is Empty, the first alternative. Each alternative defines equality because
// comparing two variants needs it, and ImageEditorChanged compares its phase that way.
struct ImageEditorPhase : std::variant<phase::Empty, phase::Loading, phase::Ready, phase::Failed> {
    using variant::variant;
};

struct ImageEditorChanged {
    // Goes up with each phase change, so of two records the one with the higher number is newer.
    // The revision of a Loading record is also the id of the session being loaded.
    std::uint32_t revision = 0;
    ImageEditorPhase phase;
    bool operator==(const ImageEditorChanged&) const = default;
};

void json_form(pimo_capture_core::json::Record<ImageSessionView>& form);
void json_form(pimo_capture_core::json::Variant<ImageEditorPhase>& form);
void json_form(pimo_capture_core::json::Record<ImageEditorChanged>& form);

enum class EditorLeaveReason : std::uint8_t { Switch, Quit, Close };

struct EditorLeaveRequested {
    std::uint32_t request = 0;
    EditorLeaveReason reason = EditorLeaveReason::Close;
    bool operator==(const EditorLeaveRequested&) const = default;
};

// No fields: written as null.
struct EditorLeaveCancelled {
    bool operator==(const EditorLeaveCancelled&) const = default;
};

void json_form(pimo_capture_core::json::Enum<EditorLeaveReason>& form);
void json_form(pimo_capture_core::json::Record<EditorLeaveRequested>& form);
void json_form(pimo_capture_core::json::Record<EditorLeaveCancelled>& form);

}  // namespace pimo_capture_lib::image_editor

// Stands in the header, after the type is complete, because a specialisation must be declared
// before the first use that would instantiate the general template.
template <>
struct pimo_capture_core::json::Codec<pimo_capture_lib::image_editor::EditorLeaveCancelled>
    : pimo_capture_lib::ipc::NullPayloadCodec<
          pimo_capture_lib::image_editor::EditorLeaveCancelled> {};
