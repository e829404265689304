/*
 * Gathers the native side's window enumeration into one owned vector. The native call hands every
 * window to a callback, which copies it into a list on the caller's stack. A copy that fails marks
 * the list incomplete, and the caller then gets an error instead of a partial list.
 */
#include "platform-linux/src/window_list.hpp"

#include <string>

#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::window_list {

namespace {

using pimo_capture_core::Error;
using pimo_capture_core::window::WindowInfo;

struct Listing {
    std::vector<WindowInfo> windows;
    bool complete = true;
};

// A null pointer or a length of zero or less gives empty text; a negative length would otherwise
// turn into a huge size in the cast.
std::string text(const std::uint8_t* bytes, intptr_t length) {
    if (bytes == nullptr || length <= 0)
        return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

void add_window(void* context, std::uint32_t id, double x, double y, double width, double height,
                const std::uint8_t* app_name, intptr_t app_name_length, const std::uint8_t* title,
                intptr_t title_length) {
    auto& listing = *static_cast<Listing*>(context);
    // The guard stands left of `&&`, so later windows are still added after a failure, while an
    // earlier false stays false.
    listing.complete = ffi::guard("window list", false,
                                  [&] {
                                      listing.windows.push_back({{id},
                                                                 {x, y, width, height},
                                                                 text(app_name, app_name_length),
                                                                 text(title, title_length)});
                                      return true;
                                  }) &&
                       listing.complete;
}

}  // namespace

pimo_capture_core::Result<std::vector<WindowInfo>> visible_windows() {
    Listing listing;
    if (!vq_list_windows(&listing, add_window) || !listing.complete)
        return std::unexpected(Error::platform("window list encoding failed"));
    // A member of a local is not moved implicitly; without the move the vector would be copied.
    return std::move(listing.windows);
}

}  // namespace pimo_capture_platform_linux::window_list
