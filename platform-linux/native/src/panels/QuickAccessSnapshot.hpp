// The record of one quick-access card as the core sends it, its strict reader, and the card-action
// codes the shelf reports back (0 the card left the shelf, 2 edit its capture).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_capture_native {

struct QuickAccessSnapshot {
    // The captured area, in points from the top-left corner of the display `display`.
    struct Selection {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Selection&) const = default;
    };

    std::uint32_t id = 0;
    std::string file;
    std::string preview;
    std::string message;
    bool editable = false;
    std::uint32_t display = 0;
    Selection selection;
    bool operator==(const QuickAccessSnapshot&) const = default;
};

inline constexpr std::uint32_t kCardGone = 0;
inline constexpr std::uint32_t kCardEdit = 2;

// Every key required, none null; `id` and `display` whole numbers within 32 bits written without
// a fraction or exponent; `editable` a JSON boolean. Unknown keys are ignored. Ill-formed UTF-8 is
// read as U+FFFD. Anything else refuses the whole snapshot.
std::optional<QuickAccessSnapshot> decodeQuickAccessSnapshot(std::string_view text);

}  // namespace pimo_capture_native
