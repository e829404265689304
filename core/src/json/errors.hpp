// The two failures of the JSON engine: a reader error (a fixed text, and where the source was JSON
// text, the line and column of the fault) and the writer's one error, a path that is not UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pimo_capture_core::json {

// Line and column of a fault in JSON text, both counted from 1 (a column of 0 is the position
// before the first byte of a line, where an empty text fails).
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

class ReadError {
  public:
    ReadError() = default;
    explicit ReadError(std::string message, std::optional<Position> position = std::nullopt)
        : message_(std::move(message)), position_(position) {}

    // The fault alone: "missing field `x`".
    const std::string& message() const { return message_; }
    // Set when the source was JSON text.
    std::optional<Position> position() const { return position_; }
    // The message, followed by " at line {} column {}" when there is a position.
    std::string text() const;

    bool operator==(const ReadError&) const = default;

  private:
    std::string message_;
    std::optional<Position> position_;
};

inline std::ostream& operator<<(std::ostream& out, const ReadError& error) {
    return out << error.text();
}

class WriteError {
  public:
    static WriteError invalid_path() { return WriteError(); }
    std::string_view text() const { return "path contains invalid UTF-8 characters"; }
    bool operator==(const WriteError&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WriteError& error) {
    return out << error.text();
}

}  // namespace pimo_capture_core::json

template <>
struct fmt::formatter<pimo_capture_core::json::ReadError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::json::ReadError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};

template <>
struct fmt::formatter<pimo_capture_core::json::WriteError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::json::WriteError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
