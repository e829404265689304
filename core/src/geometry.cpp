/*
 * Describes the geometry types to the JSON layer, each function registering a type's name and its
 * members under their JSON keys. `Display` contains a `DisplayId` and a `Rect`, so its form builds
 * on theirs.
 */
#include "core/src/geometry.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::geometry {

namespace {
// One constant for all the forms below, so that they register under the same module name.
constexpr std::string_view kModule = "pimo_capture_core::geometry";
}

void json_form(json::Record<Point>& form) {
    form.type("Point", kModule);
    form.field("x", &Point::x);
    form.field("y", &Point::y);
}

void json_form(json::Record<Rect>& form) {
    form.type("Rect", kModule);
    form.field("x", &Rect::x);
    form.field("y", &Rect::y);
    form.field("width", &Rect::width);
    form.field("height", &Rect::height);
}

void json_form(json::Newtype<DisplayId>& form) {
    form.type("DisplayId", kModule,
              "Opaque display identifier. Adapters map it to `CGDirectDisplayID`, `HMONITOR`, ...");
    form.inner(&DisplayId::value);
}

void json_form(json::Record<Display>& form) {
    form.type("Display", kModule);
    form.field("id", &Display::id);
    form.field("bounds", &Display::bounds).doc("Bounds in global logical points.");
    form.field("scale", &Display::scale).doc("Physical pixels per logical point (2.0 on Retina).");
}

}  // namespace pimo_capture_core::geometry
