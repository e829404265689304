// The framework's failure value: an English sentence that callers log as it stands
// ("the main loop has ended", "a window labelled main already exists").
#pragma once

#include <expected>
#include <string>

#include <fmt/format.h>

namespace pimo_framework {

struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace pimo_framework

template <>
struct fmt::formatter<pimo_framework::Error> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_framework::Error& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message, ctx);
    }
};
