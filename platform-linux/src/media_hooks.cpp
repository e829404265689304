/*
 * Passes both hook installations straight to the native module, with the platform methods as thin
 * forwards over the free functions; no state is kept here and no result is reported back to the
 * caller.
 */
#include "platform-linux/src/media_hooks.hpp"

#include "platform-linux/native/bridge.h"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::media_hooks {

void install_flat_movies() {
    vq_install_flat_movie_hook();
}

void install_project_posters() {
    vq_install_project_poster_hook();
}

}  // namespace pimo_capture_platform_linux::media_hooks

namespace pimo_capture_platform_linux {

void LinuxPlatform::install_flat_movie_hook() {
    media_hooks::install_flat_movies();
}

void LinuxPlatform::install_project_poster_hook() {
    media_hooks::install_project_posters();
}

}  // namespace pimo_capture_platform_linux
