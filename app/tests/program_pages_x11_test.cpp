// The program's pages in its own WebKitGTK windows, with the application assembled in the test
// process as start-up assembles it (every command real, set-up's steps in order), on an X desktop
// of the test's own (Xvfb, openbox, a session bus, folders of its own), driven with XTest as a
// person would: the launcher, onboarding, the image editor on a screenshot's project and the
// capture overlays, also opened from the tray's menu and once a work window was closed. Copies are
// read back from the clipboard by a second X client.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/src/image_editor/capture.hpp"
#include "app/src/image_editor/feature.hpp"
#include "app/src/image_editor/records.hpp"
#include "app/src/image_editor/store.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/recording/recording.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/run.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/tray/tray.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/program_desktop.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/log.hpp"
#include "core/src/time.hpp"
#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_lib {
namespace {

namespace fs = std::filesystem;
namespace framework = pimo_framework;
namespace log = pimo_capture_core::log;
using framework::testing::pump_for;
using framework::testing::pump_until;
using framework::window::Window;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the CI machine runs several desktops at once.
constexpr auto kPatience = 60s;
constexpr int kRightMonitorX = 1920;

// The overlay window of the monitor that starts at `x`, once it shows.
Window* overlay_at(framework::application::Application& app, int x) {
    Window* found = nullptr;
    pump_until(
        [&] {
            for (auto* window : app.windows()) {
                if (!window->label().starts_with("overlay-") || !window->native_handle() ||
                    !gtk_widget_get_mapped(GTK_WIDGET(window->native_handle())))
                    continue;
                int left = 0, top = 0;
                gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->native_handle())),
                                      &left, &top);
                if (left == x)
                    found = window;
            }
            return found != nullptr;
        },
        kPatience);
    return found;
}

class ProgramPages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        program = new testing::ProgramOnDesktop("program-pages", true);
        harness = &program->harness();
        tasks = &program->tasks();
        home = &program->home();
    }

    static void TearDownTestSuite() {
        harness = nullptr;
        delete program;
    }

    static framework::application::Application& app() { return harness->application(); }

    // The work window `label` once the application has shown it, watched by the harness's probe.
    static Window* shown(std::string_view label) {
        Window* window = nullptr;
        pump_until(
            [&] {
                window = app().window(std::string(label));
                return window && window->native_handle() &&
                       gtk_widget_get_mapped(GTK_WIDGET(window->native_handle()));
            },
            kPatience);
        if (!window || !harness->watch(*window))
            return nullptr;
        return window;
    }

    static bool holds_in(Window& window, const std::string& condition) {
        auto answer = harness->run(window, "return Boolean(" + condition + ");");
        return answer.value("ok", json(false)) == json(true);
    }

    static bool wait_for(Window& window, const std::string& condition) {
        return pump_until([&] { return holds_in(window, condition); }, kPatience);
    }

    // The point of the element `selector` at (`across`, `down`) of its box, in root-window
    // pixels.
    static std::pair<int, int> point_of(Window& window, const std::string& element,
                                        double across = 0.5, double down = 0.5) {
        auto box = harness->run(window, "const r = (" + element +
                                            ").getBoundingClientRect();"
                                            "return [r.x + r.width * " +
                                            std::to_string(across) + ", r.y + r.height * " +
                                            std::to_string(down) + "];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
        return {x + static_cast<int>(box["ok"][0].get<double>()),
                y + static_cast<int>(box["ok"][1].get<double>())};
    }
    static std::pair<int, int> centre_of(Window& window, const std::string& selector) {
        return point_of(window, "document.querySelector(" + json(selector).dump() + ")");
    }

    static bool logged(const log::Capture& logs, std::string_view target, std::string_view text) {
        for (const auto& record : logs.records())
            if (record.target == target && record.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The editor once a second launch with `project`'s path opened it there and the original's
    // pixels are readable in the page.
    static Window* open_in_editor(const fs::path& project) {
        launch::second_instance(launch::actions_of(app()), {"pimo-capture", project.string()});
        Window* editor = shown("image-editor");
        if (!editor || !wait_for(*editor,
                                 "(() => {"
                                 "const c = document.querySelector('[data-original-canvas]');"
                                 "return c && c.getContext('2d').getImageData(0, 0, 1, 1)"
                                 ".data[0] === 200; })()"))
            return nullptr;
        return editor;
    }

    // R, then a drag across the picture, draws a rectangle: the project has unsaved changes.
    static bool draw_a_rectangle(Window& editor, testing::XPerson& person) {
        const std::string stage = "document.querySelector('[data-original-canvas]')";
        auto [fx, fy] =
            point_of(editor, "document.querySelector('[data-image-viewport]')", 0.02, 0.5);
        // A window just mapped may not take the click yet: the key waits for the page to have
        // the focus, and the drag for the tool the key chose.
        const bool focused = pump_until(
            [&] {
                person.click(fx, fy);
                return harness->run(editor, "return document.hasFocus();")
                           .value("ok", json(false)) == json(true);
            },
            kPatience);
        if (!focused ||
            !press_until(editor, person, {XK_r},
                         "document.querySelector('[aria-label=Tools] "
                         "[aria-label=Rectangle]')?.getAttribute('aria-pressed') === 'true'"))
            return false;
        auto [x0, y0] = point_of(editor, stage, 0.2, 0.2);
        auto [x1, y1] = point_of(editor, stage, 0.8, 0.8);
        person.drag(x0, y0, x1, y1);
        // The page takes input in its own time: what follows waits for the mark.
        return wait_for(editor, std::string(kSaveButton) + "?.disabled === false");
    }

    // Presses `keys` (after a click at `focus`, when given) until `condition` holds in `window`:
    // under load a first press can reach the window before its page takes the keyboard.
    static bool press_until(Window& window, testing::XPerson& person,
                            const std::vector<unsigned long>& keys, const std::string& condition,
                            std::optional<std::pair<int, int>> focus = std::nullopt) {
        return pump_until(
            [&] {
                if (focus)
                    person.click(focus->first, focus->second);
                person.chord(keys);
                return pump_until(
                    [&] {
                        auto answer = harness->run(window, "return Boolean(" + condition + ");");
                        return answer.value("ok", json(false)) == json(true);
                    },
                    3s);
            },
            kPatience);
    }

    static constexpr std::string_view kSaveButton =
        "document.querySelector('[aria-keyshortcuts=\"Control+S\"]')";

    // The PNG on the clipboard, read by another X client while this loop answers it; asked
    // again until there is one, as the copy is made after the capture has ended.
    static std::optional<std::string> clipboard_png() {
        std::optional<std::string> png;
        pump_until(
            [&] {
                std::atomic<bool> read{false};
                std::thread reader([&] {
                    std::string command =
                        std::string(PIMO_CLIPBOARD_CLIENT) + " read CLIPBOARD image/png";
                    if (FILE* pipe = popen(command.c_str(), "r")) {
                        std::string out;
                        char chunk[4096];
                        while (auto n = fread(chunk, 1, sizeof chunk, pipe))
                            out.append(chunk, n);
                        if (pclose(pipe) == 0 && !out.empty())
                            png = std::move(out);
                    }
                    read = true;
                });
                pump_until([&] { return read.load(); }, kPatience);
                reader.join();
                return png.has_value();
            },
            kPatience);
        return png;
    }

    // The saved capture chord (Super+Shift+1) opens a capture over both monitors: the right one's
    // overlay once its page shows the frame.
    static Window* capture_by_hotkey(testing::XPerson& person) {
        auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
        person.chord({XK_Super_L, XK_Shift_L, XK_1});
        if (!pump_until([&] { return capture.active_session().has_value(); }, kPatience))
            return nullptr;
        EXPECT_EQ(capture.active_session()->frames.size(), 2u);
        if (!overlay_at(app(), 0))
            return nullptr;
        Window* right = overlay_at(app(), kRightMonitorX);
        if (!right ||
            !wait_for(*right, "document.querySelector('[data-screenshot-view]') !== null"))
            return nullptr;
        return right;
    }

    // Both monitors' overlays of a capture opened by the chord: left, then right.
    static std::pair<Window*, Window*> overlays_by_hotkey(testing::XPerson& person) {
        Window* right = capture_by_hotkey(person);
        return {right ? overlay_at(app(), 0) : nullptr, right};
    }

    // Escape until the open capture has ended.
    static bool escape_capture(testing::XPerson& person) {
        auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
        return pump_until(
            [&] {
                person.chord({XK_Escape});
                return pump_until([&] { return !capture.active_session().has_value(); }, 2s);
            },
            kPatience);
    }

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline fs::path* home = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline testing::PageHarness* harness = nullptr;
};

TEST_F(ProgramPages, TheLauncherLoadsOpensACaptureFromRegionAndKeepsItsFixedSize) {
    log::Capture logs;
    shell::work_windows::present(app(), "main", true);
    Window* launcher = shown("main");
    ASSERT_NE(launcher, nullptr);
    // Its first commands answered: the cards are live, the region's key named as the desktop
    // names it.
    ASSERT_TRUE(
        wait_for(*launcher,
                 "document.querySelector('[aria-label=\"Capture Region\"]')?.disabled === false"));
    EXPECT_EQ(harness->run(*launcher,
                           "return document.querySelector('[aria-label=\"Capture "
                           "Region\"] kbd')?.textContent;"),
              (json{{"ok", "Shift+Super+1"}}));

    // openbox draws its title bar above the page, which keeps its own 40 px header.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(launcher->native_handle())),
                                 &frame);
    EXPECT_GT(frame.height, 440);
    EXPECT_EQ(harness->run(*launcher, "return document.querySelector('header').offsetHeight;"),
              (json{{"ok", 40}}));

    // A double click on the header, a drag region the window manager takes, leaves the fixed
    // window as it was.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    auto [hx, hy] = centre_of(*launcher, "header h1");
    person.click(hx, hy, 2);
    pump_for(1s);
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(launcher->native_handle()));
    EXPECT_EQ(gdk_window_get_width(toplevel), 420);
    EXPECT_EQ(gdk_window_get_height(toplevel), 440);
    EXPECT_FALSE(gtk_window_is_maximized(launcher->native_handle()));

    // Region opens the capture; the launcher says so; Escape in the overlay ends it.
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    auto [x, y] = centre_of(*launcher, "[aria-label=\"Capture Region\"]");
    person.click(x, y);
    ASSERT_TRUE(pump_until([&] { return capture.active_session().has_value(); }, kPatience));
    EXPECT_TRUE(wait_for(*launcher,
                         "document.querySelector('footer')?.textContent === 'Capture is open. "
                         "Finish your selection or press Esc to cancel.'"));
    ASSERT_TRUE(pump_until(
        [&] {
            person.chord({XK_Escape});
            return pump_until([&] { return !capture.active_session().has_value(); }, 2s);
        },
        kPatience));

    EXPECT_EQ(harness->problems(*launcher),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    // The core answers the title bar (null on X11) rather than refusing it.
    EXPECT_FALSE(logged(logs, "webview:main", "Couldn't read the window's title bar"));
}

TEST_F(ProgramPages, OnboardingLoadsUnderItsGrantAndItsButtonReachesTheCommand) {
    log::Capture logs;
    shell::work_windows::present(app(), "onboarding", true);
    Window* onboarding = shown("onboarding");
    ASSERT_NE(onboarding, nullptr);
    ASSERT_TRUE(wait_for(*onboarding, "document.querySelector('main button') !== null"));
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    auto [x, y] = centre_of(*onboarding, "main button");
    person.click(x, y);
    // X11 has no permission pane: the real command answers that, and the page logs it.
    EXPECT_TRUE(pump_until(
        [&] { return logged(logs, "webview:onboarding", "openScreenCaptureSettings failed"); },
        kPatience));
    EXPECT_EQ(harness->problems(*onboarding),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
}

// The left half of the picture is red, the right half blue.
constexpr std::uint32_t kWidth = 96;
constexpr std::uint32_t kHeight = 64;

std::vector<std::uint8_t> halves() {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            rgba.insert(rgba.end(), x < kWidth / 2
                                        ? std::initializer_list<std::uint8_t>{200, 30, 30, 255}
                                        : std::initializer_list<std::uint8_t>{30, 90, 200, 255});
    return rgba;
}

// The kinds of the marks the project's stored edit holds.
std::vector<std::string> stored_marks(const framework::application::Application& app,
                                      const fs::path& project) {
    auto* store = image_editor::store_of(app);
    if (!store)
        return {"no store"};
    auto document = store->load_document(0, project);
    if (!document)
        return {"unreadable"};
    std::vector<std::string> kinds;
    const auto edit = json::parse(document->edit);
    for (const auto& mark : edit.at("annotations"))
        kinds.push_back(mark.value("kind", ""));
    return kinds;
}

// A decoded PNG, read pixel by pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    static std::optional<Picture> decode(const std::string& png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                            png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
        std::optional<Picture> picture;
        GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
            picture.emplace();
            picture->width = gdk_pixbuf_get_width(pixbuf);
            picture->height = gdk_pixbuf_get_height(pixbuf);
            const int channels = gdk_pixbuf_get_n_channels(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
            for (int y = 0; y < picture->height; ++y)
                for (int x = 0; x < picture->width; ++x)
                    for (int c = 0; c < 4; ++c)
                        picture->rgba.push_back(c < channels ? bytes[y * stride + x * channels + c]
                                                             : 255);
        }
        g_object_unref(loader);
        return picture;
    }

    std::array<int, 4> at(int x, int y) const {
        const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Within `tolerance` of `rgb` in every channel, and opaque.
    bool near(int x, int y, std::uint32_t rgb, int tolerance = 6) const {
        auto pixel = at(x, y);
        const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                             static_cast<int>(rgb & 0xff)};
        for (int c = 0; c < 3; ++c)
            if (std::abs(pixel[c] - want[c]) > tolerance)
                return false;
        return pixel[3] == 255;
    }
};

// A screenshot's project, as a copy from the overlay keeps it.
std::expected<fs::path, std::string> screenshot_project(framework::application::Application& app) {
    auto source = pimo_capture_core::image::RgbaImage::create(kWidth, kHeight, halves());
    if (!source)
        return std::unexpected("no picture");
    auto png = source->encode_png();
    if (!png)
        return std::unexpected("no PNG");
    const pimo_capture_core::image_edit::ImageCaptureMetadata metadata{
        .source_area = {0, 0, kWidth, kHeight},
        .logical_width = kWidth,
        .logical_height = kHeight,
        .edit = {std::string(pimo_capture_core::image_edit::kEmptyEdit)}};
    const pimo_capture_core::capture_info::CaptureInfo info{
        .app = "Tester",
        .captured_at =
            pimo_capture_core::time::local(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now()))};
    auto recent = shell::managed::of(app).find<recent::Services>();
    auto project =
        image_editor::capture::remember(app, recent.get(), *png, *source, info, *source, metadata);
    if (!project)
        return std::unexpected(project.error());
    return *project;
}

TEST_F(ProgramPages, TheImageEditorOpensAScreenshotProjectAndAsksBeforeLosingAMark) {
    auto project = screenshot_project(app());
    ASSERT_TRUE(project) << project.error();

    // A second launch with its path opens it in the editor.
    launch::second_instance(launch::actions_of(app()), {"pimo-capture", project->string()});
    Window* editor = shown("image-editor");
    ASSERT_NE(editor, nullptr);
    // The original, loaded anonymous from the private scheme, leaves the canvas readable.
    const std::string corners =
        "const c = document.querySelector('[data-original-canvas]');"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const at = (x, y) => [...d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)];"
        "return [c.width, c.height, at(0, 0), at(c.width - 1, c.height - 1)];";
    ASSERT_TRUE(pump_until(
        [&] {
            return harness->run(*editor, corners).value("ok", json())[2] == json{200, 30, 30, 255};
        },
        kPatience))
        << harness->run(*editor, corners);
    EXPECT_EQ(harness->run(*editor, corners),
              (json{{"ok", {kWidth, kHeight, {200, 30, 30, 255}, {30, 90, 200, 255}}}}));

    // R, then a drag across the picture, draws a rectangle: the project has unsaved changes.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    ASSERT_TRUE(draw_a_rectangle(*editor, person));

    // The window's close button: the question, and Don't Save closes it with the stored project
    // as it was.
    const std::string dont_save =
        "[...document.querySelectorAll('[role=alertdialog] button, [role=dialog] button')]"
        ".find((b) => b.textContent === 'Don\u2019t Save')";
    ASSERT_TRUE(pump_until(
        [&] {
            gtk_window_close(editor->native_handle());
            return pump_until(
                [&] {
                    auto found = harness->run(*editor, "return Boolean(" + dont_save + ");");
                    return found.value("ok", json(false)) == json(true);
                },
                3s);
        },
        kPatience));
    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    auto [dx, dy] = point_of(*editor, dont_save);
    person.click(dx, dy);
    EXPECT_TRUE(pump_until([] { return app().window("image-editor") == nullptr; }, kPatience));
    EXPECT_EQ(stored_marks(app(), *project), std::vector<std::string>{});
}

TEST_F(ProgramPages, CtrlSSavesTheMarkWhichReopensIntactAndCtrlCCopiesTheOutput) {
    auto project = screenshot_project(app());
    ASSERT_TRUE(project) << project.error();
    Window* editor = open_in_editor(*project);
    ASSERT_NE(editor, nullptr);
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    ASSERT_TRUE(draw_a_rectangle(*editor, person));

    ASSERT_TRUE(press_until(*editor, person, {XK_Control_L, XK_s},
                            std::string(kSaveButton) + "?.disabled === true"));
    EXPECT_TRUE(pump_until(
        [&] { return stored_marks(app(), *project) == std::vector<std::string>{"rect"}; },
        kPatience))
        << ::testing::PrintToString(stored_marks(app(), *project));
    ASSERT_TRUE(wait_for(*editor, std::string(kSaveButton) + "?.disabled === true"));

    // Without a background the output is the image's size: the original with the mark over it.
    const std::string copied_note = "document.body.textContent.includes('Copied image')";
    ASSERT_TRUE(press_until(*editor, person, {XK_Control_L, XK_c}, copied_note));
    auto png = clipboard_png();
    ASSERT_TRUE(png);
    auto copied = Picture::decode(*png);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, static_cast<int>(kWidth));
    EXPECT_EQ(copied->height, static_cast<int>(kHeight));
    EXPECT_TRUE(copied->near(1, 1, 0xc81e1e));
    EXPECT_TRUE(copied->near(kWidth - 2, kHeight - 2, 0x1e5ac8));
    bool marked = false;
    for (int x = 8; x < 32; ++x)
        marked = marked || !copied->near(x, kHeight / 2, 0xc81e1e);
    EXPECT_TRUE(marked) << "no mark's edge across the red half";

    // Saved, the window closes unasked; reopened, the same output comes back.
    gtk_window_close(editor->native_handle());
    ASSERT_TRUE(pump_until([] { return app().window("image-editor") == nullptr; }, kPatience));
    editor = open_in_editor(*project);
    ASSERT_NE(editor, nullptr);
    auto edge = point_of(*editor, "document.querySelector('[data-image-viewport]')", 0.02, 0.5);
    ASSERT_TRUE(press_until(*editor, person, {XK_Control_L, XK_c}, copied_note, edge));
    auto again = clipboard_png();
    ASSERT_TRUE(again);
    auto reopened = Picture::decode(*again);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->rgba, copied->rgba);
    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
}

TEST_F(ProgramPages, AQuitWithUnsavedChangesAsksAndSaveStoresThemBeforeTheProgramExits) {
    auto project = screenshot_project(app());
    ASSERT_TRUE(project) << project.error();
    Window* editor = open_in_editor(*project);
    ASSERT_NE(editor, nullptr);
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    ASSERT_TRUE(draw_a_rectangle(*editor, person));

    // The tray's Quit.
    shell::shutdown::request_quit(app(), shell::shutdown::QuitReason::Quit);
    const std::string save =
        "[...document.querySelectorAll('[role=alertdialog] button, [role=dialog] button')]"
        ".find((b) => b.textContent === 'Save')";
    ASSERT_TRUE(wait_for(*editor, save));
    EXPECT_FALSE(app().exit_code());
    auto [sx, sy] = point_of(*editor, save);
    person.click(sx, sy);
    EXPECT_TRUE(pump_until([] { return app().exit_code() == 0; }, kPatience));
    EXPECT_EQ(stored_marks(app(), *project), std::vector<std::string>{"rect"});
}

TEST_F(ProgramPages, OutputsTakeOnlyTheSessionsSizesAndSavesAreCancelledOnceQuittingIsFinal) {
    auto project = screenshot_project(app());
    ASSERT_TRUE(project) << project.error();
    Window* editor = open_in_editor(*project);
    ASSERT_NE(editor, nullptr);
    auto* store = image_editor::store_of(app());
    ASSERT_NE(store, nullptr);
    const auto shown_state = store->state();
    const auto* ready = std::get_if<image_editor::phase::Ready>(&shown_state.phase);
    ASSERT_NE(ready, nullptr);
    const std::uint32_t session = ready->session.id;

    // The 96 × 64 image at one pixel a point: only an even margin of at most 512 points (and
    // two pixels of rounding) fits.
    struct Row {
        std::uint32_t width, height;
        bool accepted;
    };
    const Row rows[] = {
        {96, 64, true},    // background off
        {192, 160, true},  // padding 48
        {193, 161, true},  // margins 48 and 49: the half pixel rounds either way
        {608, 576, true},  // margins of 512 points in all
        {611, 579, false}, {95, 64, false}, {96, 63, false}, {192, 170, false},
    };
    int number = 0;
    for (const auto& row : rows) {
        const auto destination = *home / ("output-" + std::to_string(++number) + ".png");
        ASSERT_TRUE(store->set_export_destination(session, destination));
        const std::vector<std::uint8_t> rgba(std::size_t{row.width} * row.height * 4, 0x80);
        auto written = image_editor::output::render_output(
            app(), nullptr, session, image_editor::output::OutputAction::Export, row.width,
            row.height, rgba);
        EXPECT_EQ(written.has_value(), row.accepted) << row.width << "x" << row.height;
        EXPECT_EQ(fs::exists(destination), row.accepted) << row.width << "x" << row.height;
        if (!written) {
            EXPECT_EQ(written.error(),
                      pimo_capture_core::Error::invalid_request("Invalid image output size"));
            (void)store->take_export_destination(session);
        }
    }
    // Bytes that are not width × height × 4, and a session the store never had.
    ASSERT_TRUE(store->set_export_destination(session, *home / "short.png"));
    EXPECT_FALSE(image_editor::output::render_output(
        app(), nullptr, session, image_editor::output::OutputAction::Export, 96, 64,
        std::vector<std::uint8_t>(96 * 64 * 4 - 1)));
    EXPECT_FALSE(fs::exists(*home / "short.png"));
    EXPECT_FALSE(image_editor::output::render_output(app(), nullptr, session + 100,
                                                     image_editor::output::OutputAction::Copy, 96,
                                                     64, std::vector<std::uint8_t>(96 * 64 * 4)));

    // An output still running holds the final step: quitting stays final while the page saves.
    auto running = shell::shutdown::begin_output(app());
    ASSERT_TRUE(running);
    shell::shutdown::request_quit(app(), shell::shutdown::QuitReason::Quit);
    ASSERT_TRUE(pump_until(
        [] { return shell::shutdown::gate(app()).stage() == shell::shutdown::Stage::Finalizing; },
        kPatience));
    const std::string save =
        "try { await pimoFramework.invoke('save_image_project', {session: " +
        std::to_string(session) +
        ", revision: 50, project: '{\"version\":1,\"annotations\":[]}'}); return 'saved'; }"
        "catch (error) { return error; }";
    EXPECT_EQ(harness->run(*editor, save),
              (json{{"ok", {{"kind", "internal"}, {"message", "cancelled"}}}}));
    EXPECT_EQ(image_editor::output::render_output(app(), nullptr, session,
                                                  image_editor::output::OutputAction::Copy, 96, 64,
                                                  std::vector<std::uint8_t>(96 * 64 * 4)),
              std::unexpected(pimo_capture_core::Error::cancelled()));
    running.value() = shell::shutdown::OutputGuard(nullptr);
    EXPECT_TRUE(pump_until([] { return app().exit_code() == 0; }, kPatience));
}

TEST_F(ProgramPages, TheCaptureHotkeyShowsAnOverlayPerMonitorWhereAMarkedSelectionIsCopied) {
    constexpr std::uint32_t kColour = 0x3366cc;
    pimo_capture_platform_linux::testing::WindowClient colours(
        {pimo_capture_platform_linux::testing::TestWindow(kRightMonitorX, 0, 1280, 1024, kColour,
                                                          "Colours")});
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const std::string actions = "document.querySelector('[role=toolbar][aria-label=Actions]')";
    Window* right = capture_by_hotkey(person);
    ASSERT_NE(right, nullptr);

    // A drag on the second monitor selects; R and a drag inside draw a rectangle.
    person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
    ASSERT_TRUE(wait_for(*right, actions + " !== null"));
    person.chord({XK_r});
    ASSERT_TRUE(wait_for(
        *right, "document.querySelector('[aria-label=Rectangle][aria-pressed=true]') !== null"));
    person.drag(kRightMonitorX + 280, 260, kRightMonitorX + 440, 380);
    // The page takes input in its own time: the next key waits for the mark.
    ASSERT_TRUE(
        wait_for(*right, "document.querySelector('[aria-label=Undo]')?.disabled === false"));

    // Once the frame is in the page (Copy waits for it), Ctrl+C copies the selection and ends
    // the capture: the window's colour, the mark's edge over it.
    ASSERT_TRUE(wait_for(
        *right, actions + "?.querySelector('[aria-keyshortcuts=Enter]')" + "?.disabled === false"));
    ASSERT_TRUE(pump_until(
        [&] {
            person.chord({XK_Control_L, XK_c});
            return pump_until([&] { return !capture.active_session().has_value(); }, 3s);
        },
        kPatience))
        << harness->run(*right, "return document.body.innerText;") << harness->problems(*right);
    auto png = clipboard_png();
    ASSERT_TRUE(png);
    auto copied = Picture::decode(*png);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, 320);
    EXPECT_EQ(copied->height, 240);
    if (copied->width == 320 && copied->height == 240) {
        for (auto [x, y] : {std::pair{2, 2}, {317, 237}, {160, 120}, {40, 200}})
            EXPECT_TRUE(copied->near(x, y, kColour)) << x << "," << y;
        bool marked = false;
        for (int x = 70; x < 90; ++x)
            marked = marked || !copied->near(x, 120, kColour, 24);
        EXPECT_TRUE(marked) << "no mark's edge at the rectangle's left side";
    }

    // In a second capture, Space on the first monitor selects all of it and clears the second's
    // selection; Escape ends the capture.
    right = capture_by_hotkey(person);
    ASSERT_NE(right, nullptr);
    Window* left = overlay_at(app(), 0);
    ASSERT_NE(left, nullptr);
    person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
    ASSERT_TRUE(wait_for(*right, actions + " !== null"));
    // The pointer over the first monitor asks the keyboard for its overlay.
    int step = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            person.move(400 + (step++ % 40) * 5, 400);
            auto focused = harness->run(*left, "return document.hasFocus();");
            return focused.value("ok", json(false)) == json(true);
        },
        kPatience));
    ASSERT_TRUE(press_until(*left, person, {XK_space}, actions + " !== null"));
    EXPECT_TRUE(wait_for(*right, actions + " === null"));
    EXPECT_TRUE(escape_capture(person));
}

// The entry `label` of the tray's live menu.
GtkWidget* tray_entry(framework::application::Application& app, std::string_view label) {
    auto shown = tray::refresh_of(app)->tray();
    GtkMenu* menu = shown ? tray::live_menu(*shown) : nullptr;
    if (!menu)
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* each = children; each; each = each->next) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(each->data));
        if (text && label == text)
            found = GTK_WIDGET(each->data);
    }
    g_list_free(children);
    return found;
}

// An icon in the tray as the tray host shows one: a window of ours that the window manager leaves
// alone, so a click on it takes no focus; a press opens `menu` as the indicator does.
class TrayIcon {
  public:
    TrayIcon(GtkMenu* menu, int x, int y) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_default_size(GTK_WINDOW(window_), 32, 32);
        gtk_widget_realize(window_);
        gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
        gtk_window_move(GTK_WINDOW(window_), x, y);
        gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window_, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer menu) {
                             gtk_menu_popup_at_pointer(GTK_MENU(menu),
                                                       reinterpret_cast<GdkEvent*>(event));
                             return TRUE;
                         }),
                         menu);
        gtk_widget_show(window_);
        // On screen before it is clicked: a click that comes first lands on the desktop, and the
        // window manager then takes the keyboard from the launcher.
        gdk_display_sync(gtk_widget_get_display(window_));
    }
    ~TrayIcon() { gtk_widget_destroy(window_); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

  private:
    GtkWidget* window_;
};

// The centre of a mapped widget in root-window pixels.
std::pair<int, int> root_centre(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, left = 0, top_y = 0;
    gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
    return {left + x, top_y + y};
}

TEST_F(ProgramPages, ATrayCaptureOverTheFocusedLauncherShowsItsOverlayAndAFocusLossSaysWhy) {
    pimo_capture_platform_linux::testing::WindowClient other(
        {pimo_capture_platform_linux::testing::TestWindow(200, 600, 400, 300, 0x808080, "Other")});
    log::Capture logs;
    shell::work_windows::present(app(), "main", true);
    Window* launcher = shown("main");
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(wait_for(*launcher, "document.querySelector('header h1') !== null"));
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    // A click into the launcher gives it the keyboard, as the user's own click does.
    ASSERT_TRUE(pump_until(
        [&] {
            auto [hx, hy] = centre_of(*launcher, "header h1");
            person.click(hx, hy);
            return pump_until([&] { return gtk_window_is_active(launcher->native_handle()); }, 3s);
        },
        kPatience));

    // A click on the tray icon opens the menu, which takes the keyboard; Region is clicked in it.
    auto shown = tray::refresh_of(app())->tray();
    ASSERT_NE(shown, nullptr);
    GtkMenu* menu = tray::live_menu(*shown);
    ASSERT_NE(menu, nullptr);
    TrayIcon icon(menu, kRightMonitorX - 40, 0);
    ASSERT_TRUE(pump_until(
        [&] {
            person.click(kRightMonitorX - 24, 16);
            return pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }, 3s);
        },
        kPatience));
    GtkWidget* region = tray_entry(app(), "Region");
    ASSERT_NE(region, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(region); }, kPatience));
    ASSERT_TRUE(pump_until(
        [&] {
            auto [rx, ry] = root_centre(region);
            person.move(rx, ry + 1);
            person.move(rx, ry);
            return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == region;
        },
        kPatience));
    person.button(true);
    person.button(false);

    // The capture opens and shows its overlays, and goes on once the menu has given the keyboard
    // back.
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    ASSERT_TRUE(pump_until([&] { return capture.active_session().has_value(); }, kPatience));
    const auto session = capture.active_session()->id;
    Window* right = overlay_at(app(), kRightMonitorX);
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(wait_for(*right, "document.querySelector('[data-screenshot-view]') !== null"));
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(menu)));
    ASSERT_TRUE(capture.active_session().has_value());
    EXPECT_EQ(capture.active_session()->id, session);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(right->native_handle())));

    // Another application taken to the front ends the capture, and the log says why.
    const std::string activate =
        "timeout 30 xdotool windowactivate " + std::to_string(other.ids().front());
    ASSERT_TRUE(pump_until(
        [&] {
            (void)std::system(activate.c_str());
            return pump_until([&] { return !capture.active_session().has_value(); }, 3s);
        },
        kPatience));
    EXPECT_TRUE(
        logged(logs, "pimo_capture_lib::capture",
               fmt::format("session {}: cancelled: the capture lost the keyboard", session)));
}

// Our mapped toplevel that `is` picks, else null.
template <typename Pick>
GtkWindow* own_toplevel(Pick is) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each && !found; each = each->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(each->data)) && is(GTK_WINDOW(each->data)))
            found = GTK_WINDOW(each->data);
    g_list_free(windows);
    return found;
}

// The toast panel while it is on screen.
GtkWindow* shown_toast() {
    return own_toplevel([](GtkWindow* window) {
        return atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(window))) ==
               ATK_ROLE_NOTIFICATION;
    });
}

// The PNG save sheet while it is open.
GtkWindow* save_sheet() {
    return own_toplevel([](GtkWindow* window) {
        const char* title = gtk_window_get_title(window);
        return title && std::string_view(title) == "Export PNG Image";
    });
}

unsigned long xid(GtkWindow* window) {
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

// Where `window` stands among the root's children, from the bottom; -1 when it is not there.
int stacking_index(unsigned long window) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window)
                index = static_cast<int>(i);
        XFree(children);
    }
    return index;
}

// A folder no one may write to while it lives; none when this machine cannot make one (root
// without the immutable attribute).
class UnwritableFolder {
  public:
    explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::others_read);
        immutable_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
        std::FILE* probe = std::fopen((folder_ / "probe").c_str(), "w");
        writable_ = probe != nullptr;
        if (probe)
            std::fclose(probe);
    }
    ~UnwritableFolder() {
        if (immutable_)
            (void)std::system(("chattr -i '" + folder_.string() + "'").c_str());
        fs::permissions(folder_, fs::perms::owner_all);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool unwritable() const { return !writable_; }

  private:
    fs::path folder_;
    bool immutable_ = false;
    bool writable_ = true;
};

TEST_F(ProgramPages, AFailedSaveFromASheetOnTheCapturesMonitorSaysWhereAndWhyAboveTheOverlays) {
    UnwritableFolder images(*home / "Pictures" / "Pimo Capture" / "Images");
    if (!images.unwritable())
        GTEST_SKIP() << "no folder can be made unwritable here";
    log::Capture logs;
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    auto [left, right] = overlays_by_hotkey(person);
    ASSERT_TRUE(left && right);
    const std::string actions = "document.querySelector('[role=toolbar][aria-label=Actions]')";
    person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
    ASSERT_TRUE(wait_for(*right, actions + " !== null"));

    // Ctrl+S opens the sheet in the Images folder, wholly on the capture's monitor (the overlay's
    // area) at the size it takes; Return saves there, which fails.
    ASSERT_TRUE(pump_until(
        [&] {
            person.chord({XK_Control_L, XK_s});
            return pump_until([] { return save_sheet() != nullptr; }, 3s);
        },
        kPatience));
    GdkRectangle monitor{}, sheet{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(right->native_handle())),
                                 &monitor);
    EXPECT_TRUE(pump_until(
        [&] {
            if (GtkWindow* open = save_sheet())
                gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(open)), &sheet);
            return sheet.x >= monitor.x && sheet.y >= monitor.y &&
                   sheet.x + sheet.width <= monitor.x + monitor.width &&
                   sheet.y + sheet.height <= monitor.y + monitor.height;
        },
        kPatience))
        << sheet.x << "," << sheet.y << " " << sheet.width << "x" << sheet.height;
    ASSERT_TRUE(pump_until(
        [&] {
            person.chord({XK_Return});
            return pump_until([] { return save_sheet() == nullptr; }, 3s);
        },
        kPatience));

    // While the toast is on screen it stays above both overlays, also when the pointer moves to
    // the other monitor and that overlay takes the keyboard.
    ASSERT_TRUE(pump_until([] { return shown_toast() != nullptr; }, kPatience));
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(shown_toast()))),
                 "Couldn't save the PNG");
    int seen = 0;
    int covered = 0;
    int step = 0;
    pump_until(
        [&] {
            GtkWindow* toast = shown_toast();
            if (!toast)
                return true;
            const int above = stacking_index(xid(toast));
            for (Window* overlay : {left, right})
                covered += above < stacking_index(xid(overlay->native_handle()));
            ++seen;
            person.move(400 + (step++ % 40) * 5, 400);
            return false;
        },
        kPatience);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(covered, 0) << "an overlay covered the toast";

    // The text names the file's folder and the reason in plain words; the capture stays open.
    const std::string folder = "~/Pictures/Pimo Capture/Images: ";
    bool said = false;
    for (const auto& record : logs.records())
        if (record.target.starts_with("webview:overlay-") &&
            record.message.find("Couldn't save “") != std::string::npos &&
            record.message.find(folder) != std::string::npos) {
            said = true;
            EXPECT_EQ(record.message.find("platform error"), std::string::npos) << record.message;
            EXPECT_EQ(record.message.find("HTTP"), std::string::npos) << record.message;
        }
    EXPECT_TRUE(said);
    EXPECT_TRUE(capture.active_session().has_value());
    EXPECT_TRUE(escape_capture(person));
}

TEST_F(ProgramPages, TheLoupeShowsOnlyOnTheMonitorUnderThePointer) {
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    auto [left, right] = overlays_by_hotkey(person);
    ASSERT_TRUE(left && right);
    const std::string loupe = "document.querySelector('[data-loupe]') !== null";
    const std::string no_loupe = "document.querySelector('[data-loupe]') === null";
    // The pointer on each monitor in turn: the page it left keeps no lens of where it was.
    int step = 0;
    for (auto [x, here, there] :
         {std::tuple{400, left, right}, {kRightMonitorX + 400, right, left}, {400, left, right}}) {
        EXPECT_TRUE(pump_until(
            [&] {
                person.move(x + (step++ % 20) * 5, 400);
                return holds_in(*here, loupe) && holds_in(*there, no_loupe);
            },
            kPatience))
            << here->label() << " at " << x;
    }
    EXPECT_TRUE(escape_capture(person));
}

// The select list or menu of ours that is open (not a tooltip).
GtkWindow* open_popup() {
    return own_toplevel([](GtkWindow* window) {
        return gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
               std::string_view(G_OBJECT_TYPE_NAME(window)) != "GtkTooltipWindow";
    });
}

TEST_F(ProgramPages, ASelectListOfTheRightMonitorsOverlayOpensUnderItsControl) {
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    person.move(kRightMonitorX + 400, 400);
    ASSERT_TRUE(
        launcher::launch(app(), launcher::CaptureTool::Recorder, launcher::CaptureSource::Region));
    Window* right = overlay_at(app(), kRightMonitorX);
    ASSERT_NE(right, nullptr);
    const std::string chip = "document.querySelector('[aria-label=\"Recording inputs\"]')";
    const std::string microphone = "document.querySelector('[aria-label=\"Microphone input\"]')";
    ASSERT_TRUE(wait_for(*right, chip + "?.disabled === false"));
    ASSERT_TRUE(pump_until(
        [&] {
            auto [x, y] = point_of(*right, chip);
            person.click(x, y);
            return pump_until([&] { return holds_in(*right, microphone + " !== null"); }, 3s);
        },
        kPatience));
    ASSERT_TRUE(wait_for(*right, microphone + "?.disabled === false"));

    // Its list opens right below the select, on the monitor the select is on.
    auto [sx, sy] = point_of(*right, microphone, 0.5, 1.0);
    ASSERT_TRUE(pump_until(
        [&] {
            auto [x, y] = point_of(*right, microphone);
            person.click(x, y);
            return pump_until([] { return open_popup() != nullptr; }, 3s);
        },
        kPatience));
    GdkRectangle list{};
    EXPECT_TRUE(pump_until(
        [&] {
            if (GtkWindow* popup = open_popup())
                gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(popup)), &list);
            return list.x <= sx && sx < list.x + list.width && std::abs(list.y - sy) < 40;
        },
        kPatience))
        << "the list at " << list.x << "," << list.y << " for a select at " << sx << "," << sy;
    GtkWindow* popup = open_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_GT(stacking_index(xid(popup)), stacking_index(xid(right->native_handle())));

    EXPECT_TRUE(escape_capture(person));
}

const std::string kActions = "document.querySelector('[role=toolbar][aria-label=Actions]')";

// The root window's pixels as another X client reads them: what a person sees.
class ScreenReader {
  public:
    ScreenReader() : display_(XOpenDisplay(nullptr)) {}
    ~ScreenReader() {
        if (display_)
            XCloseDisplay(display_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool ready() const { return display_ != nullptr; }

    // The row of `width` pixels from (`x`, `y`), each 0xRRGGBB.
    std::vector<std::uint32_t> row(int x, int y, int width) {
        std::vector<std::uint32_t> pixels;
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), x, y, width, 1, AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        for (int i = 0; i < width; ++i)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, 0)) & 0xffffff);
        XDestroyImage(image);
        return pixels;
    }

  private:
    Display* display_;
};

bool near_colour(std::uint32_t pixel, std::uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                     static_cast<int>((want >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

TEST_F(ProgramPages, ANewCaptureNeverShowsThePreviousOnesSelectionOrMarks) {
    constexpr std::uint32_t kColour = 0x3366cc;
    // The colour under the overlay's dim, rgb(0 0 0 / 0.42).
    constexpr std::uint32_t kDimmed = 0x1e3b76;
    pimo_capture_platform_linux::testing::WindowClient colours(
        {pimo_capture_platform_linux::testing::TestWindow(kRightMonitorX, 0, 1280, 1024, kColour,
                                                          "Colours")});
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    testing::XPerson person;
    ScreenReader screen;
    ASSERT_TRUE(person.ready() && screen.ready());
    auto session_open = [&] {
        return pump_until([&] { return capture.active_session().has_value(); }, kPatience);
    };
    auto end_with_escape = [&] {
        return pump_until(
            [&] {
                person.chord({XK_Escape});
                return pump_until([&] { return !capture.active_session().has_value(); }, 2s);
            },
            kPatience);
    };

    // The first capture: a selection with a rectangle in it, left with Escape.
    person.chord({XK_Super_L, XK_Shift_L, XK_1});
    ASSERT_TRUE(session_open());
    Window* right = overlay_at(app(), kRightMonitorX);
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(wait_for(*right, "document.querySelector('[data-screenshot-view]') !== null"));
    person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
    ASSERT_TRUE(wait_for(*right, "document.querySelector('[role=toolbar]') !== null"));
    person.chord({XK_r});
    ASSERT_TRUE(wait_for(
        *right, "document.querySelector('[aria-label=Rectangle][aria-pressed=true]') !== null"));
    person.drag(kRightMonitorX + 280, 260, kRightMonitorX + 440, 380);
    ASSERT_TRUE(
        wait_for(*right, "document.querySelector('[aria-label=Undo]')?.disabled === false"));
    // Across the mark's left side: not the window's colour while the mark is on the screen.
    constexpr int kAcrossX = kRightMonitorX + 270, kAcrossY = 320, kAcross = 20;
    ASSERT_TRUE(pump_until(
        [&] {
            auto row = screen.row(kAcrossX, kAcrossY, kAcross);
            return std::ranges::any_of(row, [&](auto p) { return !near_colour(p, kColour, 24); });
        },
        kPatience));
    ASSERT_TRUE(end_with_escape());

    // From the second capture's request until its page painted, across the mark's place the
    // screen shows the window, then its frozen picture dimmed: never the old mark, the old
    // undimmed selection or a blank.
    std::vector<std::uint32_t> foreign;
    auto look = [&] {
        for (auto pixel : screen.row(kAcrossX, kAcrossY, kAcross))
            if (!near_colour(pixel, kColour, 10) && !near_colour(pixel, kDimmed, 10) &&
                foreign.size() < 8)
                foreign.push_back(pixel);
    };
    // The second capture from the launcher's Region card, clicked until a session opens (the last
    // one may still be closing).
    shell::work_windows::present(app(), "main", true);
    Window* launcher = shown("main");
    ASSERT_NE(launcher, nullptr);
    const std::string region = "document.querySelector('[aria-label=\"Capture Region\"]')";
    ASSERT_TRUE(wait_for(*launcher, region + "?.disabled === false"));
    auto [rx, ry] = centre_of(*launcher, "[aria-label=\"Capture Region\"]");
    ASSERT_TRUE(pump_until(
        [&] {
            person.click(rx, ry);
            return pump_until(
                [&] {
                    look();
                    return capture.active_session().has_value();
                },
                5s);
        },
        kPatience));
    // Once the shell shows the page (by its web view's opacity), the page's own dim over the
    // frozen picture: the new session painted.
    bool shown = false;
    EXPECT_TRUE(pump_until(
        [&] {
            look();
            if (!shown) {
                shown = gtk_widget_get_opacity(GTK_WIDGET(right->web_view())) > 0;
                return false;
            }
            auto row = screen.row(kAcrossX, kAcrossY, kAcross);
            return !row.empty() &&
                   std::ranges::all_of(row, [&](auto p) { return near_colour(p, kDimmed, 10); });
        },
        kPatience));
    EXPECT_TRUE(foreign.empty()) << fmt::format("{::06x}", foreign);
    EXPECT_TRUE(end_with_escape());
}

// The shown save sheet ("Export PNG Image"), or none.
GtkFileChooser* export_sheet() {
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* title = gtk_window_get_title(window);
        if (title && std::string_view(title) == "Export PNG Image" &&
            gtk_widget_get_visible(GTK_WIDGET(window)) && GTK_IS_FILE_CHOOSER(window))
            found = GTK_FILE_CHOOSER(window);
    }
    g_list_free(all);
    return found;
}

// Ctrl+S until the save sheet is up.
bool open_export_sheet(testing::XPerson& person) {
    return pump_until(
        [&] {
            person.chord({XK_Control_L, XK_s});
            return pump_until([] { return export_sheet() != nullptr; }, 3s);
        },
        kPatience);
}

// The files of `folder` whose extension is `extension`.
std::vector<fs::path> files_in(const fs::path& folder, std::string_view extension) {
    std::vector<fs::path> found;
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator(folder, unreadable))
        if (entry.path().extension() == extension)
            found.push_back(entry.path());
    return found;
}

TEST_F(ProgramPages, TheFirstSaveAfterANewSaveFolderWasChosenLandsInItsImagesFolder) {
    const auto chosen = *home / "New Captures";
    ASSERT_TRUE(shell::managed::of(app()).get<shell::AppState>().settings().update(
        settings::store::SaveFolder{chosen}));
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    Window* right = capture_by_hotkey(person);
    ASSERT_NE(right, nullptr);
    person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
    ASSERT_TRUE(wait_for(*right, kActions + "?.querySelector('[aria-keyshortcuts=Enter]')" +
                                     "?.disabled === false"));

    // Ctrl+S: the sheet opens in the Images folder of the new save folder, made for it.
    ASSERT_TRUE(open_export_sheet(person));
    // The chooser reads its folder in its own time.
    std::string folder;
    EXPECT_TRUE(pump_until(
        [&] {
            char* shown =
                export_sheet() ? gtk_file_chooser_get_current_folder(export_sheet()) : nullptr;
            folder = shown ? shown : "";
            g_free(shown);
            return folder == (chosen / "Images").string();
        },
        kPatience))
        << folder;

    // Save as proposed: the PNG beside the capture's project.
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    ASSERT_TRUE(pump_until(
        [&] {
            if (export_sheet())
                person.chord({XK_Return});
            return pump_until([&] { return !capture.active_session().has_value(); }, 3s);
        },
        kPatience));
    EXPECT_TRUE(
        pump_until([&] { return files_in(chosen / "Images", ".movo").size() == 1; }, kPatience));
    EXPECT_EQ(files_in(chosen / "Images", ".png").size(), 1u);
    EXPECT_TRUE(files_in(chosen, ".png").empty());
    EXPECT_TRUE(files_in(*home, ".png").empty());
}

TEST_F(ProgramPages, OnceAWorkWindowIsClosedTheCaptureHotkeyStillShowsTheOverlay) {
    struct Case {
        std::string_view label;
        std::function<Window*()> open;
    };
    const Case cases[] = {
        {settings::window::kLabel,
         [] {
             shell::work_windows::present(app(), settings::window::kLabel, true);
             return shown(settings::window::kLabel);
         }},
        {"image-editor",
         [] {
             auto project = screenshot_project(app());
             return project ? open_in_editor(*project) : nullptr;
         }},
    };
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        Window* window = each.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(
            pump_until([&] { return gtk_window_is_active(window->native_handle()); }, kPatience));

        // The window manager closes the focused window, as its close button or Alt+F4 does.
        person.close_window(xid(window->native_handle()));
        ASSERT_TRUE(pump_until(
            [&] {
                auto* left = app().window(std::string(each.label));
                return !left || !left->native_handle() ||
                       !gtk_widget_get_mapped(GTK_WIDGET(left->native_handle()));
            },
            kPatience));

        ASSERT_NE(capture_by_hotkey(person), nullptr);
        EXPECT_TRUE(pump_until([] { return testing::overlay_has_keyboard(app()); }, kPatience));
        EXPECT_TRUE(escape_capture(person));
    }
}

TEST_F(ProgramPages, ASaveSheetStaysAboveTheOverlaysWithThePathTypedInAHurry) {
    // A plain file stands where the Images folder must be made: the sheet opens elsewhere, and
    // the person types the whole path quickly, with the name field's completion popping up.
    const auto captures = *home / "Blocked Captures";
    fs::create_directories(captures);
    std::ofstream(captures / "Images") << "not a folder";
    ASSERT_TRUE(shell::managed::of(app()).get<shell::AppState>().settings().update(
        settings::store::SaveFolder{captures}));
    const auto typed = *home / "typed";
    fs::create_directories(typed);
    struct Case {
        std::string_view name;
        unsigned long key;  // pressed until the capture has ended
        bool saves;
    };
    const Case cases[] = {
        {"Escape closes the sheet, then the capture", XK_Escape, false},
        {"a further Return saves the typed path", XK_Return, true},
    };
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto path = typed / (std::string(each.name.substr(0, 6)) + ".png");
        auto [left, right] = overlays_by_hotkey(person);
        ASSERT_TRUE(left && right);
        person.drag(kRightMonitorX + 200, 200, kRightMonitorX + 520, 440);
        ASSERT_TRUE(wait_for(*right, kActions + "?.querySelector('[aria-keyshortcuts=Enter]')" +
                                         "?.disabled === false"));
        ASSERT_TRUE(open_export_sheet(person));
        // The pointer rests on the overlay beside the sheet while the path is typed.
        person.move(kRightMonitorX + 100, 100);
        person.move(kRightMonitorX + 140, 120);
        person.chord({XK_Control_L, XK_a});
        person.type(path.string());
        person.chord({XK_Return});

        // Whenever the sheet is up it lies above both overlays, and the key reaches it.
        int covered = 0;
        EXPECT_TRUE(pump_until(
            [&] {
                if (auto* sheet = export_sheet()) {
                    const int above = stacking_index(xid(GTK_WINDOW(sheet)));
                    for (Window* overlay : {left, right})
                        covered += above < stacking_index(xid(overlay->native_handle()));
                    person.chord({each.key});
                } else if (each.key == XK_Escape) {
                    person.chord({XK_Escape});
                }
                return pump_until([&] { return !capture.active_session().has_value(); }, 2s);
            },
            kPatience));
        EXPECT_EQ(covered, 0) << "an overlay covered the sheet";
        EXPECT_EQ(fs::exists(path), each.saves);
    }
}

}  // namespace
}  // namespace pimo_capture_lib
