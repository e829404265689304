// Whether an update may replace the running program where it lies: not on a read-only mount, and
// not in a folder the user cannot replace (a system-wide install). Never translocated on Linux.
#pragma once

#include <cstdint>
#include <filesystem>

namespace pimo_capture_native::app_location {

enum class Location : std::int32_t { Replaceable = 0, ReadOnlyVolume = 1 };

// For the program's folder: read-only when its volume is mounted read-only or its parent folder
// cannot be written by this process; replaceable when it cannot be examined.
Location locationOf(const std::filesystem::path& folder);

}  // namespace pimo_capture_native::app_location
