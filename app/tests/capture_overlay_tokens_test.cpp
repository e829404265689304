// The overlay's dim colour read from the design tokens, and which window labels are overlays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/capture/capture.hpp"

namespace pimo_capture_lib::capture {
namespace {

TEST(CaptureOverlayTokens, ReadsTheDimColourOrNothing) {
    struct Case {
        std::string stylesheet;
        std::optional<DimColor> dim;
    };
    // A channel is its number over 255, so rgb(255 51 0/1) gives 1, 0.2 and 0, while the alpha is
    // kept as written. Spaces, a tab and the closing semicolon are optional, and the first of two
    // declarations wins. A wrong channel count, a missing slash, another colour form or a word for
    // a number gives nothing rather than a partial colour.
    const std::vector<Case> cases{
        {":root { --overlay-dim: rgb(0 0 0 / 0.42); }", DimColor{0, 0, 0, 0.42}},
        {"--overlay-dim:rgb(255 51 0/1)", DimColor{1, 0.2, 0, 1}},
        {"--overlay-dim:  rgb( 10  20\t30 / 0.5 )  ;",
         DimColor{10 / 255.0, 20 / 255.0, 30 / 255.0, 0.5}},
        {"--overlay-dim: rgb(0 0 0 / 0.3); --overlay-dim: rgb(1 1 1 / 1);", DimColor{0, 0, 0, 0.3}},
        {"--other: rgb(0 0 0 / 1);", std::nullopt},
        {"--overlay-dim: #0000006b;", std::nullopt},
        {"--overlay-dim: rgb(0 0 0 0.42);", std::nullopt},
        {"--overlay-dim: rgb(0 0 / 0.42);", std::nullopt},
        {"--overlay-dim: rgb(0 0 0 0 / 0.42);", std::nullopt},
        {"--overlay-dim: rgb(0 x 0 / 0.42);", std::nullopt},
        {"--overlay-dim: rgb(0 0 0 / half);", std::nullopt},
        {"--overlay-dim: rgb();", std::nullopt},
        {"--overlay-dim: rgba(0 0 0 / 0.4);", std::nullopt},
    };
    for (const auto& line : cases)
        EXPECT_EQ(parse_overlay_dim(line.stylesheet), line.dim) << line.stylesheet;
    // The app's own tokens must parse to black at alpha 0.42, so a change to the design colour has
    // to be made here too.
    EXPECT_EQ(overlay_tokens(), (DimColor{0, 0, 0, 0.42}));
}

TEST(CaptureOverlayTokens, OverlayLabelsAreThoseThatStartWithThePrefix) {
    struct Case {
        std::string label;
        bool overlay;
    };
    // The prefix includes the hyphen, is case-sensitive and must come first; nothing need follow
    // it.
    const std::vector<Case> cases{
        {"overlay-1", true},     {"overlay-", true},   {"overlay-x", true},
        {"overlay", false},      {"Overlay-1", false}, {"overlay_1", false},
        {"my-overlay-1", false}, {"main", false},      {"video-editor", false},
    };
    for (const auto& line : cases)
        EXPECT_EQ(is_overlay_label(line.label), line.overlay) << line.label;
    EXPECT_EQ(overlay_label(core::geometry::DisplayId{42}), "overlay-42");
}

}  // namespace
}  // namespace pimo_capture_lib::capture
