// The video editor's export in the program's own WebKitGTK window, with the application assembled
// in the test process as start-up assembles it, on an X desktop of the test's own (Xvfb, openbox,
// a session bus, folders of its own), driven with XTest: a movie made by FFmpeg opened by a second
// launch with --edit-video, Ctrl+E, the proposed destination, Enter, the exported MP4 on disk,
// and Copy turning into Copied; the native preview seen through the page on the screen and
// playing with Space; a cut marked with I and O, saved with Ctrl+S and reopened; and an arrow
// drawn on the stage showing in the exported frames of its span only.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/documents.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/run.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/program_desktop.hpp"
#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/gui_session.hpp"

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
using framework::testing::pump_for;
using framework::testing::pump_until;
using framework::window::Window;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the CI machine runs several desktops at once.
constexpr auto kPatience = 120s;

// The length in seconds FFprobe reads from `path`, or -1.
double duration_of(const fs::path& path) {
    auto command = fmt::format(
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '{}'", path.string());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return -1;
    double seconds = -1;
    if (std::fscanf(pipe.get(), "%lf", &seconds) != 1)
        return -1;
    return seconds;
}

// A movie of `seconds` made by FFmpeg from the lavfi source `source` (size and rate included).
fs::path movie_of(const fs::path& home, std::string_view name, std::string_view source,
                  int seconds) {
    fs::create_directories(home / "clips");
    auto movie = home / "clips" / fmt::format("{}.mp4", name);
    const auto make = fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i {}:duration={} -c:v libx264 -pix_fmt yuv420p '{}'",
        source, seconds, movie.string());
    return std::system(make.c_str()) == 0 ? movie : fs::path();
}

// The pictures a person looks at: in $PIMO_ARTEFACTS, else the build's artefacts folder.
fs::path pictures() {
    const char* artefacts = std::getenv("PIMO_ARTEFACTS");
    fs::path folder = artefacts ? fs::path(artefacts) : fs::path(PIMO_ARTEFACTS_FOLDER);
    fs::create_directories(folder);
    return folder;
}

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// The root window's pixels in `box`, as the screen shows them: a native view beside the page's
// own pixels included, unlike WebKit's snapshot.
Pixbuf root_pixels(const GdkRectangle& box) {
    return Pixbuf(box.width > 0 && box.height > 0
                      ? gdk_pixbuf_get_from_window(gdk_get_default_root_window(), box.x, box.y,
                                                   box.width, box.height)
                      : nullptr,
                  g_object_unref);
}

// The RGB bytes of `pixels`, row by row, or none.
std::vector<std::uint8_t> rgb_of(const Pixbuf& pixels) {
    std::vector<std::uint8_t> rgb;
    if (!pixels)
        return rgb;
    const int channels = gdk_pixbuf_get_n_channels(pixels.get());
    const int stride = gdk_pixbuf_get_rowstride(pixels.get());
    const guchar* bytes = gdk_pixbuf_read_pixels(pixels.get());
    for (int y = 0; y < gdk_pixbuf_get_height(pixels.get()); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixels.get()); ++x)
            rgb.insert(rgb.end(), bytes + y * stride + x * channels,
                       bytes + y * stride + x * channels + 3);
    return rgb;
}

// The root window's pixels in `box` once they have stayed the same for 1.5 s: on a loaded
// machine the page paints its state a while after it changes.
std::vector<std::uint8_t> settled(const GdkRectangle& box) {
    auto last = rgb_of(root_pixels(box));
    auto since = std::chrono::steady_clock::now();
    pump_until(
        [&] {
            pump_for(100ms);
            auto now = rgb_of(root_pixels(box));
            if (now != last) {
                last = std::move(now);
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= 1500ms;
        },
        kPatience);
    return last;
}

// How many different colours `rgb` holds: one for a plain page, many for a test picture.
std::size_t colours_in(const std::vector<std::uint8_t>& rgb) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        seen.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return seen.size();
}

// The frame of `movie` at `seconds`, decoded by FFmpeg to RGB bytes, or none.
std::vector<std::uint8_t> frame_at(const fs::path& movie, double seconds) {
    const auto command = fmt::format(
        "ffmpeg -loglevel error -ss {} -i '{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 -", seconds,
        movie.string());
    std::vector<std::uint8_t> rgb;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return rgb;
    std::uint8_t chunk[65536];
    while (auto n = std::fread(chunk, 1, sizeof chunk, pipe.get()))
        rgb.insert(rgb.end(), chunk, chunk + n);
    return rgb;
}

// The pixels of `rgb` farther than `tolerance` from `colour` in some channel.
std::size_t unlike(const std::vector<std::uint8_t>& rgb, std::array<int, 3> colour, int tolerance) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(rgb[i + c] - colour[c]) > tolerance) {
                ++count;
                break;
            }
    return count;
}

class VideoEditorExportWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        program = new testing::ProgramOnDesktop("video-export-window", true);
        harness = &program->harness();
        tasks = &program->tasks();
        home = &program->home();
    }

    static void TearDownTestSuite() {
        harness = nullptr;
        delete program;
    }

    static framework::application::Application& app() { return harness->application(); }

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

    static bool wait_for(Window& window, const std::string& condition) {
        return pump_until(
            [&] {
                auto answer = harness->run(window, "return Boolean(" + condition + ");");
                return answer.value("ok", json(false)) == json(true);
            },
            kPatience);
    }

    // Whether `condition` (a script expression) holds in the page now.
    static bool holds(Window& window, const std::string& condition) {
        auto answer = harness->run(window, "return Boolean(" + condition + ");");
        return answer.value("ok", json(false)) == json(true);
    }

    // The box of the element `element` (a script expression) in root-window pixels.
    static GdkRectangle box_of(Window& window, const std::string& element) {
        auto box = harness->run(window, "const r = (" + element +
                                            ").getBoundingClientRect();"
                                            "return [r.x, r.y, r.width, r.height];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
        if (!box.contains("ok"))
            return {};
        const auto at = [&](int i) { return static_cast<int>(box["ok"][i].get<double>()); };
        return {x + at(0), y + at(1), at(2), at(3)};
    }

    // The point at (`across`, `down`) of the element's box, in root-window pixels.
    static std::pair<int, int> point_of(Window& window, const std::string& element,
                                        double across = 0.5, double down = 0.5) {
        const auto box = box_of(window, element);
        return {box.x + static_cast<int>(box.width * across),
                box.y + static_cast<int>(box.height * down)};
    }

    static std::pair<int, int> centre_of(Window& window, const std::string& element) {
        return point_of(window, element);
    }

    // Presses `keys` while `done` does not hold, after a click at `focus`, until it holds: a
    // loaded machine may take a while to give the window the keyboard.
    static bool press_until(Window& window, testing::XPerson& person,
                            const std::vector<unsigned long>& keys, const std::string& done,
                            std::pair<int, int> focus) {
        return pump_until(
            [&] {
                if (!holds(window, done)) {
                    person.click(focus.first, focus.second);
                    person.chord(keys);
                }
                return pump_until([&] { return holds(window, done); }, 5s);
            },
            kPatience);
    }

    // Clicks `button` while it is there until `done` holds.
    static bool click_until(Window& window, testing::XPerson& person, const std::string& button,
                            const std::string& done) {
        return pump_until(
            [&] {
                if (holds(window, button)) {
                    auto [x, y] = centre_of(window, button);
                    person.click(x, y);
                }
                return pump_until([&] { return holds(window, done); }, 5s);
            },
            kPatience);
    }

    // Closes the editor, answering Don't Save when it asks, until the window is gone.
    static bool close_editor(testing::XPerson& person) {
        const std::string dont_save =
            "[...document.querySelectorAll('[role=alertdialog] button, [role=dialog] button')]"
            ".find((b) => b.textContent === 'Don\u2019t Save')";
        return pump_until(
            [&] {
                Window* editor = app().window("video-editor");
                if (!editor)
                    return true;
                if (holds(*editor, dont_save)) {
                    auto [x, y] = centre_of(*editor, dont_save);
                    person.click(x, y);
                } else {
                    gtk_window_close(editor->native_handle());
                }
                return pump_until([] { return app().window("video-editor") == nullptr; }, 3s);
            },
            kPatience);
    }

    // `movie` opened by a second launch in a fresh editor whose preview is ready to play.
    static Window* open_movie(const fs::path& movie, testing::XPerson& person) {
        if (!close_editor(person))
            return nullptr;
        launch::second_instance(launch::actions_of(app()),
                                {"pimo-capture", "--edit-video", movie.string()});
        Window* editor = shown("video-editor");
        if (!editor || !wait_for(*editor, std::string(kPlay) + "?.disabled === false"))
            return nullptr;
        return editor;
    }

    // Ctrl+E, then Enter in the name the core proposed: the exported file once the page says
    // where it went, or none. The file was not there before.
    static fs::path export_through_page(Window& editor, testing::XPerson& person,
                                        std::pair<int, int> focus) {
        const std::string name_field = "document.getElementById('export-name')";
        if (!press_until(editor, person, {XK_Control_L, XK_e},
                         "(() => { const f = " + name_field +
                             "; return f && !f.disabled && f.value !== '' && "
                             "document.activeElement === f; })()",
                         focus)) {
            ADD_FAILURE() << "no export options";
            return {};
        }
        auto proposed = harness->run(
            editor,
            "return [" + name_field +
                ".value, document.querySelector('[role=dialog] [data-folder]')?.title ?? ''];");
        if (!proposed.contains("ok") || proposed["ok"][1] == "") {
            ADD_FAILURE() << proposed;
            return {};
        }
        const auto written = fs::path(proposed["ok"][1].get<std::string>()) /
                             (proposed["ok"][0].get<std::string>() + ".mp4");
        if (fs::exists(written)) {
            ADD_FAILURE() << written << " is there before the export";
            return {};
        }
        // Enter in the name submits: the core exports, and the page says where.
        if (!pump_until(
                [&] {
                    if (holds(editor, name_field))
                        person.chord({XK_Return});
                    return pump_until([&] { return !holds(editor, name_field); }, 5s);
                },
                kPatience) ||
            !wait_for(editor,
                      "document.querySelector('[role=dialog]')?.textContent.includes('Video "
                      "exported')") ||
            !wait_for(editor, "document.querySelector('[role=dialog]')?.textContent.includes(" +
                                  json(written.filename().string()).dump() + ")")) {
            ADD_FAILURE() << harness->run(
                editor, "return document.querySelector('[role=dialog]')?.textContent;");
            return {};
        }
        return written;
    }

    static constexpr std::string_view kPlay = "document.querySelector('[aria-label=\"Play\"]')";
    static constexpr std::string_view kPause = "document.querySelector('[aria-label=\"Pause\"]')";
    // The transport's "position / total" text.
    static constexpr std::string_view kTime =
        R"([...document.querySelectorAll('span')].find((s) => /^\d+:\d\d\.\d \/ \d+:\d\d\.\d$/.test(s.textContent)))";
    static constexpr std::string_view kStage = "document.querySelector('[data-drawing-layer]')";

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline fs::path* home = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline testing::PageHarness* harness = nullptr;
};

// The button of an open dialog whose text is `text`.
std::string dialog_button(std::string_view text) {
    return fmt::format(
        "[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === {})",
        json(text).dump());
}

TEST_F(VideoEditorExportWindow, CtrlEExportsTheVideoToTheProposedFileAndCopyTurnsIntoCopied) {
    // Three seconds of a test picture with a tone.
    fs::create_directories(*home / "clips");
    const auto movie = *home / "clips" / "clip.mp4";
    const auto make = fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=3 "
        "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac "
        "-shortest '{}'",
        movie.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    launch::second_instance(launch::actions_of(app()),
                            {"pimo-capture", "--edit-video", movie.string()});
    Window* editor = shown("video-editor");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(wait_for(*editor, "document.querySelector('[data-clip]')"));

    // Ctrl+E with the page's keyboard, then Enter in the name the core proposed.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const auto written = export_through_page(
        *editor, person, centre_of(*editor, "document.querySelector('[data-clip]')"));
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(fs::exists(written));
    const double seconds = duration_of(written);
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 3.5);

    // the dialog's opening transition over, so the picture shows it
    EXPECT_TRUE(wait_for(*editor, "document.getAnimations().length === 0"));
    EXPECT_TRUE(harness->save_png(*editor, pictures() / "video-export-window.png"));

    // Copy, pressed, says so; Done closes the dialog.
    EXPECT_TRUE(click_until(*editor, person, dialog_button("Copy"), dialog_button("Copied")));
    EXPECT_TRUE(click_until(*editor, person, dialog_button("Done"),
                            "!document.querySelector('[role=dialog]')"));

    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
}

TEST_F(VideoEditorExportWindow, TheMovieShowsThroughThePageAndPlaysThereWithSpace) {
    // testsrc draws a frame counter: each frame differs from the last.
    const auto movie = movie_of(*home, "counter", "testsrc=size=640x360:rate=25", 8);
    ASSERT_FALSE(movie.empty());
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    Window* editor = open_movie(movie, person);
    ASSERT_NE(editor, nullptr);

    // On the screen, inside the page's stage, the test picture's many colours, where the page
    // alone would paint one.
    const auto stage = box_of(*editor, std::string(kStage));
    const GdkRectangle inside{stage.x + 4, stage.y + 4, stage.width - 8, stage.height - 8};
    ASSERT_GT(inside.width, 100) << "stage " << stage.width << "x" << stage.height;
    const auto screen = [&] { return rgb_of(root_pixels(inside)); };
    ASSERT_TRUE(pump_until([&] { return colours_in(screen()) > 16; }, kPatience))
        << colours_in(screen()) << " colours";
    const auto paused = settled(inside);
    EXPECT_GT(colours_in(paused), 16u);

    // Space plays: the pixels change, frame after frame.
    const auto focus = centre_of(*editor, std::string(kTime));
    ASSERT_TRUE(press_until(*editor, person, {XK_space}, std::string(kPause), focus));
    std::set<std::vector<std::uint8_t>> seen{paused};
    EXPECT_TRUE(pump_until(
        [&] {
            pump_for(100ms);
            seen.insert(screen());
            return seen.size() >= 5;
        },
        20s))
        << seen.size() - 1 << " other pictures while playing";
    EXPECT_TRUE(press_until(*editor, person, {XK_space}, std::string(kPlay), focus));

    // The window as the screen shows it once the page has painted the pause, the preview in
    // it, for a person to look at.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(editor->native_handle())),
                                 &frame);
    GdkWindow* root = gdk_get_default_root_window();
    const GdkRectangle whole{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    ASSERT_TRUE(gdk_rectangle_intersect(&frame, &whole, &frame));
    settled(frame);
    auto shot = root_pixels(frame);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (pictures() / "video-editor-over-preview.png").c_str(),
                                "png", nullptr, nullptr));

    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
}

TEST_F(VideoEditorExportWindow, ACutMarkedWithIAndOSavedWithCtrlSReopensIntact) {
    const auto movie = movie_of(*home, "cut", "testsrc=size=320x240:rate=25", 6);
    ASSERT_FALSE(movie.empty());
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    Window* editor = open_movie(movie, person);
    ASSERT_NE(editor, nullptr);
    const auto time_is = [](std::string_view text) {
        return std::string(kTime) + "?.textContent === " + json(text).dump();
    };
    ASSERT_TRUE(wait_for(*editor, time_is("0:00.0 / 0:06.0")));

    // Shift+Right a second on, I; a second further, O: the selection runs from 1 s to 2 s, and
    // Delete cuts it.
    const auto focus = centre_of(*editor, std::string(kTime));
    const auto handle = [](std::string_view edge) {
        return fmt::format(
            "document.querySelector('[aria-label=\"Selection {}\"]')?.getAttribute("
            "'aria-valuenow')",
            edge);
    };
    ASSERT_TRUE(
        press_until(*editor, person, {XK_Shift_L, XK_Right}, time_is("0:01.0 / 0:06.0"), focus));
    ASSERT_TRUE(press_until(*editor, person, {XK_i}, handle("start") + " === '1000'", focus));
    ASSERT_TRUE(
        press_until(*editor, person, {XK_Shift_L, XK_Right}, time_is("0:02.0 / 0:06.0"), focus));
    ASSERT_TRUE(press_until(*editor, person, {XK_o}, handle("end") + " === '2000'", focus));
    EXPECT_TRUE(holds(*editor, handle("start") + " === '1000'"));
    const std::string cut_shown =
        std::string(kTime) +
        "?.textContent.endsWith(' / 0:05.0') && "
        "document.querySelector('[aria-label=\"Restore 0:01.0 cut here\"]') !== null";
    ASSERT_TRUE(press_until(*editor, person, {XK_Delete}, cut_shown, focus))
        << harness->run(*editor, "return " + std::string(kTime) + "?.textContent;");

    // Ctrl+S, and the page says it is saved: nothing to save, no status.
    const std::string saved =
        "document.querySelector('[aria-keyshortcuts=\"Control+S\"]')?.disabled === true && "
        "[...document.querySelectorAll('[role=status]')].every((s) => s.textContent !== "
        "'Edited' && s.textContent !== 'Saving\u2026')";
    ASSERT_TRUE(press_until(*editor, person, {XK_Control_L, XK_s}, saved, focus));
    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));

    // Saved, the window closes unasked; a second launch opens the movie with its cut.
    gtk_window_close(editor->native_handle());
    ASSERT_TRUE(pump_until([] { return app().window("video-editor") == nullptr; }, kPatience));
    editor = open_movie(movie, person);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(wait_for(*editor, cut_shown))
        << harness->run(*editor, "return " + std::string(kTime) + "?.textContent;");
    EXPECT_TRUE(
        wait_for(*editor, "document.querySelector('[data-clip]')?.hasAttribute('data-edited')"));
}

TEST_F(VideoEditorExportWindow, AnArrowDrawnAtTwoSecondsShowsInTheExportOnlyInItsThreeSeconds) {
    const auto movie = movie_of(*home, "blue", "color=c=blue:size=640x360:rate=25", 8);
    ASSERT_FALSE(movie.empty());
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    Window* editor = open_movie(movie, person);
    ASSERT_NE(editor, nullptr);
    const auto time_is = [](std::string_view text) {
        return std::string(kTime) + "?.textContent === " + json(text).dump();
    };

    // The playhead two seconds in, A, and a drag across the stage: an arrow from 2 s to 5 s.
    const auto focus = centre_of(*editor, std::string(kTime));
    ASSERT_TRUE(
        press_until(*editor, person, {XK_Shift_L, XK_Right}, time_is("0:01.0 / 0:08.0"), focus));
    ASSERT_TRUE(
        press_until(*editor, person, {XK_Shift_L, XK_Right}, time_is("0:02.0 / 0:08.0"), focus));
    ASSERT_TRUE(press_until(*editor, person, {XK_a},
                            std::string(kStage) + "?.style.cursor === 'crosshair'", focus));
    const std::string clip = "document.querySelector('[data-part=clip]')";
    ASSERT_TRUE(pump_until(
        [&] {
            if (!holds(*editor, clip)) {
                auto [x0, y0] = point_of(*editor, std::string(kStage), 0.25, 0.3);
                auto [x1, y1] = point_of(*editor, std::string(kStage), 0.75, 0.7);
                person.drag(x0, y0, x1, y1);
            }
            return pump_until([&] { return holds(*editor, clip); }, 5s);
        },
        kPatience));
    EXPECT_TRUE(holds(*editor, clip + ".title.includes('0:02.0 \u2013 0:05.0')"))
        << harness->run(*editor, "return " + clip + ".title;");

    const auto written = export_through_page(*editor, person, focus);
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(click_until(*editor, person, dialog_button("Done"),
                            "!document.querySelector('[role=dialog]')"));

    // Decoded, the arrow's red stands out of the blue inside its span and nowhere outside it.
    constexpr std::array<int, 3> kBlue{0, 0, 255};
    constexpr int kNoise = 40;
    const auto before = frame_at(written, 1.0);
    const auto during = frame_at(written, 3.5);
    const auto after = frame_at(written, 6.5);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(during.size(), before.size());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(unlike(before, kBlue, kNoise), 0u);
    EXPECT_GT(unlike(during, kBlue, kNoise), 500u);
    EXPECT_EQ(unlike(after, kBlue, kNoise), 0u);

    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    EXPECT_TRUE(close_editor(person));
}

}  // namespace
}  // namespace pimo_capture_lib
