// The quick-access card's record, lifetime and geometry, without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform-linux/native/src/panels/QuickAccessCard.hpp"
#include "platform-linux/native/src/panels/QuickAccessLifetime.hpp"
#include "platform-linux/native/src/panels/QuickAccessSnapshot.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using Kind = QuickAccessLifetime::Kind;

// The arguments are pasted in as raw JSON text, not as values. That lets a case pass `null`, `1.5`
// or a quoted "1" where a number belongs; the defaults make a record that decodes.
std::string snapshotJson(
    const std::string& id, const std::string& editable = "true", const std::string& display = "7",
    const std::string& selection = R"({"x": 1.5, "y": 2, "width": 30, "height": 40})") {
    return R"({"id": )" + id +
           R"(, "file": "/c/a.png", "preview": "/c/p.png", "message": "Saved",)"
           R"( "editable": )" +
           editable + R"(, "display": )" + display + R"(, "selection": )" + selection + "}";
}

TEST(QuickAccessSnapshot, DecodesStrictly) {
    // The largest 32-bit unsigned number is still a valid id; the table below refuses the next
    // one, 4294967296.
    auto decoded = decodeQuickAccessSnapshot(snapshotJson("4294967295"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded,
              (QuickAccessSnapshot{
                  4294967295u, "/c/a.png", "/c/p.png", "Saved", true, 7, {1.5, 2, 30, 40}}));

    struct Case {
        std::string json;
        bool accepted;
    };
    // Apart from id 0 and the record with an unknown key, each entry breaks one rule: a wrong
    // type, a number out of range, a missing key or a document that is not an object.
    const Case cases[] = {
        {snapshotJson("0"), true},
        {snapshotJson("-1"), false},
        {snapshotJson("4294967296"), false},
        {snapshotJson("1.5"), false},
        {snapshotJson("1.0"), false},  // whole numbers are written without a fraction
        {snapshotJson("null"), false},
        {snapshotJson("\"1\""), false},
        {snapshotJson("1", "1"), false},  // editable must be a boolean
        {snapshotJson("1", "false", "-2"), false},
        {snapshotJson("1", "true", "7", "null"), false},
        {snapshotJson("1", "true", "7", R"({"x": 1, "y": 2, "width": 3})"), false},
        {snapshotJson("1", "true", "7", R"({"x": 1, "y": 2, "width": 3, "height": "4"})"), false},
        {R"({"id": 1, "file": "/a", "preview": "/p", "message": "m", "editable": true,)"
         R"( "display": 1})",
         false},  // no selection
        {R"({"ID": 1, "file": "/a", "preview": "/p", "message": "m", "editable": true,)"
         R"( "display": 1, "selection": {"x": 0, "y": 0, "width": 1, "height": 1}})",
         false},  // keys match with case
        {R"({"id": 1, "file": "/a", "preview": "/p", "message": "m", "editable": true,)"
         R"( "display": 1, "selection": {"x": 0, "y": 0, "width": 1, "height": 1}, "more": [1]})",
         true},  // unknown keys are ignored
        {"[]", false},
        {"{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeQuickAccessSnapshot(c.json).has_value(), c.accepted) << c.json;
}

TEST(QuickAccessSnapshot, IllFormedUtf8BecomesTheReplacementCharacter) {
    std::string json = snapshotJson("1");
    // The byte 0xff can never occur in UTF-8. Decoding still succeeds, and that single byte
    // becomes U+FFFD, written EF BF BD, with the letters around it kept.
    json.replace(json.find("Saved"), 5,
                 "Sa\xff"
                 "ved");
    auto decoded = decodeQuickAccessSnapshot(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message, "Sa\xEF\xBF\xBDved");
}

TEST(QuickAccessLifetime, TransitionsAndTheDeadlineInstant) {
    QuickAccessInstant t0{};
    QuickAccessLifetime lifetime(t0);
    auto deadline = t0 + 6s;
    EXPECT_FALSE(lifetime.expired(deadline - 1ns));
    EXPECT_TRUE(lifetime.expired(deadline)) << "a deadline reached has passed";

    // Entering suspends the deadline altogether. Leaving starts a new full six seconds, so leaving
    // at 10 s gives 16 s whatever was left before.
    lifetime.hover(true, t0 + 1s);
    EXPECT_EQ(lifetime.phase.kind, Kind::hovering);
    EXPECT_FALSE(lifetime.expired(t0 + 1000s)) << "a hovered card never runs out";
    lifetime.hover(false, t0 + 10s);
    EXPECT_FALSE(lifetime.expired(t0 + 16s - 1ns));
    EXPECT_TRUE(lifetime.expired(t0 + 16s)) << "six seconds from leaving";
    // A second leave without an enter between them still counts: 12 s + 6 s puts the deadline at
    // 18 s, so the card is alive at 16 s.
    lifetime.hover(false, t0 + 12s);
    EXPECT_FALSE(lifetime.expired(t0 + 16s)) << "leaving again moves the deadline";

    // A drag locks the phase: `begin` refuses every request until `finish` is called, even one
    // back to available, and the card can neither be dismissed nor expire.
    ASSERT_TRUE(lifetime.begin({Kind::dragging, {}}));
    EXPECT_FALSE(lifetime.canDismiss());
    EXPECT_FALSE(lifetime.begin({Kind::dragging, {}}));
    EXPECT_FALSE(lifetime.begin({Kind::available, t0}));
    lifetime.hover(true, t0 + 20s);
    lifetime.hover(false, t0 + 20s);
    EXPECT_EQ(lifetime.phase.kind, Kind::dragging) << "pointer moves during a drag change nothing";
    EXPECT_FALSE(lifetime.expired(t0 + 1000s));

    // The argument of `finish` tells whether the pointer is over the card: false starts a fresh
    // deadline at 30 s + 6 s, true goes to hovering with no deadline.
    lifetime.finish(false, t0 + 30s);
    EXPECT_EQ(lifetime.phase, QuickAccessLifetime::availableFrom(t0 + 30s));
    lifetime.finish(true, t0 + 31s);
    EXPECT_EQ(lifetime.phase.kind, Kind::hovering) << "finish overwrites any phase";
    // From hovering `begin` is accepted, and the phase is taken as given: the instant stays at 99
    // s and no six seconds are added.
    ASSERT_TRUE(lifetime.begin({Kind::available, t0 + 99s}));
    EXPECT_EQ(lifetime.phase, (QuickAccessLifetime::Phase{Kind::available, t0 + 99s}));
}

TEST(QuickAccessCard, ImageAreaHeights) {
    struct Case {
        CardSize preview;
        double height;
    };
    // The height is 196 × height / width, rounded and kept within 112 to 196. 1920 × 1080 gives
    // 110.25 and is raised to 112; 392 × 275 gives 137.5 and rounds up to 138; 300 × 1000 would
    // give 653 and is cut to 196. A zero, negative or NaN side falls back to 112.
    const Case cases[] = {
        {{1920, 1080}, 112}, {{1000, 700}, 137},  {{392, 275}, 138},  {{1000, 1000}, 196},
        {{300, 1000}, 196},  {{2880, 1800}, 123}, {{1440, 900}, 123}, {{0, 100}, 112},
        {{100, -1}, 112},    {{NAN, 100}, 112},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuickAccessCard::size(c.preview), (CardSize{196, c.height}))
            << c.preview.width << " x " << c.preview.height;
}

TEST(QuickAccessCard, DragImageFitsInsideTheThumbnail) {
    // The tighter ratio wins: 196 / 400 = 0.49 against 150 / 200 = 0.75. The image becomes 196 ×
    // 98, and the spare 52 in height is split into 26 above and below.
    EXPECT_EQ(fitted({400, 200}, {0, 0, 196, 150}), (FitRect{0, 26, 196, 98}));
    // An image without width has no ratio to keep, so it gets the whole area.
    EXPECT_EQ(fitted({0, 200}, {0, 0, 196, 150}), (FitRect{0, 0, 196, 150}));
}

}  // namespace
}  // namespace pimo_capture_native
