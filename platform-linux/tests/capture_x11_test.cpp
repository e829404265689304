// The core's capture service on a real X server, through LinuxPlatform and the native library.
#include <gtest/gtest.h>

#include <future>

#include "core/src/capture.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

namespace pimo_capture_platform_linux {
namespace {

using pimo_capture_core::capture::CaptureMode;
using pimo_capture_core::capture::CaptureService;
using pimo_capture_core::geometry::Rect;
using testing::TestWindow;
using testing::WindowClient;
using testing::XDesktop;

// Takes the four RGBA bytes at (y * width + x) * 4, so rows must be packed without padding. In a
// 1920-wide image (150, 150) starts at byte (150 * 1920 + 150) * 4 = 1152600. Nothing here checks
// the range, so x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const pimo_capture_core::image::RgbaImage& image, int x, int y) {
    auto at = static_cast<std::size_t>((y * static_cast<int>(image.width()) + x) * 4);
    auto bytes = image.pixels();
    return {bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]};
}

TEST(CaptureOnX11, BeginFreezesEveryMonitorAndListsTheWindowsFrontToBack) {
    XDesktop desktop;
    // The windows sit on different monitors: x 100 to 500 is on the left one, x 2100 to 2600 on
    // the right one, which starts at 1920.
    WindowClient client({TestWindow(100, 100, 400, 300, 0xff0000, "Notes").ofClass("Editor"),
                         TestWindow(2100, 200, 500, 400, 0x00ff00, "Photos").ofClass("Viewer")});
    CaptureService service(LinuxPlatform::with_documents(nullptr));

    // A screenshot blocks, so it never runs on the main thread.
    auto begun = std::async(std::launch::async, [&] {
                     return service.begin({}, CaptureMode::Region, false);
                 }).get();
    ASSERT_TRUE(begun) << begun.error();

    // ASSERT stops the test here, as the next lines index both frames.
    ASSERT_EQ(begun->frames.size(), 2u);
    const auto& left = begun->frames[0];
    const auto& right = begun->frames[1];
    EXPECT_EQ(left.display.bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ((std::array{left.pixel_width, left.pixel_height}),
              (std::array<std::uint32_t, 2>{1920, 1080}));
    EXPECT_EQ(right.display.bounds, (Rect{1920, 0, 1280, 1024}));
    EXPECT_EQ((std::array{right.pixel_width, right.pixel_height}),
              (std::array<std::uint32_t, 2>{1280, 1024}));

    ASSERT_EQ(begun->windows.size(), 2u);
    // The window created last is in front, so ids()[1] comes first. Its bounds stay in desktop
    // coordinates.
    EXPECT_EQ(begun->windows[0],
              (pimo_capture_core::window::WindowInfo{
                  {client.ids()[1]}, {2100, 200, 500, 400}, "Viewer", "Photos"}));
    EXPECT_EQ(begun->windows[1].title, "Notes");

    auto leftFrame = service.frame(begun->id, left.display.id);
    auto rightFrame = service.frame(begun->id, right.display.id);
    ASSERT_TRUE(leftFrame && rightFrame);
    EXPECT_EQ(pixel(leftFrame->image, 150, 150), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // Frame pixels count from the monitor's own corner: x 200 is desktop x 1920 + 200 = 2120,
    // which is 20 pixels inside the green window.
    EXPECT_EQ(pixel(rightFrame->image, 200, 210), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

}  // namespace
}  // namespace pimo_capture_platform_linux
