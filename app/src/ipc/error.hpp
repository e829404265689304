// The command error: the one failure a command sends back to its page, a closed set of kinds a
// page tells apart by "kind" alone, with a "message" where the kind does not say enough.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/src/error.hpp"
#include "core/src/file_name.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/shortcuts.hpp"
#include "framework/src/error.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_lib::shell::tasks {
struct TaskFailure;
}

namespace pimo_capture_lib::ipc {

class IpcError {
  public:
    // Declaration order is the order of the typed description; the pages see only the tags.
    enum class Kind : std::uint8_t {
        PermissionDenied,
        NotSupported,
        Busy,
        SessionEnded,
        SignedOut,
        Unreachable,
        InvalidHotkey,
        HotkeyReserved,
        HotkeyUnavailable,
        ShortcutInUse,
        InvalidFileNamePattern,
        Platform,
        Internal,
    };

    static IpcError permission_denied() { return IpcError(Kind::PermissionDenied); }
    static IpcError not_supported() { return IpcError(Kind::NotSupported); }
    static IpcError busy() { return IpcError(Kind::Busy); }
    static IpcError session_ended() { return IpcError(Kind::SessionEnded); }
    static IpcError signed_out() { return IpcError(Kind::SignedOut); }
    static IpcError unreachable() { return IpcError(Kind::Unreachable); }
    static IpcError invalid_hotkey(std::string why) {
        return {Kind::InvalidHotkey, std::move(why)};
    }
    static IpcError hotkey_reserved() { return IpcError(Kind::HotkeyReserved); }
    static IpcError hotkey_unavailable(std::string why) {
        return {Kind::HotkeyUnavailable, std::move(why)};
    }
    static IpcError shortcut_in_use(pimo_capture_core::shortcuts::ShortcutAction holder);
    static IpcError invalid_file_name_pattern(std::string why) {
        return {Kind::InvalidFileNamePattern, std::move(why)};
    }
    static IpcError platform(std::string text) { return {Kind::Platform, std::move(text)}; }
    static IpcError internal(std::string text) { return {Kind::Internal, std::move(text)}; }

    // Conversions, each variant of the source to exactly one kind.
    static IpcError from(const pimo_capture_core::Error& error);
    static IpcError from(const pimo_framework::Error& error);
    static IpcError from(const std::error_code& io);
    static IpcError from(const pimo_capture_project_storage::error::IoError& io);
    static IpcError from(const pimo_capture_core::file_name::PatternError& error);
    static IpcError from(const shell::tasks::TaskFailure& failure);

    Kind kind() const { return kind_; }
    // The text of the text-carrying kinds; empty for the others.
    const std::string& message() const { return message_; }
    // The action of `ShortcutInUse`.
    pimo_capture_core::shortcuts::ShortcutAction action() const { return action_; }

    // The diagnostic form for logs: "Busy", "Platform(\"disk full\")",
    // "ShortcutInUse(ToggleCamera)".
    std::string debug() const;

    bool operator==(const IpcError&) const = default;

  private:
    explicit IpcError(Kind kind) : kind_(kind) {}
    IpcError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    pimo_capture_core::shortcuts::ShortcutAction action_{};
};

// {"kind": "busy"} or {"kind": "platform", "message": "..."}.
void json_form(pimo_capture_core::json::KindAndMessage<IpcError>& form);

inline std::ostream& operator<<(std::ostream& out, const IpcError& error) {
    return out << error.debug();
}

// The JSON text a failing command rejects with.
std::string rejection(const IpcError& error);

}  // namespace pimo_capture_lib::ipc

template <>
struct fmt::formatter<pimo_capture_lib::ipc::IpcError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_lib::ipc::IpcError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.debug(), ctx);
    }
};
