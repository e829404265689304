// Feeds arbitrary bytes to the native module's two small readers; the first byte picks one. Even:
// the remembered `window-frames.json`. Every frame loaded is one a window can be placed with, and
// saving a frame keeps the others. Odd: the clipboard keeper's forms as its pipe brings them; forms
// that decode encode to bytes that decode the same.
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/fuzz/scratch.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/system/ClipboardKeeper.hpp"
#include "platform-linux/native/src/x11/WindowFrames.hpp"

namespace {

namespace native = pimo_capture_native;
using pimo_fuzz::check;

// Work windows are moved and sized in whole pixels of the desktop.
bool is_placeable(double value) {
    return std::isfinite(value) && value >= INT_MIN && value <= INT_MAX;
}

void window_frames(std::string_view bytes) {
    static const bool is_set_up = [] {
        // Most inputs are warned about; not a line of it is needed here.
        native::log::logger(native::log::target("windows")).set_level(spdlog::level::off);
        return ::setenv("XDG_STATE_HOME", (pimo_fuzz::scratch() / "state").c_str(), 1) == 0;
    }();
    check(is_set_up);
    const auto path = native::WindowFrames::file();
    pimo_fuzz::write_file(path, bytes);
    const auto frames = native::WindowFrames::load();
    for (const auto& [name, frame] : frames) {
        check(frame.width > 0 && frame.height > 0);
        check(is_placeable(frame.x) && is_placeable(frame.y) && is_placeable(frame.width) &&
              is_placeable(frame.height));
    }

    const native::WindowFrames::Frame added{10, 20, 640, 480};
    native::WindowFrames::save("fuzz-added", added);
    auto expected = frames;
    expected["fuzz-added"] = added;
    check(native::WindowFrames::load() == expected);
}

void keeper_forms(std::string_view bytes) {
    const auto forms = native::keeper::decodeForms(bytes);
    if (forms)
        check(native::keeper::decodeForms(native::keeper::encodeForms(*forms)) == forms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::by_first_byte(data, size, window_frames, keeper_forms);
    return 0;
}
