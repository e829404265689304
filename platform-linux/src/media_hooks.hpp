// The native module's media hooks, each installed once at start-up from any thread.
#pragma once

namespace pimo_capture_platform_linux::media_hooks {

// A copied recording project becomes its cached flat movie.
void install_flat_movies();
// A recording project's preview is its poster frame.
void install_project_posters();

}  // namespace pimo_capture_platform_linux::media_hooks
