// The preview's bridge functions end to end with the real player under a page's web view: a
// timeline loaded from a worker thread, its first picture reported ready, played to its end, and
// the texts of requests that cannot load.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/preview/NativeEditorPreview.hpp"
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "project-storage/tests/support/temp_dir.hpp"
// Last: Xlib's macros would clash with the names above.
#include "platform-linux/native/tests/x_test_support.hpp"

// WebKit keeps objects of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;

struct Report {
    std::uint32_t revision;
    std::uint32_t phase;
    double outputMs;
    std::string message;
};
std::vector<Report> reports;

void onReport(std::uint32_t, std::uint32_t revision, std::uint32_t, std::uint32_t phase,
              double outputMs, double, double, double, bool, const char* message) {
    reports.push_back({revision, phase, outputMs, message ? message : ""});
}

bool spinUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Calls vq_video_preview_timeline on a worker while the main loop turns; answers the text
// written, empty on success.
std::string timeline(std::uint32_t session, std::uint32_t revision, const std::string& json) {
    char error[1024] = "untouched";
    std::atomic<bool> ok = false;
    std::atomic<bool> returned = false;
    std::thread caller([&] {
        ok = vq_video_preview_timeline(session, revision, json.c_str(), error, sizeof error);
        returned = true;
    });
    EXPECT_TRUE(spinUntil([&] { return returned.load(); }));
    caller.join();
    if (ok)
        return "";
    return error;
}

TEST(VideoPreviewBridge, AMovieLoadsFromAWorkerShowsItsFirstKeptFrameAndPlaysToItsEnd) {
    testing::desktop();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    pimo_capture_project_storage::testing_support::TempDir place;
    const auto movie = place.path() / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "testsrc=size=160x120:rate=30:duration=2 -c:v libx264 -preset ultrafast "
                           "-pix_fmt yuv420p '" +
                           movie.string() + "'")
                              .c_str()),
              0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_fixed_new());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    vq_set_video_preview_handler(&onReport);

    const std::string request = "{\"source\":\"" + movie.string() +
                                "\",\"segments\":[{\"startMs\":500,\"endMs\":1000}],"
                                "\"layers\":null}";
    EXPECT_EQ(timeline(1, 1, request), "The editor preview is closed");
    EXPECT_TRUE(reports.empty());
    vq_video_preview_frame(GTK_WINDOW(window), 1, false, 0, 0, 160, 120);

    EXPECT_NE(timeline(1, 1, "{\"source\":1}"), "");  // the reader's description
    const std::string badLayers =
        "{\"source\":\"x.mp4\",\"segments\":[],\"layers\":{\"cursor\":true,\"cursorSize\":40,"
        "\"clicks\":true,\"spotlight\":false,\"keyboard\":false,\"keyboardCorner\":\"bottomLeft\","
        "\"keyboardSize\":100}}";
    EXPECT_EQ(timeline(1, 1, badLayers), "Invalid recording layer size");
    EXPECT_TRUE(reports.empty());

    ASSERT_EQ(timeline(1, 1, request), "");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().phase, 0U);  // loading
    // The first seek's picture shows, and the preview reports it paused at output zero.
    ASSERT_TRUE(spinUntil([] { return !reports.empty() && reports.back().phase == 1; }));
    EXPECT_EQ(reports.back().outputMs, 0.0);
    NativeEditorPreview& preview = NativeEditorPreview::shared();
    ASSERT_NE(preview.view(), nullptr);
    ASSERT_TRUE(spinUntil(
        [&] { return preview.view()->shownPlayer() && preview.view()->shownPlayer()->picture(); }));

    // From another thread: the call waits for the main loop to run it.
    std::atomic<bool> played = false;
    std::thread player([&] {
        vq_video_preview_transport(1, 1, true, false, 0, 0);
        played = true;
    });
    EXPECT_TRUE(spinUntil([&] { return played.load(); }));
    player.join();
    ASSERT_TRUE(spinUntil([] { return reports.back().phase == 3; }));  // ended

    vq_video_preview_close();
    EXPECT_EQ(preview.view(), nullptr);
    const std::size_t reported = reports.size();
    vq_video_preview_transport(1, 2, true, false, 0, 0);
    EXPECT_EQ(reports.size(), reported);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pimo_capture_native
