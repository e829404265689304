/*
 * Forwards test switches to the native library's C interface, so callers need not touch it
 * directly. Null strings with a zero rate undo the fake camera, and a null handler detaches quick
 * access.
 */
#include "platform-linux/tests/support/native_switches.hpp"

#include "platform-linux/native/bridge.h"

// Exported by test builds of the native library only.
extern "C" void vq_testing_use_fake_camera(const char* id, const char* name,
                                           int32_t framesPerSecond);

namespace pimo_capture_platform_linux::testing {

void use_fake_camera(const char* id, const char* name, std::int32_t frames_per_second) {
    vq_testing_use_fake_camera(id, name, frames_per_second);
}

void use_real_cameras() {
    vq_testing_use_fake_camera(nullptr, nullptr, 0);
}

void detach_quick_access() {
    vq_set_quick_access_handler(nullptr);
}

}  // namespace pimo_capture_platform_linux::testing
