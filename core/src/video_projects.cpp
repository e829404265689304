/*
 * Binds the members of a saved video edit to their JSON keys, which are written in camelCase, so
 * `modified_ms` becomes `modifiedMs`.
 */
#include "core/src/video_projects.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::video_projects {

void json_form(json::Record<Saved>& form) {
    form.type("Saved", "pimo_capture_core::video_projects");
    form.field("source", &Saved::source);
    form.field("size", &Saved::size);
    form.field("modified_ms", &Saved::modified_ms);
    form.field("project", &Saved::project);
}

}  // namespace pimo_capture_core::video_projects
