// Switches of the native module that whole-program tests flip, so no test outside the adapter
// calls the native module itself.
#pragma once

#include <cstdint>

namespace pimo_capture_platform_linux::testing {

// Test builds of the native library: every recording camera is a fake camera `id` named `name`
// delivering `frames_per_second` frames of 320 × 240 (no camera exists here).
void use_fake_camera(const char* id, const char* name, std::int32_t frames_per_second);
// Puts the V4L2 camera source back.
void use_real_cameras();

// A card still on the shelf reports to no application once this one is gone.
void detach_quick_access();

}  // namespace pimo_capture_platform_linux::testing
