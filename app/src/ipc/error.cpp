/*
 * Turns failures from the core, the framework, project storage and shell tasks into one IpcError
 * and defines how it is written as JSON. A `from` overload picks the kind and hands over the text;
 * json_form then tells the JSON layer which accessor supplies each kind's message, and both
 * rejection and debug write through that layer. kNames and carries_text have to be kept in step
 * with the Kind enum.
 */
#include "app/src/ipc/error.hpp"

#include <array>

#include "app/src/shell/tasks.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;
using pimo_capture_core::Error;

namespace {

// Entry i names the kind whose enum value is i, so the order must match IpcError::Kind: 9 is
// ShortcutInUse in both. json_form loops over this array, so a kind without an entry would get no
// variant.
constexpr std::array<std::string_view, 13> kNames = {
    "PermissionDenied",
    "NotSupported",
    "Busy",
    "SessionEnded",
    "SignedOut",
    "Unreachable",
    "InvalidHotkey",
    "HotkeyReserved",
    "HotkeyUnavailable",
    "ShortcutInUse",
    "InvalidFileNamePattern",
    "Platform",
    "Internal",
};

// Must agree with the factories that take a string: for a kind left out here, json_form registers
// no message and its text is not sent.
bool carries_text(IpcError::Kind kind) {
    using enum IpcError::Kind;
    return kind == InvalidHotkey || kind == HotkeyUnavailable || kind == InvalidFileNamePattern ||
           kind == Platform || kind == Internal;
}

}  // namespace

IpcError IpcError::shortcut_in_use(pimo_capture_core::shortcuts::ShortcutAction holder) {
    IpcError error(Kind::ShortcutInUse);
    error.action_ = holder;
    return error;
}

// Capture and export in progress both become Busy, so a page cannot tell which one is running.
// Kinds without a case of their own fall to Internal, which keeps the display() form instead of
// the bare text.
IpcError IpcError::from(const Error& error) {
    switch (error.kind()) {
        case Error::Kind::PermissionDenied:
            return permission_denied();
        case Error::Kind::NotSupported:
            return not_supported();
        case Error::Kind::CaptureInProgress:
        case Error::Kind::ExportInProgress:
            return busy();
        case Error::Kind::SessionEnded:
            return session_ended();
        case Error::Kind::Platform:
            return platform(error.text());
        default:
            return internal(error.display());
    }
}

IpcError IpcError::from(const pimo_framework::Error& error) {
    return internal(error.message);
}

// Keeps the message text alone; the numeric code and its category are dropped.
IpcError IpcError::from(const std::error_code& io) {
    return platform(io.message());
}

IpcError IpcError::from(const pimo_capture_project_storage::error::IoError& io) {
    return platform(io.message());
}

IpcError IpcError::from(const pimo_capture_core::file_name::PatternError& error) {
    return invalid_file_name_pattern(error.display());
}

IpcError IpcError::from(const shell::tasks::TaskFailure& failure) {
    return internal(failure.text);
}

std::string IpcError::debug() const {
    return json::diagnostic(*this);
}

void json_form(json::KindAndMessage<IpcError>& form) {
    using enum IpcError::Kind;
    form.type("IpcError", "pimo_capture_lib::ipc", "The error shape returned by every command.");
    form.kind(&IpcError::kind);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const auto kind = static_cast<IpcError::Kind>(i);
        auto variant = form.variant(kind, kNames[i]);
        // message() is empty and action() holds its default value unless the factory set them, so
        // each is registered only for the kinds that fill it. The others travel as a bare tag.
        if (carries_text(kind))
            variant.message(&IpcError::message);
        else if (kind == ShortcutInUse)
            variant.message(&IpcError::action);
        switch (kind) {
            case SignedOut:
                variant.doc("The operation needs a signed-in account.");
                break;
            case Unreachable:
                variant.doc("The web service cannot be reached.");
                break;
            case InvalidHotkey:
                variant.doc("The hotkey cannot be used; the message says why.");
                break;
            case HotkeyReserved:
                variant.doc(
                    "The operating system uses this hotkey itself (such as the desktop's own "
                    "screenshot key).");
                break;
            case HotkeyUnavailable:
                variant.doc(
                    "Registering the hotkey failed, usually because another application already "
                    "uses it; the message is the registration failure.");
                break;
            case ShortcutInUse:
                variant.doc(
                    "Another action of this application already uses the hotkey; the payload "
                    "names that action.");
                break;
            default:
                break;
        }
    }
}

// Yields JSON even when the error itself cannot be written: first the write failure's text as a
// JSON string, then an empty JSON string. Either fallback is a plain string without a "kind".
std::string rejection(const IpcError& error) {
    auto text = json::write(error);
    return text ? std::move(*text) : json::write(std::string(text.error().text())).value_or("\"\"");
}

}  // namespace pimo_capture_lib::ipc
