/*
 * Checks the visible-window listing against a fake native library. Each test plants windows in the
 * fake's shared state, calls the listing, and compares the result, or the error, with what was
 * planted.
 */
#include "platform-linux/src/window_list.hpp"

#include <gtest/gtest.h>

#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux::window_list {
namespace {

using pimo_capture_core::Error;
using pimo_capture_core::window::WindowInfo;

class WindowList : public testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
};

TEST_F(WindowList, KeepsTheNativeOrderAndEveryByteOfTheTexts) {
    // Awkward values on purpose: a negative coordinate, an empty title, the largest 32-bit id, and
    // a title with a NUL inside. Its explicit length 7 keeps the bytes after the NUL.
    const std::vector<WindowInfo> windows = {
        {{7}, {0.0, -20.5, 1000.0, 600.0}, "Files", "Home"},
        {{3}, {10, 20, 30, 40}, "Term", ""},
        {{4294967295u}, {1.25, 2, 32, 32}, "", std::string("a\0b \"q\"", 7)},
    };
    fake_native::state().windows = windows;
    EXPECT_EQ(visible_windows(), windows);

    fake_native::state().windows.clear();
    EXPECT_EQ(visible_windows(), std::vector<WindowInfo>{});
}

TEST_F(WindowList, AListTheNativeModuleCannotMakeFails) {
    fake_native::state().windows = {{{7}, {0, 0, 100, 100}, "Files", "Home"}};
    fake_native::state().list_windows_ok = false;
    EXPECT_EQ(visible_windows(), std::unexpected(Error::platform("window list encoding failed")));
}

}  // namespace
}  // namespace pimo_capture_platform_linux::window_list
