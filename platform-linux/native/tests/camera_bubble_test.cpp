// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/camera/CameraBubble.hpp"
#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/fake_camera.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing::desktop;
using testing::OwnClient;
using testing::runMainLoopUntil;
using testing_support::FakeCameraSource;

// Runs `body` on a thread of its own while the main loop turns, and answers its value.
template <typename Body>
auto offMain(Body body) {
    auto future = std::async(std::launch::async, std::move(body));
    EXPECT_TRUE(
        runMainLoopUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 20s));
    return future.get();
}

Window xid(GtkWindow* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

// The luma-like grey of the screen pixel at (x, y).
int greyAt(OwnClient& x, int px, int py) {
    XImage* image = XGetImage(x.display(), x.root(), px, py, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<int>(((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff)) / 3;
}

class CameraBubbleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
};

TEST_F(CameraBubbleTest, ARoundPanelAtTheLowerLeftShowsTheCameraMirrored) {
    OwnClient x;
    x.warpPointer(200, 200);
    const PointRect visible = visibleFrameUnderPointer();
    const int left = static_cast<int>(visible.x) + CameraBubble::inset;
    const int top =
        static_cast<int>(visible.y + visible.height) - CameraBubble::inset - CameraBubble::diameter;
    // A bright green window beneath shows through where the circle does not cover.
    x.showWindow(left - 10, top - 10, CameraBubble::diameter + 20, CameraBubble::diameter + 20,
                 0x00ff00);

    CameraBubble bubble;
    EXPECT_FALSE(bubble.hasSession());
    auto feed = std::make_shared<CameraFeed>();
    bubble.attach(feed);
    EXPECT_TRUE(bubble.hasSession());
    bubble.raise(true);
    bubble.show();
    ASSERT_TRUE(
        runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(bubble.panel())); }));

    // The camera's left half is dark, its right half bright.
    FakeCameraSource camera;
    camera.addCamera("front", "Front");
    auto stream =
        camera.open("front", {[&](CameraFrame frame) { feed->publish(*frame.picture); }, {}});
    ASSERT_TRUE(stream);
    camera.deliver(1);

    const int centreX = left + CameraBubble::diameter / 2;
    const int centreY = top + CameraBubble::diameter / 2;
    // Mirrored: the bright half of the camera is on the left of the bubble.
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return greyAt(x, centreX - 40, centreY) > greyAt(x, centreX + 40, centreY) + 20; }));
    EXPECT_NEAR(greyAt(x, centreX - 40, centreY), FakeCameraSource::greyOf(0), 24);

    // Placed where it was built, and cut to a circle: the window beneath shows at its corners.
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    XTranslateCoordinates(x.display(), xid(bubble.panel()), x.root(), 0, 0, &rootX, &rootY, &child);
    EXPECT_EQ(rootX, left);
    EXPECT_EQ(rootY, top);
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(x.display(), xid(bubble.panel()), ShapeBounding, &count, &ordering);
    auto covers = [&](int px, int py) {
        for (int i = 0; i < count; ++i)
            if (px >= rectangles[i].x && px < rectangles[i].x + rectangles[i].width &&
                py >= rectangles[i].y && py < rectangles[i].y + rectangles[i].height)
                return true;
        return false;
    };
    constexpr int kLast = CameraBubble::diameter - 1;
    constexpr int kMiddle = CameraBubble::diameter / 2;
    for (const auto& [px, py] : {std::pair{kMiddle, 0},
                                 {0, kMiddle},
                                 {kLast, kMiddle},
                                 {kMiddle, kLast},
                                 {kMiddle, kMiddle}})
        EXPECT_TRUE(covers(px, py)) << px << "," << py;
    for (const auto& [px, py] : {std::pair{0, 0}, {kLast, 0}, {0, kLast}, {kLast, kLast}, {16, 16}})
        EXPECT_FALSE(covers(px, py)) << px << "," << py;
    XFree(rectangles);
    XSync(x.display(), False);
    EXPECT_TRUE(runMainLoopUntil([&] {
        XImage* image =
            XGetImage(x.display(), x.root(), left + 2, top + 2, 1, 1, AllPlanes, ZPixmap);
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return (pixel & 0xffffff) == 0x00ff00;
    }));

    // Detached, the bubble stays where it is with no picture.
    bubble.attach(nullptr);
    EXPECT_FALSE(bubble.hasSession());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(bubble.panel())));
    bubble.hide();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(bubble.panel())));
    bubble.close();
    EXPECT_EQ(bubble.panel(), nullptr);
}

class CameraPreviewTest : public CameraBubbleTest {
  protected:
    void SetUp() override {
        source = FakeCameraSource::install();
        source->addCamera("front", "Front");
        source->addCamera("back", "Back");
        preview.onChange = [this] { ++changes; };
    }
    void TearDown() override {
        offMain([this] {
            preview.close();
            return 0;
        });
        preview.onChange = nullptr;
        FakeCameraSource::uninstall();
    }

    std::expected<void, RecordingError> show(std::optional<std::string> id) {
        return offMain([this, id] { return preview.show(id); });
    }

    RecordingCameraPreview& preview = RecordingCameraPreview::shared();
    std::shared_ptr<FakeCameraSource> source;
    int changes = 0;
};

TEST_F(CameraPreviewTest, ShowsASetupCameraOnceAndHandsItOverToTheRecording) {
    source->run(30);
    ASSERT_TRUE(show("front"));
    EXPECT_TRUE(preview.hasBubble());
    EXPECT_EQ(preview.owner(), RecordingCameraPreview::Owner::setup);
    EXPECT_TRUE(preview.bubble()->hasSession());
    EXPECT_EQ(changes, 1);
    // The same camera again: nothing is reopened and nobody is told.
    ASSERT_TRUE(show("front"));
    EXPECT_EQ(source->opened(), 1);
    EXPECT_EQ(changes, 1);

    EXPECT_EQ(preview.take("back"), nullptr);
    auto camera = preview.take("front");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->deviceID(), "front");
    EXPECT_EQ(preview.owner(), RecordingCameraPreview::Owner::recording);
    EXPECT_TRUE(preview.hasBubble());
    // While a recording owns the bubble, the bridge changes nothing.
    EXPECT_TRUE(offMain([] { return vq_recording_camera_preview("back", nullptr, 0); }));
    EXPECT_TRUE(offMain([] { return vq_recording_camera_preview("", nullptr, 0); }));
    EXPECT_EQ(source->opened(), 1);
    EXPECT_TRUE(preview.hasBubble());

    // A pause detaches and hides; turning the layer on then shows nothing but tells the HUD.
    preview.detach();
    EXPECT_FALSE(preview.bubble()->hasSession());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));
    const int before = changes;
    preview.setCameraOff(true);
    preview.setCameraOff(false);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));
    EXPECT_EQ(changes, before + 2);
    preview.setCameraOff(true);
    preview.present(camera->session());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));
    preview.setCameraOff(false);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));

    offMain([&] {
        camera->close();
        preview.close();
        return 0;
    });
    EXPECT_FALSE(preview.hasBubble());
    EXPECT_FALSE(preview.cameraOff());
    EXPECT_EQ(source->running(), 0);
}

TEST_F(CameraPreviewTest, AQuickSwitchShowsOnlyTheLaterCamera) {
    // The first camera has no frame yet when the second is asked for.
    auto first = std::async(std::launch::async, [this] { return preview.show("front"); });
    ASSERT_TRUE(runMainLoopUntil([&] { return source->opened() == 1; }));
    EXPECT_EQ(preview.take("front"), nullptr);  // still preparing
    auto second = std::async(std::launch::async, [this] { return preview.show("back"); });
    ASSERT_TRUE(runMainLoopUntil([&] { return source->opened() == 2; }));
    source->run(30);
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            return first.wait_for(0s) == std::future_status::ready &&
                   second.wait_for(0s) == std::future_status::ready;
        },
        20s));
    // The first call's camera was closed before it had a frame: its call reports that.
    EXPECT_EQ(first.get().error().message, kCameraProvidedNoFrame);
    EXPECT_TRUE(second.get());
    EXPECT_EQ(source->running(), 1);
    EXPECT_EQ(preview.owner(), RecordingCameraPreview::Owner::setup);
    auto camera = preview.take("back");
    ASSERT_NE(camera, nullptr);
    offMain([&] {
        camera->close();
        return 0;
    });
}

TEST_F(CameraPreviewTest, AFailedPreparationRemovesTheBubbleAndReportsIt) {
    // The empty id with nothing open succeeds and tells nobody.
    EXPECT_TRUE(offMain([] { return vq_recording_camera_preview("", nullptr, 0); }));
    EXPECT_EQ(changes, 0);

    source->run(30);
    ASSERT_TRUE(show("front"));
    char error[1024] = {};
    EXPECT_FALSE(offMain([&] { return vq_recording_camera_preview("gone", error, sizeof error); }));
    EXPECT_STREQ(error, kCameraNoLongerConnected);
    EXPECT_FALSE(preview.hasBubble());
    EXPECT_EQ(source->running(), 0);
}

}  // namespace
}  // namespace pimo_capture_native
