// The user's short list of remembered colours, most recent first: at most six, each "#RRGGBB" in
// upper case once `add` has stored it. A list read from the settings file is kept as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::custom_colors {

// The most colours `add` keeps.
inline constexpr std::size_t kMaxColors = 6;

class CustomColors {
  public:
    CustomColors() = default;
    explicit CustomColors(std::vector<std::string> colors) : colors_(std::move(colors)) {}

    const std::vector<std::string>& colors() const { return colors_; }

    // Puts `color` in its normalised form first, dropping an equal entry and the entries after
    // the sixth; "not a #RRGGBB color: {color}" leaves the list as it was.
    Result<void> add(std::string_view color);
    // Forgets `color` (normalised); nothing happens for a text that is not a colour.
    void remove(std::string_view color);

    bool operator==(const CustomColors&) const = default;

    // JSON form: a plain list of texts, read without checking them.
    friend void json_form(json::Newtype<CustomColors>& form);

  private:
    std::vector<std::string> colors_;
};

}  // namespace pimo_capture_core::custom_colors
