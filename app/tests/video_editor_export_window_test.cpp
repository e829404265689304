// The video editor's export in the program's own WebKitGTK window, with the application assembled
// in the test process as start-up assembles it, on an X desktop of the test's own (Xvfb, openbox,
// a session bus, folders of its own), driven with XTest: a movie made by FFmpeg opened by a second
// launch with --edit-video, Ctrl+E, the proposed destination, Enter, the exported MP4 on disk,
// and Copy turning into Copied.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch.hpp"
#include "app/src/launch_documents.hpp"
#include "app/src/managed.hpp"
#include "app/src/run.hpp"
#include "app/src/setup.hpp"
#include "app/src/tasks.hpp"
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

    // The centre of the element `element` (a script expression) in root-window pixels.
    static std::pair<int, int> centre_of(Window& window, const std::string& element) {
        auto box = harness->run(window, "const r = (" + element +
                                            ").getBoundingClientRect();"
                                            "return [r.x + r.width / 2, r.y + r.height / 2];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
        return {x + static_cast<int>(box["ok"][0].get<double>()),
                y + static_cast<int>(box["ok"][1].get<double>())};
    }

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline fs::path* home = nullptr;
    static inline tasks::TaskRuntime* tasks = nullptr;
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

    // Ctrl+E with the page's keyboard: the options, filled from the core's proposal.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const std::string name_field = "document.getElementById('export-name')";
    const auto present = [&](const std::string& element) {
        auto found = harness->run(*editor, "return Boolean(" + element + ");");
        return found.value("ok", json(false)) == json(true);
    };
    // Keys are pressed again only while they have not yet done their part: a loaded machine
    // may take a while to give the window the keyboard.
    ASSERT_TRUE(pump_until(
        [&] {
            if (!present(name_field)) {
                auto [x, y] = centre_of(*editor, "document.querySelector('[data-clip]')");
                person.click(x, y);
                person.chord({XK_Control_L, XK_e});
            }
            return pump_until(
                [&] {
                    auto ready = harness->run(
                        *editor, "const f = " + name_field +
                                     "; return Boolean(f && !f.disabled && f.value !== '' && "
                                     "document.activeElement === f);");
                    return ready.value("ok", json(false)) == json(true);
                },
                5s);
        },
        kPatience));
    auto proposed = harness->run(
        *editor,
        "return [" + name_field +
            ".value, document.querySelector('[role=dialog] [data-folder]')?.title ?? ''];");
    ASSERT_TRUE(proposed.contains("ok")) << proposed;
    const std::string name = proposed["ok"][0].get<std::string>();
    const fs::path folder = proposed["ok"][1].get<std::string>();
    ASSERT_FALSE(folder.empty());
    const auto written = folder / (name + ".mp4");
    EXPECT_FALSE(fs::exists(written));

    // Enter in the name submits: the core exports, and the page says where.
    ASSERT_TRUE(pump_until(
        [&] {
            if (present(name_field))
                person.chord({XK_Return});
            return pump_until([&] { return !present(name_field); }, 5s);
        },
        kPatience));
    ASSERT_TRUE(wait_for(*editor,
                         "document.querySelector('[role=dialog]')?.textContent.includes('Video "
                         "exported')"))
        << harness->run(*editor, "return document.querySelector('[role=dialog]')?.textContent;");
    EXPECT_TRUE(wait_for(*editor, "document.querySelector('[role=dialog]')?.textContent.includes(" +
                                      json(written.filename().string()).dump() + ")"));
    ASSERT_TRUE(fs::exists(written));
    const double seconds = duration_of(written);
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 3.5);

    const char* artefacts = std::getenv("PIMO_ARTEFACTS");
    const fs::path pictures = artefacts ? fs::path(artefacts) : fs::temp_directory_path();
    fs::create_directories(pictures);
    // the dialog's opening transition over, so the picture shows it
    EXPECT_TRUE(wait_for(*editor, "document.getAnimations().length === 0"));
    EXPECT_TRUE(harness->save_png(*editor, pictures / "video-export-window.png"));

    // Copy, pressed, says so; Done closes the dialog.
    const auto press_until = [&](const std::string& button, const std::string& done) {
        return pump_until(
            [&] {
                if (present(button)) {
                    auto [x, y] = centre_of(*editor, button);
                    person.click(x, y);
                }
                return pump_until([&] { return present(done); }, 5s);
            },
            kPatience);
    };
    EXPECT_TRUE(press_until(dialog_button("Copy"), dialog_button("Copied")));
    EXPECT_TRUE(press_until(dialog_button("Done"), "!document.querySelector('[role=dialog]')"));

    EXPECT_EQ(harness->problems(*editor),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
}

}  // namespace
}  // namespace pimo_capture_lib
