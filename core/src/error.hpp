// The core's one failure type: every fallible core operation and every port of the machine
// answers either its result or an `Error` with a fixed English display text.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::error {

class Error {
  public:
    // Declaration order is the numbering 0 to 10; no stored file or wire format carries it.
    enum class Kind : std::uint8_t {
        PermissionDenied,
        NotSupported,
        CaptureInProgress,
        NoDisplays,
        SessionEnded,
        ExportInProgress,
        Cancelled,
        InvalidRequest,
        InvalidImage,
        Encoding,
        Platform,
    };

    static Error permission_denied() { return Error(Kind::PermissionDenied); }
    static Error not_supported() { return Error(Kind::NotSupported); }
    static Error capture_in_progress() { return Error(Kind::CaptureInProgress); }
    static Error no_displays() { return Error(Kind::NoDisplays); }
    static Error session_ended() { return Error(Kind::SessionEnded); }
    static Error export_in_progress() { return Error(Kind::ExportInProgress); }
    static Error cancelled() { return Error(Kind::Cancelled); }
    static Error invalid_request(std::string text) {
        return {Kind::InvalidRequest, std::move(text)};
    }
    static Error invalid_image(std::string text) { return {Kind::InvalidImage, std::move(text)}; }
    static Error encoding(std::string text) { return {Kind::Encoding, std::move(text)}; }
    static Error platform(std::string text) { return {Kind::Platform, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text of the four text kinds; empty for the others.
    const std::string& text() const { return text_; }
    bool carries_text() const;

    // What logs and toasts show: "invalid request: {}", "cancelled", ...
    std::string display() const;
    // The diagnostic form: the kind's name, and for the text kinds the text quoted in parentheses.
    std::string debug() const;

    bool operator==(const Error&) const = default;

  private:
    explicit Error(Kind kind) : kind_(kind) {}
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// The name of a kind as the diagnostic form writes it ("InvalidRequest").
std::string_view kind_name(Error::Kind kind);

// Quotes a text the way diagnostic forms show strings: in double quotes, with escapes.
std::string debug_quoted(std::string_view text);

// JSON form: {"kind": "invalidRequest", "message": text}, "message" only for the text kinds.
void json_form(json::KindAndMessage<Error>& form);

template <typename T>
using Result = std::expected<T, Error>;

inline std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.debug();
}

}  // namespace pimo_capture_core::error

namespace pimo_capture_core {
using error::Error;
using error::Result;
}  // namespace pimo_capture_core

template <>
struct fmt::formatter<pimo_capture_core::error::Error> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::error::Error& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
