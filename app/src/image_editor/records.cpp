/*
 * Describes the editor's records to the JSON layer, so that state and leave requests can travel
 * between the program and its pages. Each json_form overload gives a type its name and module,
 * then ties each written name to a member or enumerator. The names are plain strings, so renaming
 * a C++ member does not change them, and changing a string here changes what the pages have to
 * read.
 */
#include "app/src/image_editor/records.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_lib::image_editor {

namespace json = pimo_capture_core::json;

namespace {
constexpr std::string_view kModule = "pimo_capture_lib::image_editor";
}

void json_form(json::Record<ImageSessionView>& form) {
    form.type("ImageSessionView", kModule);
    form.field("id", &ImageSessionView::id);
    form.field("name", &ImageSessionView::name);
    form.field("width", &ImageSessionView::width);
    form.field("height", &ImageSessionView::height);
    form.field("logical_width", &ImageSessionView::logical_width);
    form.field("logical_height", &ImageSessionView::logical_height);
    form.field("project", &ImageSessionView::project);
}

// Each alternative is told apart by its name. Empty and Loading carry nothing more, while Ready
// adds the session and Failed the message to show.
void json_form(json::Variant<ImageEditorPhase>& form) {
    form.type("ImageEditorPhase", kModule);
    form.alternative<phase::Empty>("Empty");
    form.alternative<phase::Loading>("Loading");
    form.alternative<phase::Ready>("Ready").field("session", &phase::Ready::session);
    form.alternative<phase::Failed>("Failed").field("message", &phase::Failed::message);
}

void json_form(json::Record<ImageEditorChanged>& form) {
    form.type("ImageEditorChanged", kModule);
    form.field("revision", &ImageEditorChanged::revision);
    form.field("phase", &ImageEditorChanged::phase);
}

// The leave handshake's records keep the module name the pages know them by.
namespace {
constexpr std::string_view kLifecycleModule = "pimo_capture_lib::editor_lifecycle";
}

void json_form(json::Enum<EditorLeaveReason>& form) {
    form.type("EditorLeaveReason", kLifecycleModule);
    form.variant(EditorLeaveReason::Switch, "Switch");
    form.variant(EditorLeaveReason::Quit, "Quit");
    form.variant(EditorLeaveReason::Close, "Close")
        .doc(
            "Another work window opened that the editor may not stay open beside: the editor "
            "closes; approving closes it.");
}

void json_form(json::Record<EditorLeaveRequested>& form) {
    form.type("EditorLeaveRequested", kLifecycleModule);
    form.field("request", &EditorLeaveRequested::request);
    form.field("reason", &EditorLeaveRequested::reason);
}

// Gives only the type's name, as there are no fields to list; its null form comes from the Codec
// specialisation in the header.
void json_form(json::Record<EditorLeaveCancelled>& form) {
    form.type("EditorLeaveCancelled", kLifecycleModule);
}

}  // namespace pimo_capture_lib::image_editor
