#include "platform-linux/src/window_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux::window_list {
namespace {

using pimo_capture_core::Error;
using pimo_capture_core::window::WindowInfo;

class WindowList : public testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    void TearDown() override { EXPECT_EQ(fake_native::state().live_buffers, 0); }
};

TEST_F(WindowList, KeepsTheNativeOrderAndReadsAnyNumber) {
    fake_native::state().list_windows_reply =
        R"([{"id":7,"x":0,"y":-20.5,"width":1e3,"height":600,"appName":"Files","title":"Home"},)"
        R"({"title":"","appName":"Term","id":3,"x":10,"y":20,"width":30,"height":40,"pid":9}])";
    EXPECT_EQ(visible_windows(), (std::vector<WindowInfo>{
                                     {{7}, {0.0, -20.5, 1000.0, 600.0}, "Files", "Home"},
                                     {{3}, {10, 20, 30, 40}, "Term", ""},
                                 }));

    fake_native::state().list_windows_reply = "[]";
    EXPECT_EQ(visible_windows(), std::vector<WindowInfo>{});
}

TEST_F(WindowList, EachFailureHasItsText) {
    auto& native = fake_native::state();
    native.list_windows_ok = false;
    EXPECT_EQ(visible_windows(), std::unexpected(Error::platform("window list encoding failed")));

    native.list_windows_ok = true;
    native.list_windows_buffer.copyable = false;
    EXPECT_EQ(visible_windows(), std::unexpected(Error::platform("window list copy")));

    native.list_windows_buffer.copyable = true;
    native.list_windows_reply = R"([{"id":-1}])";
    auto read = visible_windows();
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().text(),
                testing::StartsWith("window list: invalid value: integer `-1`"));
}

}  // namespace
}  // namespace pimo_capture_platform_linux::window_list
