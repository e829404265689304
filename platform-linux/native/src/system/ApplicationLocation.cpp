#include "platform-linux/native/src/system/ApplicationLocation.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

namespace pimo_capture_native::app_location {

Location locationOf(const std::filesystem::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0)
        return Location::Replaceable;
    if ((volume.f_flag & ST_RDONLY) != 0)
        return Location::ReadOnlyVolume;
    // An update replaces the program's folder from its parent: one we cannot write there would
    // be downloaded in vain.
    auto parent = folder.parent_path();
    if (!parent.empty() && ::access(parent.c_str(), W_OK) != 0)
        return Location::ReadOnlyVolume;
    return Location::Replaceable;
}

}  // namespace pimo_capture_native::app_location
