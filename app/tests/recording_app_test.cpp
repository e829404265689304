// A recording made in the real application, assembled and set up in the test process as the
// program does it, on a desktop of the test's own: Xvfb with two monitors and openbox, a private
// session bus, and a PulseAudio server whose null sink plays a tone. The recorder's overlay sends
// `start_recording`, the HUD's buttons are pressed through XTest, and the saved project is read
// back from disk and from Recent.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/capture/capture.hpp"
#include "app/src/image_editor/feature.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/documents.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/recording/recording.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/run.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/tray/tray.hpp"
#include "app/src/video_editor/feature.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/whole_program.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/native/tests/pulse_server.hpp"
#include "platform-linux/tests/support/native_switches.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Xlib defines macros (None, Bool) that clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libatk\nleak:libpulse\nleak:libav\nleak:libx264\n";
}

namespace pimo_capture_lib::recording {
namespace {

namespace fs = std::filesystem;
namespace testing_x = pimo_capture_platform_linux::testing;
using nlohmann::json;
using pimo_capture_core::recording::RecordingPhase;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;

// Generous: the CI machine runs several desktops at once.
constexpr auto kLong = std::chrono::seconds(60);

// Every descendant of `widget` whose tooltip is `tooltip`, depth first; the first one.
GtkWidget* find_by_tooltip(GtkWidget* widget, const char* tooltip) {
    gchar* text = gtk_widget_get_tooltip_text(widget);
    bool match = text && std::string_view(text) == tooltip;
    g_free(text);
    if (match)
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* each = children; each && !found; each = each->next)
        found = find_by_tooltip(GTK_WIDGET(each->data), tooltip);
    g_list_free(children);
    return found;
}

// The HUD's panel: the shown top-level window titled "Recording".
GtkWindow* hud_panel() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* each = windows; each && !found; each = each->next) {
        auto* window = GTK_WINDOW(each->data);
        const char* title = gtk_window_get_title(window);
        if (title && std::string_view(title) == "Recording" &&
            gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// Whether a label under `widget` shows `text`.
bool shows_label(GtkWidget* widget, std::string_view text) {
    if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
        return true;
    if (!GTK_IS_CONTAINER(widget))
        return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    bool found = false;
    for (GList* each = children; each && !found; each = each->next)
        found = shows_label(GTK_WIDGET(each->data), text);
    g_list_free(children);
    return found;
}

std::string toplevels() {
    std::string listed;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) {
        auto* widget = GTK_WIDGET(each->data);
        if (!gtk_widget_get_mapped(widget))
            continue;
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        listed += std::string(title ? title : "-") + " #" +
                  std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(widget))) + ", ";
    }
    g_list_free(windows);
    return listed;
}

GtkWidget* hud_button(const char* tooltip) {
    GtkWindow* panel = hud_panel();
    return panel ? find_by_tooltip(GTK_WIDGET(panel), tooltip) : nullptr;
}

// A second X client that presses keys and buttons through XTest.
class Presser {
  public:
    Presser() : display_(XOpenDisplay(nullptr)) {}
    ~Presser() { XCloseDisplay(display_); }
    Presser(const Presser&) = delete;
    Presser& operator=(const Presser&) = delete;

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void key(KeySym keysym) {
        KeyCode code = XKeysymToKeycode(display_, keysym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // The title of the top-level window under the pointer, and the pointer.
    std::string under() {
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy,
                      &mask);
        char* name = nullptr;
        std::string title = "?";
        if (child && XFetchName(display_, child, &name) && name) {
            title = name;
            XFree(name);
        }
        std::string path;
        for (Window at = child; at;) {
            Window next = 0;
            XQueryPointer(display_, at, &root, &next, &x, &y, &wx, &wy, &mask);
            path += " > #" + std::to_string(at);
            at = next;
        }
        return title + path + " at " + std::to_string(x) + "," + std::to_string(y);
    }

  private:
    Display* display_;
};

// The root position of `widget`'s centre.
std::pair<int, int> centre(GtkWidget* widget) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    return {x + area.x + area.width / 2, y + area.y + area.height / 2};
}

// Clicks the HUD button `tooltip` once it is shown, laid out and can be pressed. The button is
// released only once it has taken the press: a press that lands beside it (the panel still
// growing to its new size) is let go and tried again.
::testing::AssertionResult click_hud(Presser& presser, const char* tooltip) {
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (std::chrono::steady_clock::now() < deadline) {
        GtkWidget* button = nullptr;
        if (!pump_until(
                [&] {
                    button = hud_button(tooltip);
                    return button && gtk_widget_get_mapped(button) &&
                           gtk_widget_is_sensitive(button) &&
                           gtk_widget_get_allocated_width(button) > 1;
                },
                kLong))
            return ::testing::AssertionFailure() << "no HUD button " << tooltip;
        bool pressed = false;
        gulong handler = g_signal_connect(button, "button-press-event",
                                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                                              *static_cast<bool*>(flag) = true;
                                              return FALSE;
                                          }),
                                          &pressed);
        auto [x, y] = centre(button);
        presser.move(x, y);
        presser.button(true);
        bool taken = pump_until([&] { return pressed; }, std::chrono::seconds(20));
        g_signal_handler_disconnect(button, handler);
        presser.button(false);
        if (taken)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the HUD button " << tooltip
           << " never took a press; under the pointer: " << presser.under()
           << "; ours: " << toplevels();
}

// `ffprobe`'s streams of `movie`, as JSON.
json probe_streams(const fs::path& movie) {
    std::string command = "ffprobe -v error -show_streams -of json '" + movie.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t read = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        pclose(pipe);
    }
    return json::parse(output, nullptr, false);
}

// The picture `movie` shows at `seconds`, as `width` × `height` RGB bytes; empty when FFmpeg fails.
std::vector<std::uint8_t> frame_rgb(const fs::path& movie, double seconds, int width, int height) {
    const std::string command = "ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" +
                                movie.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
    std::vector<std::uint8_t> rgb;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::uint8_t buffer[65536];
        while (std::size_t read = fread(buffer, 1, sizeof buffer, pipe))
            rgb.insert(rgb.end(), buffer, buffer + read);
        pclose(pipe);
    }
    if (rgb.size() != std::size_t(width) * height * 3)
        rgb.clear();
    return rgb;
}

// The manifest's segments of an unpacked project.
json segments_of(const fs::path& folder) {
    std::ifstream file(folder / "manifest.json");
    auto manifest = json::parse(file, nullptr, false);
    return manifest.is_object() ? manifest.value("segments", json::array()) : json::array();
}

class RecordingApp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The sound server first: it points HOME and the runtime folder at a scratch folder,
        // where the program's folders then are too.
        pulse_ = new pimo_capture_native::testing_support::PulseServer();
        const fs::path home = pulse_->directory();
        for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                        {"XDG_DATA_HOME", ".local/share"},
                                        {"XDG_CACHE_HOME", ".cache"},
                                        {"XDG_STATE_HOME", ".local/state"}}) {
            fs::create_directories(home / folder);
            setenv(variable, (home / folder).c_str(), 1);
        }
        tone_ = new std::string(pulse_->playTone("speakers", 440));
        bus_ = new pimo_framework::testing::SessionBus();
        desktop_ = new testing_x::XDesktop();
        // A second client's window holding the focus; smaller than its monitor, which the window
        // manager would otherwise raise over every other window as a full-screen one.
        backdrop_ = new testing_x::WindowClient(
            {testing_x::TestWindow(100, 100, 1200, 700, 0x3366cc, "Backdrop")});
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        gtk_init(nullptr, nullptr);

        tasks_ = new std::shared_ptr<shell::tasks::TaskRuntime>(
            std::make_shared<shell::tasks::TaskRuntime>());
        harness_ = new testing::PageHarness(testing::whole_program(*tasks_, false));
        ASSERT_TRUE(pump_until([] { return capture::overlay_windows(app()).size() == 2; }, kLong));
    }

    static void TearDownTestSuite() {
        if (harness_) {
            drain_blocking();
            (*tasks_)->cancel_blocking();
            // The shell's state goes while the application lives: it stops a watchdog still
            // armed and lets go of the HUD's handler.
            shell::managed::forget(app());
            delete harness_;
        }
        delete tasks_;
        delete backdrop_;
        delete desktop_;
        delete bus_;
        delete tone_;
        delete pulse_;
    }

    void SetUp() override {
        ASSERT_TRUE(harness_);
        // Each case starts with no recording in hand.
        ASSERT_TRUE(pump_until(
            [] { return !pimo_capture_core::recording::is_in_hand(snapshot().phase); }, kLong));
    }

    void TearDown() override {
        // A case that failed half-way leaves nothing running: the start task would outlive it.
        if (auto session = state().capture().active_session()) {
            (void)app().run_on_main_thread([session] {
                (void)capture::close(app(), session->id, capture::CloseReason::Cancelled);
            });
        }
        if (pimo_capture_core::recording::is_in_hand(snapshot().phase))
            toggle(app(), state(), **tasks_, tray::refresh_of(app()));
        EXPECT_TRUE(pump_until(
            [] { return !pimo_capture_core::recording::is_in_hand(snapshot().phase); }, kLong));
    }

    // Waits until every blocking thread is free at once, so that work started before (the
    // editor's open after a recording) has finished before the state goes.
    static void drain_blocking() {
        constexpr unsigned kThreads = shell::tasks::Options{}.blocking;
        struct Gate {
            std::mutex mutex;
            std::condition_variable all_in;
            unsigned arrived = 0;
            unsigned left = 0;
        };
        auto gate = std::make_shared<Gate>();
        for (unsigned i = 0; i < kThreads; ++i)
            (*tasks_)->spawn_blocking("test drain", [gate] {
                std::unique_lock lock(gate->mutex);
                ++gate->arrived;
                gate->all_in.notify_all();
                gate->all_in.wait_for(lock, kLong, [&] { return gate->arrived == kThreads; });
                ++gate->left;
            });
        EXPECT_TRUE(pump_until(
            [&] {
                std::lock_guard lock(gate->mutex);
                return gate->left == kThreads;
            },
            kLong * 2));
    }

    static pimo_framework::application::Application& app() { return harness_->application(); }
    static shell::AppState& state() { return shell::managed::of(app()).get<shell::AppState>(); }
    static pimo_capture_core::recording::RecordingSnapshot snapshot() {
        return state().recording().snapshot();
    }
    static bool in_phase(RecordingPhase phase) { return snapshot().phase == phase; }

    // Launches the recorder as the launcher does and waits for its selection's overlays.
    static std::optional<pimo_capture_core::capture::SessionInfo> open_recorder(
        launcher::CaptureSource source) {
        auto launched = [&] {
            std::expected<void, ipc::IpcError> answer;
            (void)app().run_on_main_thread(
                [&] { answer = launcher::launch(app(), launcher::CaptureTool::Recorder, source); });
            return answer;
        }();
        if (!launched) {
            ADD_FAILURE() << "the recorder did not launch: " << launched.error().debug();
            return std::nullopt;
        }
        std::optional<pimo_capture_core::capture::SessionInfo> session;
        if (!pump_until(
                [&] {
                    session = state().capture().active_session();
                    auto binding = capture::shell(app()).binding();
                    return session && session->recording && binding && binding->presented;
                },
                kLong)) {
            ADD_FAILURE() << "no recording selection presented; session: " << bool(session)
                          << ", binding: " << bool(capture::shell(app()).binding());
            return std::nullopt;
        }
        return session;
    }

    // Opens the recorder on the display under the pointer, which `presser` moves to the first;
    // its overlay, or null.
    static pimo_framework::window::Window* open_screen_recorder(Presser& presser) {
        presser.move(960, 540);
        auto session = open_recorder(launcher::CaptureSource::Screen);
        return session ? overlay(session->frames.at(0).display.id.value) : nullptr;
    }

    // Opens the recorder and has its overlay ask `start_recording` for a 640 x 360 region of its
    // display with `options`: the session whose request was taken.
    static std::optional<pimo_capture_core::capture::SessionInfo> start_region(
        const json& options) {
        auto session = open_recorder(launcher::CaptureSource::Region);
        if (!session)
            return std::nullopt;
        const auto display = session->frames.at(0).display.id.value;
        auto* page = overlay(display);
        if (!page || !harness_->wait_for(*page, "window.pimoFramework !== undefined"))
            return std::nullopt;
        json request = {{"session", session->id.value},
                        {"target",
                         {{"kind", "region"},
                          {"display", display},
                          {"rect", {{"x", 200}, {"y", 150}, {"width", 640}, {"height", 360}}}}},
                        {"options", options}};
        auto answer = harness_->run(
            *page, "return await pimoFramework.invoke('start_recording', " + request.dump() + ");");
        if (!answer.contains("ok")) {
            ADD_FAILURE() << answer.dump();
            return std::nullopt;
        }
        return session;
    }

    // A region recording with no countdown (with the system's sound when `sound`) that has run
    // for `elapsed_ms`.
    static ::testing::AssertionResult recording_region(bool sound, std::uint32_t elapsed_ms) {
        json options = {
            {"quality", "balanced"},
            {"countdownSeconds", 0},
            {"keystrokes", "off"},
            {"audio",
             {{"systemAudio", sound ? "stereo" : "off"}, {"microphone", {{"kind", "off"}}}}},
            {"camera", nullptr}};
        if (!start_region(options))
            return ::testing::AssertionFailure() << "the recording did not start";
        if (!pump_until(
                [&] {
                    return in_phase(RecordingPhase::Recording) &&
                           snapshot().elapsed_ms >= elapsed_ms;
                },
                kLong))
            return ::testing::AssertionFailure() << "phase " << static_cast<int>(snapshot().phase)
                                                 << " after " << snapshot().elapsed_ms << " ms";
        return ::testing::AssertionSuccess();
    }

    // Settings' Recording section in its window, once its page has loaded.
    static pimo_framework::window::Window* open_recording_settings() {
        (void)app().run_on_main_thread([] {
            settings::window::open_section(app(), settings::SettingsSection::Recording, true);
        });
        pimo_framework::window::Window* window = nullptr;
        if (!pump_until([&] { return (window = app().window(settings::window::kLabel)); }, kLong))
            return nullptr;
        return harness_->wait_for(*window, "window.pimoFramework !== undefined") ? window : nullptr;
    }

    static void close_settings() {
        (void)app().run_on_main_thread([] {
            if (auto* settings = app().window(settings::window::kLabel))
                settings->close();
        });
        EXPECT_TRUE(pump_until([] { return !app().window(settings::window::kLabel); }, kLong));
    }

    // Chooses the option whose text starts with `text` in Settings' select `selector` as a person
    // would, once the select can be used, and waits until the choice is saved (the select is
    // usable again and shows it).
    static ::testing::AssertionResult choose_in_settings(const std::string& selector,
                                                         const std::string& text) {
        auto* window = open_recording_settings();
        if (!window)
            return ::testing::AssertionFailure() << "no Settings window";
        const std::string find = "const select = document.querySelector(" + json(selector).dump() +
                                 ");"
                                 "const option = select && !select.disabled && [...select.options]"
                                 "  .find(o => o.textContent.startsWith(" +
                                 json(text).dump() + "));";
        json value;
        if (!pump_until(
                [&] {
                    value = harness_->run(*window, find + "return option ? option.value : null;")
                                .value("ok", json());
                    return value.is_string();
                },
                kLong))
            return ::testing::AssertionFailure() << "no option " << text << " in " << selector;
        harness_->run(*window, find +
                                   "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype,"
                                   "  'value').set.call(select, option.value);"
                                   "select.dispatchEvent(new Event('change', {bubbles: true}));"
                                   "return true;");
        const bool saved = pump_until(
            [&] {
                return harness_
                           ->run(*window, "const select = document.querySelector(" +
                                              json(selector).dump() +
                                              ");"
                                              "return !select.disabled && select.value === " +
                                              value.dump() + ";")
                           .value("ok", json()) == json(true);
            },
            kLong);
        if (!saved)
            return ::testing::AssertionFailure() << "the choice " << value << " was not saved";
        return ::testing::AssertionSuccess();
    }

    // The setup card of `page` as a person reads it: the size, the Inputs chip's text and
    // tooltip, the alerts and whether Record can be pressed; null while there is none.
    static json setup_card(pimo_framework::window::Window& page) {
        return harness_
            ->run(page,
                  "const card = document.querySelector('[role=dialog][aria-label=\"Record "
                  "screen\"]');"
                  "const chip = card && card.querySelector('button[aria-label=\"Recording "
                  "inputs\"]');"
                  "const record = card && card.querySelector('[aria-keyshortcuts=Enter]');"
                  "if (!card || !chip || !record) return null;"
                  "const size = card.querySelector('[data-recording-size]');"
                  "return {size: size ? size.textContent : null, chip: chip.textContent,"
                  "  detail: chip.title, record: !record.disabled,"
                  "  alerts: [...document.querySelectorAll('[role=alert]')].map(a => "
                  "a.textContent)};")
            .value("ok", json());
    }

    // The setup card of `page` once Record can be pressed, within a loaded machine's time; else
    // the card as it was last seen.
    static json ready_card(pimo_framework::window::Window& page) {
        json card;
        pump_until(
            [&] {
                card = setup_card(page);
                return card.is_object() && card.value("record", false);
            },
            kLong);
        return card;
    }
    static bool is_ready(const json& card) {
        return card.is_object() && card.value("record", false);
    }

    static void cancel_selection() {
        if (auto session = state().capture().active_session())
            (void)app().run_on_main_thread([session] {
                (void)capture::close(app(), session->id, capture::CloseReason::Cancelled);
            });
        EXPECT_TRUE(pump_until([] { return !state().capture().active_session(); }, kLong));
    }

    // "Videos" of the default save folder.
    static fs::path videos() {
        return pulse_->directory() / "Pictures" / "Pimo Capture" / "Videos";
    }

    // Whether Recent lists the video `project`, within a loaded machine's time.
    static bool listed_in_recent(const fs::path& project) {
        auto services = shell::managed::of(app()).find<recent::Services>();
        return services && pump_until(
                               [&] {
                                   for (const auto& entry : services->store->snapshot()) {
                                       auto* video = std::get_if<pimo_capture_core::recent::Video>(
                                           &entry.media);
                                       if (video && video->path == project)
                                           return true;
                                   }
                                   return false;
                               },
                               kLong);
    }

    static pimo_framework::window::Window* overlay(std::uint32_t display) {
        return app().window(
            capture::overlay_label(pimo_capture_core::geometry::DisplayId{display}));
    }

    static inline pimo_capture_native::testing_support::PulseServer* pulse_ = nullptr;
    static inline std::string* tone_ = nullptr;
    static inline pimo_framework::testing::SessionBus* bus_ = nullptr;
    static inline testing_x::XDesktop* desktop_ = nullptr;
    static inline testing_x::WindowClient* backdrop_ = nullptr;
    static inline std::shared_ptr<shell::tasks::TaskRuntime>* tasks_ = nullptr;
    static inline testing::PageHarness* harness_ = nullptr;
};

TEST_F(RecordingApp, ARegionRecordedWithAPauseIsSavedAsATwoSegmentProjectInRecent) {
    // The overlay asks for the region with a countdown of 3, every keystroke and the system's
    // sound.
    json options = {{"quality", "balanced"},
                    {"countdownSeconds", 3},
                    {"keystrokes", "all"},
                    {"audio", {{"systemAudio", "stereo"}, {"microphone", {{"kind", "off"}}}}},
                    {"camera", nullptr}};
    const auto before = pimo_capture_core::time::SystemClock{}.now();
    auto session = start_region(options);
    ASSERT_TRUE(session);
    const auto recording_id = *session->recording;
    EXPECT_TRUE(pump_until([] { return !state().capture().active_session(); }, kLong))
        << "the selection closes once the recording is handed over";

    // Recording a while, paused, recording again: two segments.
    ASSERT_TRUE(pump_until([] { return snapshot().elapsed_ms >= 1500; }, kLong))
        << static_cast<int>(snapshot().phase);
    const auto running = pimo_capture_core::time::SystemClock{}.now();
    EXPECT_EQ(snapshot().id, recording_id);
    Presser presser;
    ASSERT_TRUE(click_hud(presser, "Pause"));
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Paused); }, kLong));
    const auto paused_at = snapshot().elapsed_ms;
    ASSERT_TRUE(click_hud(presser, "Resume"));
    ASSERT_TRUE(pump_until(
        [&] {
            return in_phase(RecordingPhase::Recording) && snapshot().elapsed_ms >= paused_at + 1500;
        },
        kLong));
    ASSERT_TRUE(click_hud(presser, "Stop recording"));
    // Saved, then dismissed: the project is the one file in "Videos" of the save folder.
    ASSERT_TRUE(pump_until(
        [] { return !pimo_capture_core::recording::is_in_hand(snapshot().phase); }, kLong))
        << static_cast<int>(snapshot().phase);
    EXPECT_FALSE(snapshot().error) << *snapshot().error;
    const fs::path videos = pulse_->directory() / "Pictures" / "Pimo Capture" / "Videos";
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(videos))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u) << videos;
    const fs::path project = saved[0];
    EXPECT_EQ(project.extension(), ".movo");

    // On disk: a project of two segments, each a movie with sound.
    const fs::path unpacked = pulse_->directory() / "unpacked";
    ASSERT_EQ(
        std::system(
            ("unzip -q -o '" + project.string() + "' -d '" + unpacked.string() + "'").c_str()),
        0);
    const auto segments = segments_of(unpacked);
    ASSERT_EQ(segments.size(), 2u) << [&] {
        std::string listed = project.string() + ":";
        for (const auto& entry : fs::recursive_directory_iterator(unpacked))
            listed += " " + entry.path().lexically_relative(unpacked).string();
        return listed;
    }();
    for (const auto& segment : segments) {
        auto streams = probe_streams(unpacked / segment.value("screen", ""));
        ASSERT_TRUE(streams.contains("streams")) << segment.dump();
        int video = 0, audio = 0;
        for (const auto& stream : streams["streams"]) {
            video += stream.value("codec_type", "") == "video";
            audio += stream.value("codec_type", "") == "audio";
        }
        EXPECT_EQ(video, 1) << segment.dump();
        EXPECT_GE(audio, 1) << segment.dump();
        // The presses on the HUD are no part of it: neither clicks nor keystrokes.
        for (const auto& chunk : segment.value("chunks", json::array())) {
            std::ifstream file(unpacked / chunk.value("path", ""));
            for (const auto& event : json::parse(file, nullptr, false)) {
                EXPECT_NE(event.value("kind", ""), "click") << event.dump();
                EXPECT_NE(event.value("kind", ""), "keys") << event.dump();
            }
        }
    }
    // Each edge is the window under the region, from the first frame on: the red ring around it
    // and the HUD leave no trace.
    for (const double at : {0.0, 1.0}) {
        const auto rgb = frame_rgb(unpacked / segments[0].value("screen", ""), at, 640, 360);
        ASSERT_EQ(rgb.size(), 640u * 360 * 3);
        int wrong = 0;
        std::string first;
        auto check = [&](int x, int y) {
            const auto* pixel = &rgb[(std::size_t(y) * 640 + x) * 3];
            if (std::abs(pixel[0] - 0x33) <= 16 && std::abs(pixel[1] - 0x66) <= 16 &&
                std::abs(pixel[2] - 0xcc) <= 16)
                return;
            if (wrong++ == 0)
                first = fmt::format("{},{} is {},{},{}", x, y, pixel[0], pixel[1], pixel[2]);
        };
        for (int x = 0; x < 640; ++x) {
            check(x, 0);
            check(x, 359);
        }
        for (int y = 0; y < 360; ++y) {
            check(0, y);
            check(639, y);
        }
        EXPECT_EQ(wrong, 0) << "at " << at << " s, first " << first;
    }

    // In Recent, as a video of that project at the region's size.
    auto services = shell::managed::of(app()).find<recent::Services>();
    ASSERT_TRUE(services);
    std::optional<pimo_capture_core::recent::RecentCapture> listed;
    ASSERT_TRUE(pump_until(
        [&] {
            for (const auto& entry : services->store->snapshot()) {
                auto* video = std::get_if<pimo_capture_core::recent::Video>(&entry.media);
                if (video && video->path == project)
                    listed = entry;
            }
            return listed.has_value();
        },
        kLong));
    EXPECT_EQ(listed->width, 640u);
    EXPECT_EQ(listed->height, 360u);
    // Named after its project, as long as its movie (the pause left out), taken when it began.
    EXPECT_EQ(listed->info.app, project.stem().string());
    std::int64_t movie_us = 0;
    for (const auto& segment : segments)
        movie_us += segment.value("durationUs", std::int64_t{0});
    EXPECT_EQ(std::get<pimo_capture_core::recent::Video>(listed->media).duration_ms,
              movie_us / 1000);
    EXPECT_GE(listed->info.captured_at.instant, before);
    EXPECT_LE(listed->info.captured_at.instant, running);
    // Its thumbnail is the project's poster frame: the window under the region.
    auto thumbnail = std::async(std::launch::async, [&] {
                         return recent::thumbnail(*services, listed->id);
                     }).get();
    ASSERT_TRUE(thumbnail);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, thumbnail->data(), thumbnail->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* poster = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(poster), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(poster), 144);
    const guchar* centre_pixel = gdk_pixbuf_get_pixels(poster) +
                                 72 * gdk_pixbuf_get_rowstride(poster) +
                                 128 * gdk_pixbuf_get_n_channels(poster);
    EXPECT_NEAR(centre_pixel[2], 0xcc, 16);
    g_object_unref(loader);
    // And open in the video editor, ready.
    ASSERT_TRUE(pump_until(
        [] {
            return app().window("video-editor") &&
                   std::holds_alternative<video_editor::phase::Ready>(
                       video_editor::session_view(app()).phase);
        },
        kLong));
}

// The toggle's Cancel during the countdown: nothing is recorded, and the start task ends with it
// (the suite's teardown joins the task runtime).
TEST_F(RecordingApp, ACancelDuringTheCountdownRecordsNothing) {
    json options = {{"quality", "balanced"},
                    {"countdownSeconds", 3},
                    {"keystrokes", "off"},
                    {"audio", {{"systemAudio", "off"}, {"microphone", {{"kind", "off"}}}}},
                    {"camera", nullptr}};
    auto session = start_region(options);
    ASSERT_TRUE(session);
    ASSERT_TRUE(pump_until(
        [] { return in_phase(RecordingPhase::Countdown) && !state().capture().active_session(); },
        kLong));
    toggle(app(), state(), **tasks_, tray::refresh_of(app()));
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Idle); }, kLong));
    EXPECT_EQ(snapshot().id, *session->recording);
    EXPECT_FALSE(snapshot().path);
}

// A recorded window that its client closes: the recording is kept up to the window's last frame,
// saved in "Videos" and listed in Recent, and the failure card says what happened and where the
// recording is; Dismiss hands it back and hides the HUD.
TEST_F(RecordingApp, ARecordedWindowClosedByItsClientIsKeptAndTheFailureCardSaysWhere) {
    auto recorded = std::make_unique<testing_x::WindowClient>(
        std::vector{testing_x::TestWindow(300, 200, 640, 360, 0xcc6633, "Recorded")});
    const std::uint32_t window = recorded->ids().at(0);
    auto session = open_recorder(launcher::CaptureSource::Region);
    ASSERT_TRUE(session);
    auto* page = overlay(session->frames.at(0).display.id.value);
    ASSERT_TRUE(page && harness_->wait_for(*page, "window.pimoFramework !== undefined"));
    json request = {{"session", session->id.value},
                    {"target", {{"kind", "window"}, {"window", window}}},
                    {"options",
                     {{"quality", "balanced"},
                      {"countdownSeconds", 0},
                      {"keystrokes", "off"},
                      {"audio", {{"systemAudio", "off"}, {"microphone", {{"kind", "off"}}}}},
                      {"camera", nullptr}}}};
    auto answer = harness_->run(
        *page, "return await pimoFramework.invoke('start_recording', " + request.dump() + ");");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    ASSERT_TRUE(pump_until(
        [] { return in_phase(RecordingPhase::Recording) && snapshot().elapsed_ms >= 1500; }, kLong))
        << static_cast<int>(snapshot().phase);

    recorded.reset();
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Failed); }, kLong))
        << static_cast<int>(snapshot().phase);
    const auto failed = snapshot();
    ASSERT_TRUE(failed.path) << failed.error.value_or("");
    const fs::path project = *failed.path;
    EXPECT_EQ(project.parent_path(), videos());
    EXPECT_EQ(failed.error,
              "The selected window is no longer available. The recording until then "
              "is saved as " +
                  project.string());
    ASSERT_TRUE(pump_until(
        [&] {
            GtkWindow* panel = hud_panel();
            return panel && shows_label(GTK_WIDGET(panel), "Recording couldn't finish") &&
                   shows_label(GTK_WIDGET(panel), *failed.error);
        },
        kLong))
        << toplevels();
    EXPECT_TRUE(listed_in_recent(project));

    // The project holds the second and more recorded before the window went.
    const fs::path unpacked = pulse_->directory() / "unpacked-window";
    ASSERT_EQ(
        std::system(
            ("unzip -q -o '" + project.string() + "' -d '" + unpacked.string() + "'").c_str()),
        0);
    const auto segments = segments_of(unpacked);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_GE(segments[0].value("durationUs", 0), 1'000'000);

    Presser presser;
    ASSERT_TRUE(click_hud(presser, "Dismiss"));
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Idle) && !hud_panel(); }, kLong))
        << static_cast<int>(snapshot().phase) << " " << toplevels();
    fs::remove(project);
}

// A microphone chosen as the default in Settings: the card of a display's recording shows the
// display's size and that microphone; once its source is gone the card marks it unavailable and
// Record waits, and once it is back the card takes it again (the page reads the inputs again
// when its window is focused).
TEST_F(RecordingApp, TheSetupCardFollowsTheChosenMicrophoneAsItGoesAndComesBack) {
    const std::string description = "Desk Microphone";
    const std::string remap = pulse_->addMicrophone("desk", description);
    constexpr const char* kMicrophone = "[aria-label=\"Microphone input\"]";
    ASSERT_TRUE(choose_in_settings(kMicrophone, description));
    struct Restore {
        ~Restore() {
            EXPECT_TRUE(choose_in_settings(kMicrophone, "Off"));
            close_settings();
        }
    } restore;

    Presser presser;
    auto* page = open_screen_recorder(presser);
    ASSERT_TRUE(page);
    json card = ready_card(*page);
    ASSERT_TRUE(is_ready(card)) << card.dump();
    EXPECT_EQ(card.value("size", json()), "1920 × 1080") << card.dump();
    EXPECT_TRUE(card.value("detail", "").starts_with("Mic: " + description)) << card.dump();
    EXPECT_EQ(card.value("alerts", json::array()), json::array()) << card.dump();

    // Gone (read again when the page's window is focused): the choice stays, shown unavailable,
    // and blocks Record.
    pulse_->command("pactl unload-module " + remap);
    ASSERT_TRUE(pump_until(
        [&] {
            harness_->run(*page, "window.dispatchEvent(new Event('focus')); return true;");
            card = setup_card(*page);
            return card.is_object() && card.value("chip", "").ends_with("Mic unavailable");
        },
        kLong))
        << card.dump();
    EXPECT_FALSE(card.value("record", true));
    EXPECT_EQ(card.value("alerts", json::array()),
              json::array({"Microphone unavailable. Open Inputs to choose an input or allow "
                           "access."}));

    // Back under the same name: the card takes it again and Record can start.
    pulse_->command(
        "pactl load-module module-remap-source source_name=desk master=desk_feed.monitor "
        "\"source_properties='device.description=\\\"" +
        description + "\\\"'\"");
    ASSERT_TRUE(pump_until(
        [&] {
            harness_->run(*page, "window.dispatchEvent(new Event('focus')); return true;");
            card = setup_card(*page);
            return card.is_object() && card.value("record", false);
        },
        kLong))
        << card.dump();
    EXPECT_TRUE(card.value("detail", "").starts_with("Mic: " + description)) << card.dump();
    EXPECT_EQ(card.value("alerts", json::array()), json::array()) << card.dump();
    cancel_selection();
}

// The shown top-level window of the setup camera bubble (the one square window of 168 pixels),
// or null.
GtkWindow* camera_bubble() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* each = windows; each && !found; each = each->next) {
        auto* window = GTK_WINDOW(each->data);
        if (gtk_widget_get_mapped(GTK_WIDGET(window)) &&
            gtk_widget_get_allocated_width(GTK_WIDGET(window)) == 168 &&
            gtk_widget_get_allocated_height(GTK_WIDGET(window)) == 168)
            found = window;
    }
    g_list_free(windows);
    return found;
}

// The screen's pixel at (x, y) as red, green and blue.
std::array<int, 3> screen_pixel(int x, int y) {
    Display* display = gdk_x11_get_default_xdisplay();
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return {-1, -1, -1};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
}

// Choosing a camera on the setup card shows the setup bubble with the camera's picture (the
// double's frames are grey, one half darker than the other); "Off" takes it away.
TEST_F(RecordingApp, ACameraChosenOnTheSetupCardShowsItsBubbleAndOffTakesItAway) {
    pimo_capture_platform_linux::testing::use_fake_camera("desk", "Desk Camera", 15);
    struct Restore {
        ~Restore() { pimo_capture_platform_linux::testing::use_real_cameras(); }
    } restore;

    Presser presser;
    presser.move(960, 540);
    auto session = open_recorder(launcher::CaptureSource::Screen);
    ASSERT_TRUE(session);
    auto* page = overlay(session->frames.at(0).display.id.value);
    ASSERT_TRUE(page);
    ASSERT_EQ(camera_bubble(), nullptr);

    // As a person does: open the card's Inputs and pick the camera once it is listed. The lists
    // are read again when the page's window is focused; a read restarted before it answers would
    // never settle, so that is asked at most every 5 seconds.
    const std::string find =
        "const select = document.querySelector('select[aria-label=\"Camera input\"]');"
        "const option = (text) => select && !select.disabled &&"
        "  [...select.options].find(o => o.textContent === text);";
    const auto choose = [&](const std::string& text) {
        auto refreshed = std::chrono::steady_clock::now();
        const bool listed = pump_until(
            [&] {
                std::string script =
                    "document.querySelector('[role=dialog][aria-label=\"Record screen\"] "
                    "button[aria-label=\"Recording inputs\"]:not([aria-expanded=true])')"
                    "?.click();";
                if (std::chrono::steady_clock::now() - refreshed > std::chrono::seconds(5)) {
                    refreshed = std::chrono::steady_clock::now();
                    script += "window.dispatchEvent(new Event('focus'));";
                }
                return harness_
                           ->run(*page,
                                 script + find + "return !!option(" + json(text).dump() + ");")
                           .value("ok", json(false)) == json(true);
            },
            kLong);
        if (!listed)
            return false;
        harness_->run(*page, find + "const chosen = option(" + json(text).dump() +
                                 ");"
                                 "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype,"
                                 "  'value').set.call(select, chosen.value);"
                                 "select.dispatchEvent(new Event('change', {bubbles: true}));"
                                 "return true;");
        // The card holds the choice once the preview was asked for.
        return pump_until(
            [&] {
                return harness_
                           ->run(*page, find + "const chosen = option(" + json(text).dump() +
                                            ");return !!chosen && select.value === "
                                            "chosen.value;")
                           .value("ok", json(false)) == json(true);
            },
            kLong);
    };
    ASSERT_TRUE(choose("Desk Camera")) << "no camera to choose on the setup card";

    // The bubble maps with the camera's picture: two grey halves 80 pixels apart that differ.
    std::array<int, 3> left{};
    std::array<int, 3> right{};
    const auto grey = [](const std::array<int, 3>& p) {
        return std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16;
    };
    EXPECT_TRUE(pump_until(
        [&] {
            GtkWindow* bubble = camera_bubble();
            if (!bubble)
                return false;
            const auto [x, y] = centre(GTK_WIDGET(bubble));
            left = screen_pixel(x - 40, y);
            right = screen_pixel(x + 40, y);
            return grey(left) && grey(right) && std::abs(left[1] - right[1]) > 20;
        },
        kLong))
        << "bubble: " << (camera_bubble() != nullptr) << ", left " << left[0] << "," << left[1]
        << "," << left[2] << ", right " << right[0] << "," << right[1] << "," << right[2];

    ASSERT_TRUE(choose("Off"));
    EXPECT_TRUE(pump_until([] { return camera_bubble() == nullptr; }, kLong));
    cancel_selection();
}

// Settings' Recording section in its own window: choosing "Smaller file" saves `compact` as the
// default quality in settings.json.
TEST_F(RecordingApp, SmallerFileInSettingsIsSavedAsTheCompactQuality) {
    ASSERT_TRUE(choose_in_settings("#default-recording-quality", "Smaller file"));
    const fs::path config = pulse_->directory() / ".config";
    json saved;
    EXPECT_TRUE(pump_until(
        [&] {
            for (const auto& entry : fs::recursive_directory_iterator(config)) {
                if (entry.path().filename() != "settings.json")
                    continue;
                std::ifstream file(entry.path());
                saved = json::parse(file, nullptr, false);
                if (saved.is_object() &&
                    saved.value("recording", json::object()).value("quality", "") == "compact")
                    return true;
            }
            return false;
        },
        kLong))
        << saved.dump();
    EXPECT_EQ(state().settings().get().recording.quality,
              pimo_capture_core::recording::options::RecordingQuality::Compact);
    close_settings();
}

// The setup card of a display's recording: Enter, taken by the overlay holding the keyboard,
// starts the countdown and closes the overlay.
TEST_F(RecordingApp, EnterOnTheSetupCardStartsTheCountdown) {
    Presser presser;
    presser.move(960, 540);
    auto session = open_recorder(launcher::CaptureSource::Screen);
    ASSERT_TRUE(session);
    auto* page = overlay(session->frames.at(0).display.id.value);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pump_until(
        [&] {
            auto answer = harness_->run(
                *page,
                "return document.querySelector('[role=dialog][aria-label=\"Record screen\"] "
                "[aria-keyshortcuts=Enter]:not([disabled])') !== null;");
            return answer.value("ok", json(false)) == json(true);
        },
        kLong))
        << "no setup card with Record";
    ASSERT_TRUE(state().capture().active_session());
    presser.key(XK_Return);
    ASSERT_TRUE(pump_until(
        [] { return in_phase(RecordingPhase::Countdown) && !state().capture().active_session(); },
        kLong))
        << static_cast<int>(snapshot().phase);
    EXPECT_EQ(snapshot().id, *session->recording);
    toggle(app(), state(), **tasks_, tray::refresh_of(app()));
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Idle); }, kLong));
}

// A recorder launched just as Settings closes: the window manager gives the focus to another
// client only after the capture began, which is where the capture began, not the user leaving.
// Each of two selections in a row shows its setup card.
TEST_F(RecordingApp, ARecorderLaunchedAsSettingsClosesKeepsItsSelection) {
    ASSERT_TRUE(choose_in_settings("#default-recording-quality", "Smaller file"));
    close_settings();
    Presser presser;
    presser.move(960, 540);
    for (int round = 0; round < 2; ++round) {
        auto session = open_recorder(launcher::CaptureSource::Screen);
        ASSERT_TRUE(session) << "selection " << round;
        auto* page = overlay(session->frames.at(0).display.id.value);
        ASSERT_TRUE(page);
        json card = ready_card(*page);
        ASSERT_TRUE(is_ready(card)) << "selection " << round << ": " << card.dump();
        EXPECT_TRUE(state().capture().active_session());
        cancel_selection();
    }
}

// The recording hotkey with nothing recorded: the launcher alone in front, Settings closed, the
// Recorder chosen in it.
TEST_F(RecordingApp, TheRecordingHotkeyWhileIdleShowsTheLauncherAloneWithTheRecorderChosen) {
    ASSERT_TRUE(open_recording_settings());
    (void)app().run_on_main_thread([] {
        (void)launcher::select_tool(app(), *tray::refresh_of(app()),
                                    launcher::CaptureTool::Screenshot);
        toggle(app(), state(), **tasks_, tray::refresh_of(app()));
    });
    EXPECT_TRUE(pump_until(
        [] {
            auto* main = app().window("main");
            return main && main->is_visible() && !app().window(settings::window::kLabel) &&
                   state().settings().get().capture_tool == launcher::CaptureTool::Recorder;
        },
        kLong));
    EXPECT_FALSE(state().capture().active_session());
    EXPECT_TRUE(in_phase(RecordingPhase::Idle));
    (void)app().run_on_main_thread([] {
        if (auto* main = app().window("main"))
            main->close();
    });
    EXPECT_TRUE(pump_until([] { return !app().window("main"); }, kLong));
}

// "Videos" replaced, for as long as this lives, by a folder where nobody may make a file (even
// root: a folder of the kernel's); then the real folder again.
class RefusingVideos {
  public:
    explicit RefusingVideos(fs::path videos) : videos_(std::move(videos)) {
        fs::create_directories(videos_);
        fs::rename(videos_, real());
        fs::create_directory_symlink("/sys/kernel", videos_);
    }
    ~RefusingVideos() {
        fs::remove(videos_);
        fs::rename(real(), videos_);
    }
    RefusingVideos(const RefusingVideos&) = delete;
    RefusingVideos& operator=(const RefusingVideos&) = delete;

  private:
    fs::path real() const { return videos_.parent_path() / "Videos.real"; }
    fs::path videos_;
};

// A "Videos" folder that refuses files is said on the setup card when Record is pressed, and
// nothing is recorded.
TEST_F(RecordingApp, AVideosFolderThatRefusesFilesIsSaidOnTheCardBeforeRecording) {
    RefusingVideos refusing(videos());
    Presser presser;
    auto* page = open_screen_recorder(presser);
    ASSERT_TRUE(page);
    json card = ready_card(*page);
    ASSERT_TRUE(is_ready(card)) << card.dump();
    presser.key(XK_Return);
    const std::string said = "Recordings can't be saved in " + videos().string() +
                             ": Permission denied. Choose another save folder in Settings.";
    EXPECT_TRUE(pump_until(
        [&] {
            card = setup_card(*page);
            return card.is_object() && card.value("alerts", json::array()) == json::array({said});
        },
        kLong))
        << card.dump();
    EXPECT_TRUE(in_phase(RecordingPhase::Selecting));
    // Left as the card's Cancel leaves it.
    harness_->run(*page, "return await pimoFramework.invoke('cancel_capture', {session: " +
                             std::to_string(state().capture().active_session()->id.value) + "});");
    EXPECT_TRUE(pump_until([] { return !state().capture().active_session(); }, kLong));
}

// "Videos" starts refusing files while the recording runs: Stop keeps the recording in the
// program's own folder, the failure card names the folder that refused and where the recording
// is, and Recent lists it from there.
TEST_F(RecordingApp, AVideosFolderThatRefusesTheRecordingAtStopKeepsItAndSaysWhere) {
    ASSERT_TRUE(recording_region(false, 1000));
    RefusingVideos refusing(videos());
    Presser presser;
    ASSERT_TRUE(click_hud(presser, "Stop recording"));
    ASSERT_TRUE(pump_until([] { return in_phase(RecordingPhase::Failed); }, kLong))
        << static_cast<int>(snapshot().phase);
    const auto failed = snapshot();
    ASSERT_TRUE(failed.path);
    const fs::path kept = *failed.path;
    EXPECT_EQ(kept.parent_path().filename(), "kept");
    EXPECT_TRUE(fs::is_regular_file(kept));
    EXPECT_EQ(failed.error, "Couldn't save the recording in " + videos().string() +
                                ": Permission denied. It is kept as " + kept.string());
    EXPECT_TRUE(pump_until(
        [&] {
            GtkWindow* panel = hud_panel();
            return panel && shows_label(GTK_WIDGET(panel), *failed.error);
        },
        kLong))
        << toplevels();
    EXPECT_TRUE(listed_in_recent(kept));
    ASSERT_TRUE(click_hud(presser, "Dismiss"));
    EXPECT_TRUE(pump_until([] { return in_phase(RecordingPhase::Idle); }, kLong));
}

// Quit from the tray while recording: the quit waits while the HUD says it is saving, and the
// exit is let through only once the recording is in "Videos" and in Recent. (Last: the program
// has quit afterwards.)
TEST_F(RecordingApp, QuitWhileRecordingSavesTheRecordingBeforeTheExit) {
    ASSERT_TRUE(recording_region(true, 2000));
    (void)app().run_on_main_thread(
        [] { tray::on_menu_event(*tray::refresh_of(app())->tray(), "quit"); });
    bool saving = false;
    ASSERT_TRUE(pump_until(
        [&] {
            GtkWindow* panel = hud_panel();
            saving = saving || (panel && shows_label(GTK_WIDGET(panel), "Saving…"));
            return app().exit_code() == 0;
        },
        kLong))
        << static_cast<int>(snapshot().phase);
    EXPECT_TRUE(saving) << "the HUD said it was saving while the quit waited";
    EXPECT_TRUE(shell::shutdown::is_finished(app()));
    const auto stopped = snapshot();
    EXPECT_EQ(stopped.phase, RecordingPhase::Completed);
    ASSERT_TRUE(stopped.path);
    EXPECT_EQ(fs::path(*stopped.path).parent_path(), videos());
    EXPECT_TRUE(fs::is_regular_file(*stopped.path));
    EXPECT_TRUE(listed_in_recent(*stopped.path));
}

}  // namespace
}  // namespace pimo_capture_lib::recording
