/*
 * Checks the texts an Error gives and when two errors are equal. The first test builds errors
 * through the factory functions and compares display(), debug() and the fmt output with literal
 * texts. The second compares errors pairwise, changing first the text and then the kind.
 */
#include "core/src/error.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_core::error {
namespace {

TEST(Error, DisplayAndDebugTextsOfEveryKind) {
    struct Case {
        Error error;
        std::string display;
        std::string debug;
    };
    // Kinds that carry a text put it raw after a prefix in display and quoted in debug, so an
    // empty text still leaves the prefix with its trailing space. The last row shows the
    // difference: display keeps the quotes and the newline as they are, debug writes them as
    // escapes.
    const Case cases[] = {
        {Error::permission_denied(), "screen recording permission has not been granted",
         "PermissionDenied"},
        {Error::not_supported(), "not supported on this platform yet", "NotSupported"},
        {Error::capture_in_progress(), "a capture session is already active", "CaptureInProgress"},
        {Error::no_displays(), "no displays found", "NoDisplays"},
        {Error::session_ended(), "the capture session has ended", "SessionEnded"},
        {Error::export_in_progress(), "a video export is under way", "ExportInProgress"},
        {Error::cancelled(), "cancelled", "Cancelled"},
        {Error::invalid_request("unsupported countdown"), "invalid request: unsupported countdown",
         "InvalidRequest(\"unsupported countdown\")"},
        {Error::invalid_request(""), "invalid request: ", "InvalidRequest(\"\")"},
        {Error::invalid_image("Crop is outside the captured frame"),
         "invalid image: Crop is outside the captured frame",
         "InvalidImage(\"Crop is outside the captured frame\")"},
        {Error::encoding("zlib"), "image encoding failed: zlib", "Encoding(\"zlib\")"},
        {Error::platform(" say \"no\"\n"), "platform error:  say \"no\"\n",
         "Platform(\" say \\\"no\\\"\\n\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        // The formatter has to give the display text, not the debug one.
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
    }
}

TEST(Error, EqualityComparesKindAndText) {
    EXPECT_EQ(Error::platform("a"), Error::platform("a"));
    EXPECT_NE(Error::platform("a"), Error::platform("b"));
    EXPECT_NE(Error::platform("a"), Error::encoding("a"));
}

}  // namespace
}  // namespace pimo_capture_core::error
