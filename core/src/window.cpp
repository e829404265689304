/*
 * Describes the JSON forms of a window's identifier and of a listed window: the identifier is a
 * newtype around its number, and the window is a record whose `id` field takes that form.
 */
#include "core/src/window.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::window {

namespace {
constexpr std::string_view kModule = "pimo_capture_core::window";
}

void json_form(json::Newtype<WindowId>& form) {
    form.type("WindowId", kModule,
              "Opaque window identifier. Adapters map it to `CGWindowID`, `HWND`, ...");
    form.inner(&WindowId::value);
}

void json_form(json::Record<WindowInfo>& form) {
    form.type("WindowInfo", kModule);
    form.field("id", &WindowInfo::id);
    form.field("bounds", &WindowInfo::bounds).doc("Bounds in global logical points.");
    form.field("app_name", &WindowInfo::app_name);
    form.field("title", &WindowInfo::title);
}

}  // namespace pimo_capture_core::window
