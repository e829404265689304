/*
 * Looks up headers by name, folding only the letters A to Z, and passes responder calls on to the
 * state that all copies of a responder share.
 */
#include "framework/src/scheme.hpp"

#include <algorithm>

#include "framework/src/scheme_state.hpp"

namespace pimo_framework::scheme {

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (const auto& [key, value] : headers) {
        if (std::ranges::equal(key, name, {}, lower, lower))
            return value;
    }
    // No value differs from an empty one, which is returned as found.
    return std::nullopt;
}

void Responder::respond(Response response) const {
    state_->give(std::move(response));
}

bool Responder::answered() const {
    return state_->answered();
}

}  // namespace pimo_framework::scheme
