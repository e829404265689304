// The adapter's toast calls against the fake native library.
#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "platform-linux/src/toast.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux::toast {
namespace {

namespace fake = fake_native;
using namespace std::string_view_literals;

// The flag chooses between "success" and "warning" in the fake's record. A missing detail arrives
// as empty text, so nothing follows the bar.
TEST(Toasts, ReachTheNativeToastWithAnEmptyDetailForNone) {
    fake::reset();
    show_toast("Saved", "~/Shot.png", true);
    show_toast("Couldn't save the PNG", std::nullopt, false);
    show_link_toast("Link copied", "https://example.com/s/1");
    EXPECT_EQ(
        fake::state().toasts,
        (std::vector<std::string>{"success Saved|~/Shot.png", "warning Couldn't save the PNG|",
                                  "link Link copied|https://example.com/s/1"}));
}

TEST(Toasts, ATextWithANulShowsNothingAndLogsOneLine) {
    fake::reset();
    pimo_capture_core::log::Capture log;
    // The sv suffix keeps the characters after the NUL, where a plain literal would end at it.
    // Title, detail and link are each tried once, and each refused call logs one line. The
    // expected lines are raw strings: the log shows the NUL as a backslash and a zero, and an
    // optional detail as None or Some.
    show_toast("Sa\0ved"sv, std::nullopt, true);
    show_toast("Saved", "a\0b"sv, true);
    show_link_toast("Link", "x\0"sv);
    EXPECT_TRUE(fake::state().toasts.empty());
    EXPECT_EQ(log.messages("pimo_capture_platform_linux::window"),
              (std::vector<std::string>{R"(toast text contains a NUL byte: "Sa\0ved" None)",
                                        R"(toast text contains a NUL byte: "Saved" Some("a\0b"))",
                                        R"(toast text contains a NUL byte: "Link" "x\0")"}));
}

}  // namespace
}  // namespace pimo_capture_platform_linux::toast
