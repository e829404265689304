/*
 * Passes key presses reported by the native module to one registered handler and returns its
 * verdict. Registration stores the handler and installs `on_key`, which checks the key name,
 * unpacks the modifier bits and calls the stored handler.
 */
#include "platform-linux/src/menu_keys.hpp"

#include "platform-linux/native/src/support/Utf8.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::menu_keys {

void set_handler(std::function<KeyHandler> handler) {
    // Installed only after the slot is filled, so a key that arrives at once finds its handler.
    if (HANDLER.fill(std::move(handler)))
        vq_set_menu_key_handler(&on_key);
}

bool on_key(const char* key, std::uint32_t modifiers, bool perform) noexcept {
    const auto* handler = HANDLER.get();
    if (handler == nullptr || key == nullptr)
        return false;
    std::string_view name(key);
    if (!pimo_capture_native::utf8::is_valid(name))
        return false;
    // Modifiers 9 (1 + 8) give command and shift, with control and option false.
    MenuKeyPress press{std::string(name), (modifiers & 1) != 0, (modifiers & 2) != 0,
                       (modifiers & 4) != 0, (modifiers & 8) != 0};
    return ffi::guard("menu key", false, [&] { return (*handler)(press, perform); });
}

}  // namespace pimo_capture_platform_linux::menu_keys

namespace pimo_capture_platform_linux {

void LinuxPlatform::set_menu_key_handler(std::function<KeyHandler> handler) {
    menu_keys::set_handler(std::move(handler));
}

}  // namespace pimo_capture_platform_linux
