/*
 * Translates the bridge's numeric answers about permissions, the login item, shortcuts, settings
 * and the application's location into the core's types. The namespace functions make the native
 * calls, and the `LinuxPlatform` methods below forward to them, apart from one that has no native
 * call. Nothing is stored between calls. Each switch has a default, so an unlisted code still
 * gives a defined answer.
 */
#include "platform-linux/src/system.hpp"

#include <memory>
#include <string>
#include <vector>

#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux::system {

using pimo_capture_core::Result;
using pimo_capture_core::ports::AppLocation;
using pimo_capture_core::ports::LoginItemStatus;

namespace {

// Modifier bits of the bridge: command 1, control 2, option 4, shift 8.
std::uint8_t modifier_bits(const pimo_capture_core::hotkey::Hotkey& hotkey) {
    // Command with shift gives 1 | 8 = 9. All four together give 15, which fits the byte.
    return static_cast<std::uint8_t>((hotkey.command ? 1 : 0) | (hotkey.control ? 2 : 0) |
                                     (hotkey.option ? 4 : 0) | (hotkey.shift ? 8 : 0));
}

}  // namespace

bool input_monitoring_granted() {
    return vq_input_monitoring_granted();
}

bool request_input_monitoring() {
    return vq_request_input_monitoring();
}

LoginItemStatus login_item_status() {
    switch (vq_login_item_status()) {
        case VQ_LOGIN_ITEM_ENABLED:
            return LoginItemStatus::Enabled;
        case VQ_LOGIN_ITEM_REQUIRES_APPROVAL:
            return LoginItemStatus::RequiresApproval;
        // An unlisted code reads as disabled, since this function has no way to report an error.
        default:
            return LoginItemStatus::Disabled;
    }
}

Result<LoginItemStatus> set_launch_at_login(bool enabled) {
    // Receives the native failure text. It is read only when the returned code is none of the
    // three states.
    ffi::ReplyBuffer error;
    switch (vq_set_login_item(enabled, error.slot())) {
        // Disabled has its own case here, unlike in `login_item_status`, because the default
        // branch means that the change failed.
        case VQ_LOGIN_ITEM_DISABLED:
            return LoginItemStatus::Disabled;
        case VQ_LOGIN_ITEM_ENABLED:
            return LoginItemStatus::Enabled;
        case VQ_LOGIN_ITEM_REQUIRES_APPROVAL:
            return LoginItemStatus::RequiresApproval;
        default:
            break;
    }
    // The native text is preferred; the fixed sentence below covers a failure that came without
    // one.
    if (auto text = error.read())
        return std::unexpected(platform(ffi::lossy_text(*text)));
    return std::unexpected(platform("could not change the login item"));
}

Result<void> open_login_items_settings() {
    vq_open_login_items_settings();
    // The native call gives no answer that is looked at here, so the result is success in every
    // case.
    return {};
}

// Builds parallel arrays for the bridge, where index i of the names, the bits and the flags stands
// for `hotkeys[i]`. The result keeps that order and length; an empty input gives an empty result.
std::vector<bool> reserved(std::span<const pimo_capture_core::hotkey::Hotkey> hotkeys) {
    std::vector<std::string> names;
    std::vector<const char*> codes;
    std::vector<std::uint8_t> bits;
    names.reserve(hotkeys.size());
    for (const auto& hotkey : hotkeys) {
        // A name holding NUL cannot cross as such: sent empty, the native side knows no such key.
        names.push_back(ffi::c_string(hotkey.key).value_or(std::string()));
        bits.push_back(modifier_bits(hotkey));
    }
    // Pointers are collected only once `names` is complete. Growing the vector would move its
    // strings, and a short string keeps its characters inside the object, so earlier pointers
    // would dangle.
    for (const auto& name : names)
        codes.push_back(name.c_str());
    // A plain array because `std::vector<bool>` packs its bits and has no `bool*` to hand out.
    // `make_unique` sets the elements to false, so a flag the native side leaves alone reads as
    // not reserved.
    auto flags = std::make_unique<bool[]>(hotkeys.size());
    vq_system_shortcuts_in_use(codes.data(), bits.data(), static_cast<intptr_t>(hotkeys.size()),
                               flags.get());
    return std::vector<bool>(flags.get(), flags.get() + hotkeys.size());
}

Result<void> open_keyboard_settings() {
    switch (vq_open_keyboard_settings()) {
        case VQ_SETTINGS_OPENED:
            return {};
        // Kept apart from the general failure so that a caller can tell a desktop without this
        // feature from one where opening failed.
        case VQ_SETTINGS_NOT_SUPPORTED:
            return std::unexpected(pimo_capture_core::Error::not_supported());
        default:
            return std::unexpected(platform("could not open the desktop's settings"));
    }
}

AppLocation app_location() {
    switch (vq_app_location()) {
        case VQ_APP_READ_ONLY_VOLUME:
            return AppLocation::ReadOnlyVolume;
        case VQ_APP_TRANSLOCATED:
            return AppLocation::Translocated;
        // An unlisted location counts as replaceable.
        default:
            return AppLocation::Replaceable;
    }
}

}  // namespace pimo_capture_platform_linux::system

namespace pimo_capture_platform_linux {

using pimo_capture_core::Result;
using pimo_capture_core::ports::AppLocation;
using pimo_capture_core::ports::LoginItemStatus;

bool LinuxPlatform::input_monitoring_granted() {
    return system::input_monitoring_granted();
}

bool LinuxPlatform::request_input_monitoring() {
    return system::request_input_monitoring();
}

Result<void> LinuxPlatform::open_input_monitoring_settings() {
    // Answers without asking the native side, so callers must expect this error every time.
    return std::unexpected(pimo_capture_core::Error::not_supported());
}

LoginItemStatus LinuxPlatform::login_item_status() {
    return system::login_item_status();
}

Result<LoginItemStatus> LinuxPlatform::set_launch_at_login(bool enabled) {
    return system::set_launch_at_login(enabled);
}

Result<void> LinuxPlatform::open_login_items_settings() {
    return system::open_login_items_settings();
}

std::vector<bool> LinuxPlatform::reserved(
    std::span<const pimo_capture_core::hotkey::Hotkey> hotkeys) {
    return system::reserved(hotkeys);
}

Result<void> LinuxPlatform::open_keyboard_settings() {
    return system::open_keyboard_settings();
}

AppLocation LinuxPlatform::app_location() {
    return system::app_location();
}

}  // namespace pimo_capture_platform_linux
