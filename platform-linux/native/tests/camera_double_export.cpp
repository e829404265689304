// Test builds only: the whole-program tests load this library with no way to its C++ inside, so
// they reach the camera double through one exported function.
#include <cstdint>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/tests/fake_camera.hpp"

using pimo_capture_native::testing_support::FakeCameraSource;

// Makes a fake camera `id` named `name` that delivers `framesPerSecond` frames of 320 × 240 the
// source of every recording camera; a null `id` puts the V4L2 source back.
extern "C" VQ_API void vq_testing_use_fake_camera(const char* id, const char* name,
                                                  int32_t framesPerSecond) {
    if (id == nullptr) {
        FakeCameraSource::uninstall();
        return;
    }
    auto source = FakeCameraSource::install();
    source->addCamera(id, name != nullptr ? name : id);
    source->run(framesPerSecond);
}
