#include "platform-linux/src/media_hooks.hpp"

#include "platform-linux/native/bridge.h"

namespace pimo_capture_platform_linux::media_hooks {

void install_flat_movies() {
    vq_install_flat_movie_hook();
}

void install_project_posters() {
    vq_install_project_poster_hook();
}

}  // namespace pimo_capture_platform_linux::media_hooks
