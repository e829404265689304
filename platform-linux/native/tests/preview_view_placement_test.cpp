// The preview's video view under a real page: found through the window's tree, seen through the
// page's transparent hole and not under its opaque parts, never taking a click, hidden without
// losing its picture; and the render scale the view's width asks for.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "platform-linux/native/src/preview/PreviewViewPlacement.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_native {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The left half of the page is opaque blue; the right half paints nothing. A click sets the title.
constexpr const char* kPage =
    "<html><body style='margin:0;background:transparent'>"
    "<div style='position:absolute;left:0;top:0;width:200px;height:200px;background:#0000ff'>"
    "</div><script>document.addEventListener('mousedown',"
    "e => { document.title = 'click ' + e.clientX + ' ' + e.clientY; });</script>"
    "</body></html>";

std::uint32_t pixelAt(GtkWidget* window, int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    if (pixbuf == nullptr)
        return 0;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    g_object_unref(pixbuf);
    return rgb;
}

PreviewVideoOutput::Picture redPicture() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return PreviewVideoOutput::adopt(surface);
}

TEST(PreviewViewPlacement, RenderScaleMovesInEighthsUpToFullSize) {
    struct Case {
        double viewPixelWidth;
        double renderWidth;
        float scale;
    };
    const Case cases[] = {
        {1400, 1920, 0.75F}, {1280, 1920, 0.75F}, {700, 1920, 0.375F}, {400, 3840, 0.125F},
        {3000, 1920, 1.0F},  {0, 1920, 1.0F},     {1920, 0, 1.0F},     {1920, 1920, 1.0F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewRenderScale(c.renderWidth, c.viewPixelWidth), c.scale)
            << c.viewPixelWidth << " / " << c.renderWidth;
}

TEST(PreviewViewPlacement, TheVideoShowsThroughThePagesHoleAndClicksReachThePage) {
    testing::desktop();
    // The hole needs the web view drawn by GTK over the view: WebKit's compositing mode, whose
    // pictures GTK paints; without it WebKit paints a native X window that hides what is under.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    EXPECT_FALSE(findPreviewViewHost(GTK_WINDOW(plain)).has_value()) << "no web view";
    gtk_widget_destroy(plain);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_fixed_new());
    GtkWidget* webView = webkit_web_view_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), webView);
    gtk_widget_set_size_request(overlay, 400, 200);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(webView), kPage, "file:///");
    gtk_widget_show_all(window);
    ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(webView)); },
                          std::chrono::seconds(30)));

    const auto host = findPreviewViewHost(GTK_WINDOW(window));
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->webView, webView);

    PreviewVideoView view;
    auto player = std::make_shared<PreviewVideoOutput>();
    player->deliver(redPicture());
    view.show(player);
    insertPreviewView(*host, view.widget());
    placePreviewView(*host, view.widget(), {0, 0, 400, 200}, false);

    constexpr std::uint32_t kBlue = 0x0000ff;
    constexpr std::uint32_t kRed = 0xff0000;
    EXPECT_TRUE(
        spinUntil([&] { return pixelAt(window, 300, 100) == kRed; }, std::chrono::seconds(10)))
        << std::hex << pixelAt(window, 300, 100);
    EXPECT_TRUE(
        spinUntil([&] { return pixelAt(window, 100, 100) == kBlue; }, std::chrono::seconds(10)))
        << "the page's opaque part covers the video: " << std::hex << pixelAt(window, 100, 100);

    // A click over the hole reaches the page, not the video view.
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &originX, &originY);
    const std::string command = "xdotool mousemove " + std::to_string(originX + 300) + " " +
                                std::to_string(originY + 120) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(spinUntil(
        [&] {
            const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(webView));
            return title != nullptr && std::string(title) == "click 300 120";
        },
        std::chrono::seconds(10)));

    // Hidden: the page's hole shows what is under the view; shown again, the same picture.
    placePreviewView(*host, view.widget(), {0, 0, 400, 200}, true);
    EXPECT_TRUE(
        spinUntil([&] { return pixelAt(window, 300, 100) != kRed; }, std::chrono::seconds(10)));
    placePreviewView(*host, view.widget(), {200, 0, 200, 200}, false);
    EXPECT_TRUE(
        spinUntil([&] { return pixelAt(window, 300, 100) == kRed; }, std::chrono::seconds(10)));
    EXPECT_EQ(view.shownPlayer(), player);

    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pimo_capture_native
