/*
 * Keeps a short list of colours in which the normalised spelling identifies a colour. Adding and
 * removing both put their argument through the same check first, so "#ff8800" and "#FF8800" name
 * the same entry. The list's JSON form is bound here too.
 */
#include "core/src/custom_colors.hpp"

#include <algorithm>
#include <optional>

#include "core/src/json.hpp"

namespace pimo_capture_core::custom_colors {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#" and six hexadecimal digits, letters in upper case; none for anything else.
std::optional<std::string> normalized(std::string_view color) {
    if (color.size() != 7 || color[0] != '#' ||
        !std::all_of(color.begin() + 1, color.end(), is_hex_digit))
        return std::nullopt;
    std::string out(color);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

void json_form(json::Newtype<CustomColors>& form) {
    form.type("CustomColors", "pimo_capture_core::custom_colors");
    form.inner(&CustomColors::colors_);
}

Result<void> CustomColors::add(std::string_view color) {
    auto entry = normalized(color);
    if (!entry)
        return std::unexpected(
            Error::invalid_request(fmt::format("not a #RRGGBB color: {}", color)));
    // Erasing before inserting moves a repeated colour to the front instead of storing it twice.
    // The resize below then drops the oldest entries, several at once if a longer list was loaded.
    std::erase(colors_, *entry);
    colors_.insert(colors_.begin(), std::move(*entry));
    if (colors_.size() > kMaxColors)
        colors_.resize(kMaxColors);
    return {};
}

void CustomColors::remove(std::string_view color) {
    if (auto entry = normalized(color))
        std::erase(colors_, *entry);
}

}  // namespace pimo_capture_core::custom_colors
