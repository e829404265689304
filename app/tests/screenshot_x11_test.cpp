// The screenshot outputs on an X desktop of the test's own (Xvfb with two monitors, openbox):
// a page on the application's origin loads a frozen frame through the private scheme and posts
// copy and share exports, which reach the clipboard (read back by a second X client), an image
// project, the Recent list, the card (the real one on the capture's monitor) and the share job.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/src/capture/capture.hpp"
#include "app/src/image_editor/capture.hpp"
#include "app/src/quick_access/quick_access.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/screenshot/hooks.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/pages.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/shortcuts.hpp"
#include "app/tests/capture_x11_probe.hpp"
#include "app/tests/screenshot_x11_stacking.hpp"
#include "app/tests/support/page_harness.hpp"
#include "core/src/time.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/native_switches.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// LeakSanitizer looks this function up by its unmangled name and reads one pattern per line. Leaks
// with a frame in the listed libraries are left out of the report; leaks without one still fail
// the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libatk\n";
}

namespace pimo_capture_lib {
namespace {

namespace core = pimo_capture_core;
namespace fs = std::filesystem;
namespace testing_x = pimo_capture_platform_linux::testing;
using capture::CaptureMode;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;
using Application = pimo_framework::application::Application;

constexpr auto kDeadline = std::chrono::seconds(60);

// Stands in for the capture worker through the hook set at set-up. The session is begun off the
// GTK thread, then either announced under `token` or, when it can't begin, `token` is cancelled.
// The thread is detached and holds `app` by reference, so the application has to outlive it.
void start_worker(Application& app, std::uint64_t token, CaptureMode mode, bool exclude) {
    std::thread([&app, token, mode, exclude] {
        auto& service = shell::managed::of(app).get<shell::AppState>().capture();
        auto session =
            service.begin(core::time::local_now(core::time::SystemClock{}), mode, exclude);
        if (session)
            capture::announce(app, std::move(*session), token);
        else
            pimo_capture_platform_linux::window::cancel_capture(token);
    }).detach();
}

// What the outputs handed to the features not built here.
struct Handed {
    std::mutex mutex;  // guards everything below
    // Grows over the whole suite and is cleared by the stacking case alone, so cases look at
    // back() for their own card.
    std::vector<screenshot::CardRequest> cards;
    // As long as this is held the capture's output slot is taken; resetting it ends the pretended
    // share.
    std::optional<core::capture::CaptureExportLease> share_lease;
    std::optional<screenshot::CapturedSelection> shared;
    std::optional<core::image::RgbaImage> shared_output;
    // Cards also go to the real shelf.
    bool to_shelf = false;
    std::shared_ptr<quick_access::ShelfStore> shelf;  // set once at set-up
};

// Reads the clipboard as another X client does.
std::optional<std::string> read_clipboard(const std::string& target) {
    // The reader is a process of its own, so the data has to travel through the X selection and
    // can't be served from this process's memory.
    auto command = fmt::format("{} read CLIPBOARD {}", PIMO_CLIPBOARD_CLIENT, target);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char chunk[4096];
    // Appended by count, since PNG data contains zero bytes that would end a C string.
    while (auto n = fread(chunk, 1, sizeof chunk, pipe))
        out.append(chunk, n);
    // A non-zero exit gives nullopt, which keeps a failed read apart from an empty clipboard.
    return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// One desktop, one application and one set of stores serve all the cases through static pointers,
// while each case opens a capture session of its own. Recent entries, cards and files therefore
// carry over from case to case, and a case that counts them has to allow for what ran before it.
class ScreenshotOutputs : public ::testing::Test {
  protected:
    // The order matters: the X desktop and the bus come first, then the environment, then
    // gtk_init, and only then the application, whose overlays need all of them.
    static void SetUpTestSuite() {
        desktop_ = new testing_x::XDesktop();
        // A bus of the suite's own that starts no service, so no desktop portal mounts its
        // folders inside the suite's cache (the runtime folder when none is set).
        bus_ = new pimo_framework::testing::SessionBus;
        // GTK and GLib read these variables while they start and keep what they found, so they
        // have to be set before gtk_init.
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // The process id keeps two runs at the same time out of each other's files.
        data_ = new fs::path(fs::temp_directory_path() /
                             ("screenshot-x11-test-" + std::to_string(getpid())));
        fs::create_directories(*data_);
        setenv("XDG_DATA_HOME", (*data_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*data_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*data_ / "cache").c_str(), 1);
        gtk_init(nullptr, nullptr);
        // A window of another X client, there to own the keyboard before each capture; SetUp
        // activates it and waits for its focus.
        editor_ = new testing_x::WindowClient(
            {testing_x::TestWindow(0, 0, 1920, 1080, 0x3366cc, "Editor")});
        handed_ = new Handed();
        testing::HarnessOptions options;
        options.record_private_scheme = false;
        options.assemble = [](Application& app) {
            auto store = shell::pages::resolver(
                shell::pages::Source::embedded(shell::pages::embedded_assets()), "");
            auto stand_ins =
                shell::pages::resolver(shell::pages::Source::folder(PIMO_CAPTURE_TEST_PAGES), "");
            // The test's own pages win over the embedded ones of the same path; anything they lack
            // falls through to the real assets.
            app.set_assets([store, stand_ins](std::string_view path) {
                auto found = stand_ins(path);
                return found ? found : store(path);
            });
            auto& states = shell::managed::of(app);
            auto tasks = std::make_shared<shell::tasks::TaskRuntime>();
            states.manage(tasks);
            auto state = shell::AppState::create(
                pimo_capture_project_storage::DocumentStore::in_data_folder(*data_ / "data"));
            // The folder and the pattern set below decide where projects land: the copy case
            // expects Pictures/Images/Shot.movo under the data folder.
            auto settings =
                settings::store::SettingsStore::load(*data_ / "config", shortcuts::default_hotkey);
            (void)settings->update(settings::store::SaveFolder{*data_ / "Pictures"});
            (void)settings->update(settings::store::FileNamePattern{"Shot"});
            state->install_settings(settings);
            states.manage(state);
            states.manage(settings);
            states.manage(std::make_shared<shell::shutdown::Shutdown>(shell::shutdown::Steps{}));
            capture::shell(app).hooks.start_worker = &start_worker;
            auto recent = recent::install(app, core::recent::RecentLimits{});
            ASSERT_TRUE(recent);
            shell::protocol::install(app, tasks, *recent);
            auto shelf = quick_access::install(app, tasks, state->platform(), state->platform());
            ASSERT_TRUE(shelf);
            handed_->shelf = *shelf;
            // Swaps the two outward ends of an export for recorders, so that cases can inspect
            // what would have reached the card and the share job.
            screenshot::outputs(app).update([shelf = *shelf](screenshot::Hooks& hooks) {
                hooks.show_card = [shelf](Application&, screenshot::CardRequest card) {
                    bool to_shelf = false;
                    {
                        // The flag is read under the lock but acted on after it is released, so
                        // the shelf's code doesn't run with the mutex held.
                        std::lock_guard lock(handed_->mutex);
                        handed_->cards.push_back(card);
                        to_shelf = handed_->to_shelf;
                    }
                    if (to_shelf)
                        quick_access::show_output(*shelf, std::move(card));
                };
                hooks.start_share =
                    [](Application&, core::capture::SessionId,
                       core::capture::CaptureExportLease lease, core::image::RgbaImage output,
                       screenshot::CapturedSelection selection) -> core::Result<void> {
                    // Takes over the lease, the output and the selection and reports success
                    // without uploading. The share then looks as if it were still running until a
                    // case resets the lease.
                    std::lock_guard lock(handed_->mutex);
                    handed_->share_lease.emplace(std::move(lease));
                    handed_->shared.emplace(std::move(selection));
                    handed_->shared_output.emplace(std::move(output));
                    return {};
                };
            });
        };
        harness_ = new testing::PageHarness(std::move(options));
        auto& app = harness_->application();
        capture::prewarm_overlays(app, *shell::platform::adapter(app));
        // One overlay for each of the desktop's two monitors. They must exist before a page can be
        // waited for by its label.
        pump_until([&] { return capture::overlay_windows(app).size() == 2; }, kDeadline);
        // The pages post from the application's origin once they have loaded.
        for (const auto& label : capture::overlay_windows(app))
            pimo_framework::testing::wait_for_page(*app.window(label));
    }
    // Takes things down from the inside out: first what still refers to the services, then the
    // shell's state, then the harness, and the X desktop and the bus last, because windows and
    // clients still need them while they close.
    static void TearDownTestSuite() {
        {
            // The lease goes before the state that holds the capture service, in case the share
            // case stopped before giving it back.
            std::lock_guard lock(handed_->mutex);
            handed_->share_lease.reset();
        }
        handed_->shelf.reset();
        pimo_capture_platform_linux::testing::detach_quick_access();
        // The pools and the shell's state go while the application lives.
        shell::managed::forget(app());
        // The hooks installed in the application use handed_, so the harness is deleted before it.
        delete harness_;
        delete editor_;
        delete handed_;
        fs::remove_all(*data_);
        delete data_;
        delete desktop_;
        delete bus_;
    }

    void SetUp() override {
        // Each case starts from the editor in front, with the keyboard.
        probe_.activate(editor_->ids()[0]);
        // Focus arrives through the window manager some time after the request; a capture started
        // earlier would not find the editor holding the keyboard.
        ASSERT_TRUE(pump_until([&] { return probe_.focus() == editor_->ids()[0]; }, kDeadline));
    }
    // A case may stop at a failed assertion with its session open. Closing that session here, and
    // giving its focus back, lets the next case begin from a desktop without a capture.
    void TearDown() override {
        if (auto session = service().active_session()) {
            (void)capture::close(app(), session->id, capture::CloseReason::Cancelled);
            pimo_capture_platform_linux::window::yield_focus(session->id.value);
        }
        // Runs the loop a little longer so that events left by the closing are handled in this
        // case and not in the next.
        pump_for(std::chrono::milliseconds(100));
    }

    static Application& app() { return harness_->application(); }
    static core::capture::CaptureService& service() {
        return shell::managed::of(app()).get<shell::AppState>().capture();
    }
    // Starts a region capture and waits until the shell's binding is marked presented, since the
    // pages can't be driven as an overlay before that. Returns nullopt when the deadline passes
    // first.
    std::optional<capture::SessionInfo> open_session() {
        capture::begin(app(), CaptureMode::Region);
        if (!pump_until(
                [&] {
                    auto binding = capture::shell(app()).binding();
                    return binding && binding->presented;
                },
                kDeadline))
            return std::nullopt;
        return service().active_session();
    }
    pimo_framework::window::Window& page(const capture::SessionInfo& session,
                                         std::size_t frame = 0) {
        // at() throws for a frame the session doesn't have, and the dereference relies on the
        // overlays made at set-up still being there.
        return *app().window(capture::overlay_label(session.frames.at(frame).display.id));
    }
    // The body of an export of the 4 × 3 pixels at (10, 10) of a display (the first unless told),
    // as script, and the address it goes to.
    static std::string export_script(const capture::SessionInfo& session, std::string_view action,
                                     std::size_t frame = 0) {
        // The script ends with a promise named `posted` that yields [status, text]; the caller
        // appends what to do with it. The length is written little-endian, as the upload reader
        // expects, and no pixels follow the JSON. The area in the address repeats sourceArea, so
        // the two have to be changed together.
        return fmt::format(R"JS(
            const meta = JSON.stringify({{sourceArea: {{x: 10, y: 10, width: 4, height: 3}},
                logicalWidth: 4, logicalHeight: 3, edit: {{version: 1, annotations: []}}}});
            const text = new TextEncoder().encode(meta);
            const body = new Uint8Array(4 + text.length);
            new DataView(body.buffer).setUint32(0, text.length, true);
            body.set(text, 4);
            const posted = fetch("pimo-capture://localhost/export/{}/{}/{}/10,10,4,3",
                                 {{method: "POST", body}})
                .then(async (r) => [r.status, await r.text()]);)JS",
                           session.id.value, session.frames.at(frame).display.id.value, action);
    }
    // Starts a save from the page without waiting for its answer.
    void start_save(const capture::SessionInfo& session) {
        // The answer comes only once the sheet is dealt with, and waiting here would keep the case
        // from pressing its keys. The promise is parked on the page's window object for
        // save_answer to await later.
        harness_->run(page(session),
                      export_script(session, "save") + "window.__saved = posted; return true;");
    }
    // Needs start_save to have run on the same page. A script that fails has no "ok" entry and
    // gives null, which equals no expected answer.
    nlohmann::json save_answer(const capture::SessionInfo& session) {
        return harness_->run(page(session), "return await window.__saved;")
            .value("ok", nlohmann::json());
    }
    // Our visible top-level titled `title`.
    static GtkWindow* toplevel(std::string_view title) {
        // GTK hands over the list but not the windows in it, so the list alone is freed. A window
        // without a title is passed over, and the last match wins.
        GList* all = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* item = all; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            const char* text = gtk_window_get_title(window);
            if (text && title == text && gtk_widget_get_visible(GTK_WIDGET(window)))
                found = window;
        }
        g_list_free(all);
        return found;
    }
    static GtkWindow* sheet() { return toplevel("Export PNG Image"); }
    static GtkWindow* question() {
        GList* all = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        // Picked by type, so it doesn't depend on the question's wording. The sheet is a file
        // chooser and doesn't match.
        for (GList* item = all; item; item = item->next)
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_WINDOW(item->data);
        g_list_free(all);
        return found;
    }
    // Waits for the sheet with the keyboard, and points it at `folder` with `name`.
    GtkWindow* sheet_at(const capture::SessionInfo& session, const fs::path& folder,
                        const std::string& name) {
        // Returns null when no sheet appears; the checks after that are recorded without stopping
        // the helper.
        if (!pump_until([&] { return sheet() != nullptr; }, kDeadline))
            return nullptr;
        auto* shown = sheet();
        auto placement = probe_.placement(shown);
        // Override-redirect windows are left alone by the window manager. The sheet therefore has
        // to put itself above the overlay and take the keyboard by its own means, which the next
        // checks confirm.
        EXPECT_TRUE(placement.overrideRedirect);
        EXPECT_TRUE(screenshot_probe::stacked_above(shown, page(session).native_handle()));
        // The folder has to exist before the chooser is pointed at it.
        fs::create_directories(folder);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(shown), folder.c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(shown), name.c_str());
        // Keys go to whichever window has the focus, so a Return or Escape sent earlier would miss
        // the sheet.
        EXPECT_TRUE(pump_until([&] { return probe_.focus() == screenshot_probe::x_window(shown); },
                               kDeadline));
        // The chooser loads its folder asynchronously; the pause lets it take in folder and name
        // before a key arrives.
        pump_for(std::chrono::milliseconds(200));
        return shown;
    }

    // Posts an export and waits for its answer: the status and the body's text.
    nlohmann::json post_export(const capture::SessionInfo& session, std::string_view action,
                               std::size_t frame = 0) {
        // `frame` picks both the page that posts and the display named in the address. Meant for
        // exports that are answered without a dialog, since nothing else in the case runs until
        // the answer is in.
        return harness_
            ->run(page(session, frame),
                  export_script(session, action, frame) + "return await posted;")
            .value("ok", nlohmann::json());
    }
    // Our mapped quick-access card panels.
    static std::vector<GtkWindow*> card_panels() {
        std::vector<GtkWindow*> found;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item; item = item->next) {
            auto* widget = GTK_WIDGET(item->data);
            // The panels are told apart by their accessible description. One that exists but is
            // unmapped is not counted, so a hidden card reads as gone.
            const char* about = atk_object_get_description(gtk_widget_get_accessible(widget));
            if (about && std::string_view(about) == "Screenshot quick access" &&
                gtk_widget_get_mapped(widget))
                found.push_back(GTK_WINDOW(widget));
        }
        g_list_free(all);
        return found;
    }

    // Not static, unlike the members below: each case gets a fresh connection object.
    capture_probe::XProbe probe_;
    // Plain pointers, so that TearDownTestSuite decides when each object goes and no destructor
    // runs after main with its display already closed.
    static inline testing_x::XDesktop* desktop_ = nullptr;
    static inline pimo_framework::testing::SessionBus* bus_ = nullptr;
    static inline testing_x::WindowClient* editor_ = nullptr;
    static inline fs::path* data_ = nullptr;
    static inline Handed* handed_ = nullptr;
    static inline testing::PageHarness* harness_ = nullptr;
};

TEST_F(ScreenshotOutputs, AFrameServesItsFrozenPixelsOnlyWhileTheSessionIsOpen) {
    auto session = open_session();
    ASSERT_TRUE(session);
    const auto& first = session->frames[0];
    auto frame = service().frame(session->id, first.display.id);
    ASSERT_TRUE(frame);
    // Compares a sample instead of sending the whole frame back through the script result. The
    // step of 4099 leaves a remainder of 3 when divided by 4, so successive samples fall on
    // channels 0, 3, 2, 1 and all four are covered. The modulus keeps the sum small and exact in
    // JavaScript.
    auto script = fmt::format(R"JS(
        const r = await fetch("pimo-capture://localhost/frame/{}/{}");
        const b = new Uint8Array(await r.arrayBuffer());
        let sum = 0;
        for (let i = 0; i < b.length; i += 4099) sum = (sum + b[i]) % 1000003;
        return [r.status, b.length, sum];)JS",
                              session->id.value, first.display.id.value);
    auto pixels = frame->image.pixels();
    // The same step and modulus as in the script; changing one side alone breaks the comparison.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4099)
        sum = (sum + pixels[i]) % 1000003;
    EXPECT_EQ(harness_->run(page(*session), script).value("ok", nlohmann::json()),
              (nlohmann::json{200, pixels.size(), sum}));
    // Only a weak reference stays behind. With the case's own share dropped on the next line,
    // expiry shows that no other owner is left.
    std::weak_ptr<const core::ports::DisplayFrame> watched = frame;
    frame.reset();

    ASSERT_TRUE(capture::close(app(), session->id, capture::CloseReason::Cancelled));
    pimo_capture_platform_linux::window::yield_focus(session->id.value);
    // Nothing keeps the frozen frame once the capture has ended: not the overlay's backdrop, not
    // the answer the page has read.
    EXPECT_TRUE(pump_until([&] { return watched.expired(); }, kDeadline));
    // The page outlives its session, so it can ask again for the same address; the answer is now
    // 404 with an empty body.
    auto gone =
        harness_->run(page(*session), R"JS(
        const r = await fetch(")JS" +
                                          fmt::format("pimo-capture://localhost/frame/{}/{}",
                                                      session->id.value, first.display.id.value) +
                                          R"JS(");
        return [r.status, (await r.arrayBuffer()).byteLength];)JS");
    EXPECT_EQ(gone.value("ok", nlohmann::json()), (nlohmann::json{404, 0}));
}

TEST_F(ScreenshotOutputs, ACopyLeavesThePngOnTheClipboardAProjectARecentEntryAndACard) {
    auto session = open_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(post_export(*session, "copy"), (nlohmann::json{204, ""}));
    // The card is not assumed to be there when the answer arrives, so the case polls for it,
    // taking the lock for each look.
    ASSERT_TRUE(pump_until(
        [&] {
            std::lock_guard lock(handed_->mutex);
            return !handed_->cards.empty();
        },
        kDeadline));
    // A finished copy ends the capture, unlike a share, which keeps it open.
    EXPECT_FALSE(service().is_active(session->id));
    screenshot::CardRequest card;
    {
        std::lock_guard lock(handed_->mutex);
        card = handed_->cards.back();
    }
    EXPECT_EQ(card.image->width(), 4u);
    EXPECT_EQ(card.image->height(), 3u);
    // Nothing was written to a place the user chose; the project below is the one file the card
    // knows of.
    EXPECT_FALSE(card.saved);
    ASSERT_TRUE(card.project);
    // Put together from the settings made at set-up: the save folder, then Images, then the name
    // pattern "Shot".
    EXPECT_EQ(*card.project, *data_ / "Pictures" / "Images" / "Shot.movo");
    EXPECT_TRUE(fs::is_regular_file(*card.project));

    // This process answers the reader's request: the loop runs while it waits.
    std::optional<std::string> png;
    // `png` is written before the flag is raised and looked at only after the join, so it needs no
    // lock of its own.
    std::atomic<bool> read{false};
    std::thread reader([&] {
        png = read_clipboard("image/png");
        read = true;
    });
    pump_until([&] { return read.load(); }, kDeadline);
    reader.join();
    ASSERT_TRUE(png);
    // Byte for byte the card's PNG, so the clipboard and the card carry the same encoding and not
    // just the same picture.
    EXPECT_EQ(*png, std::string(card.png.begin(), card.png.end()));

    auto services = shell::managed::of(app()).get<recent::Services>().store->snapshot();
    // Exactly one entry, in a store the whole suite shares: the case counts on running before the
    // others that add to Recent.
    ASSERT_EQ(services.size(), 1u);
    const auto& image = std::get<core::recent::Image>(services[0].media);
    EXPECT_EQ(image.project, card.project);
}

TEST_F(ScreenshotOutputs, AShareHoldsTheOutputSlotAndIsRememberedOnceItsUploadEnds) {
    auto session = open_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(post_export(*session, "share"), (nlohmann::json{204, ""}));
    {
        std::lock_guard lock(handed_->mutex);
        ASSERT_TRUE(handed_->share_lease);
        EXPECT_EQ(handed_->share_lease->session(), session->id);
        ASSERT_TRUE(handed_->shared);
        EXPECT_EQ(handed_->shared->source.width(), 4u);
    }
    // With the lease held, a second output is turned away with a 400 and the session goes on, so
    // the refusal costs the user nothing.
    EXPECT_EQ(post_export(*session, "copy"),
              (nlohmann::json{400,
                              "invalid request: Another output is already running for this "
                              "capture"}));
    EXPECT_TRUE(service().is_active(session->id));

    // The share job's end keeps the capture as a project listed in Recent, beside the copy's.
    auto recent = [] {
        return shell::managed::of(app()).get<recent::Services>().store->snapshot();
    };
    // Entries from earlier cases may already be listed, so the check is for one more and not for a
    // fixed number.
    const auto listed = recent().size();
    {
        // Plays the end of the share job: encodes the output, has the capture remembered from the
        // source and metadata handed over, and only then gives the lease back.
        std::lock_guard lock(handed_->mutex);
        ASSERT_TRUE(handed_->shared_output);
        auto png = handed_->shared_output->encode_png();
        ASSERT_TRUE(png);
        const auto& shared = *handed_->shared;
        auto kept = shell::managed::of(app()).find<recent::Services>();
        EXPECT_TRUE(image_editor::capture::remember(app(), kept.get(), *png,
                                                    *handed_->shared_output, shared.info,
                                                    shared.source, shared.metadata));
        handed_->share_lease.reset();
    }
    auto entries = recent();
    ASSERT_EQ(entries.size(), listed + 1);
    // Each entry has to be an image whose project file is on disk; one without it makes the count
    // fall short of the list.
    auto projects = std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        const auto* image = std::get_if<core::recent::Image>(&entry.media);
        return image && image->project && fs::is_regular_file(*image->project);
    });
    EXPECT_EQ(static_cast<std::size_t>(projects), entries.size());
    // The session is still active and the slot is free again, so the 404 is down to the unknown
    // action.
    EXPECT_EQ(post_export(*session, "print"), (nlohmann::json{404, ""}));
}

TEST_F(ScreenshotOutputs, TheCardOfACopyStacksOnTheMonitorItCameFromAndLeavesThroughTheApp) {
    auto session = open_session();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->frames.size(), 2u);
    const auto& second = session->frames[1].display;
    {
        std::lock_guard lock(handed_->mutex);
        // Without this, a card left by an earlier case would end the wait below at once.
        handed_->cards.clear();
        handed_->to_shelf = true;
    }
    // Frame 1 is the second monitor: its page posts and its display id is in the address.
    EXPECT_EQ(post_export(*session, "copy", 1), (nlohmann::json{204, ""}));
    ASSERT_TRUE(pump_until(
        [&] {
            std::lock_guard lock(handed_->mutex);
            return !handed_->cards.empty();
        },
        kDeadline));
    {
        std::lock_guard lock(handed_->mutex);
        // Turned off again so that later copies and saves are recorded without putting up a real
        // card.
        handed_->to_shelf = false;
        // The area keeps the coordinates within its display, with the display's id beside them,
        // and is not shifted to the desktop's.
        EXPECT_EQ(handed_->cards.back().area,
                  (screenshot::SelectionArea{{10, 10, 4, 3}, second.id.value}));
    }
    // Its resting place: in from the left edge of the second monitor, above its bottom.
    auto rests_on_second = [&] {
        auto panels = card_panels();
        if (panels.size() != 1)
            return false;
        int x = 0, y = 0;
        // The origin is in root coordinates, so it can be compared with the monitor's bounds.
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(panels[0])), &x, &y);
        int height = gtk_widget_get_allocated_height(GTK_WIDGET(panels[0]));
        // The margin is 16 pixels: on a monitor that starts at x = 1920 the card rests at x =
        // 1936, and its lower edge is at least 16 above the monitor's bottom.
        return x == static_cast<int>(second.bounds.x) + 16 && y > second.bounds.y &&
               y + height <= second.bounds.y + second.bounds.height - 16;
    };
    EXPECT_TRUE(pump_until(rests_on_second, kDeadline));
    auto& shelf = *handed_->shelf;
    // The shelf counts the card's file as live while the card is up; it has to be gone again once
    // the card has left.
    EXPECT_EQ(shelf.live_files().size(), 1u);
    // Left alone, it runs out and its report reaches the store.
    EXPECT_TRUE(
        pump_until([&] { return card_panels().empty() && shelf.live_files().empty(); }, kDeadline));
}

}  // namespace
}  // namespace pimo_capture_lib

namespace pimo_capture_lib {
namespace {

TEST_F(ScreenshotOutputs, ANameAndEnterInTheSheetWriteTheFileAndCloseTheSession) {
    auto session = open_session();
    ASSERT_TRUE(session);
    // Posted without waiting, because the sheet has to be answered before the export is.
    start_save(*session);
    auto folder = *data_ / "chosen";
    ASSERT_TRUE(sheet_at(*session, folder, "picked.png"));
    // A second output while the sheet is up is refused.
    EXPECT_EQ(post_export(*session, "copy"),
              (nlohmann::json{400,
                              "invalid request: Another output is already running for this "
                              "capture"}));
    probe_.key("Return");
    // A written file answers 204; a sheet that ends without a path answers 205, as the cases below
    // show.
    EXPECT_EQ(save_answer(*session), (nlohmann::json{204, ""}));
    EXPECT_TRUE(fs::is_regular_file(folder / "picked.png"));
    EXPECT_FALSE(service().is_active(session->id));
    EXPECT_FALSE(sheet());
    // Held to the end of the case, which runs no more of the loop and so can't block the hook that
    // takes the same lock.
    std::lock_guard lock(handed_->mutex);
    ASSERT_FALSE(handed_->cards.empty());
    EXPECT_EQ(handed_->cards.back().saved, folder / "picked.png");
    EXPECT_EQ(handed_->cards.back().area.display, session->frames[0].display.id.value);
    // Recent knows where it went.
    auto listed = shell::managed::of(app()).get<recent::Services>().store->snapshot();
    // Searched for among all entries, since earlier cases have left theirs in the list.
    EXPECT_TRUE(std::ranges::any_of(listed, [&](const core::recent::RecentCapture& entry) {
        const auto* image = std::get_if<core::recent::Image>(&entry.media);
        return image && image->saved == folder / "picked.png";
    }));
}

TEST_F(ScreenshotOutputs, CancellingTheSheetFreesTheOutputSlot) {
    auto session = open_session();
    ASSERT_TRUE(session);
    start_save(*session);
    ASSERT_TRUE(sheet_at(*session, *data_ / "cancelled", "never.png"));
    probe_.key("Escape");
    // 205 tells the page that nothing was written, and the session stays open so that the user can
    // choose another output.
    EXPECT_EQ(save_answer(*session), (nlohmann::json{205, ""}));
    EXPECT_FALSE(fs::exists(*data_ / "cancelled" / "never.png"));
    EXPECT_TRUE(service().is_active(session->id));
    // Reserving works only if the cancelled save has let go of its lease. The new one is a
    // temporary and goes at the end of the statement.
    EXPECT_TRUE(service().reserve_export(session->id).has_value());
}

TEST_F(ScreenshotOutputs, AnExistingNameIsAskedAboveTheSheetAndNoKeepsTheFile) {
    auto session = open_session();
    ASSERT_TRUE(session);
    auto folder = *data_ / "existing";
    fs::create_directories(folder);
    { std::ofstream(folder / "taken.png") << "the user's picture"; }
    start_save(*session);
    auto* shown = sheet_at(*session, folder, "taken.png");
    ASSERT_TRUE(shown);
    // The name is taken, so Return doesn't write yet but brings up the question.
    probe_.key("Return");
    ASSERT_TRUE(pump_until([&] { return question() != nullptr; }, kDeadline));
    // Like the sheet, the question is outside the window manager's care. It has to raise itself
    // above the sheet, or the user would face a sheet that waits on something hidden.
    EXPECT_TRUE(probe_.placement(question()).overrideRedirect);
    EXPECT_TRUE(screenshot_probe::stacked_above(question(), shown));
    pump_for(std::chrono::milliseconds(200));
    probe_.key("Return");  // the question's default answer: keep the file
    ASSERT_TRUE(pump_until([&] { return question() == nullptr; }, kDeadline));
    // Declining closes the question alone; the sheet stays for another name.
    EXPECT_TRUE(sheet());
    std::ifstream kept(folder / "taken.png");
    // The content is compared because an overwritten file would still exist under the same name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's picture");
    // The keyboard has to return from the question to the sheet before Escape is sent, or the key
    // would not reach it.
    ASSERT_TRUE(
        pump_until([&] { return probe_.focus() == screenshot_probe::x_window(shown); }, kDeadline));
    probe_.key("Escape");
    EXPECT_EQ(save_answer(*session), (nlohmann::json{205, ""}));
}

TEST_F(ScreenshotOutputs, HidingTheOverlayEndsTheSheetWithoutAPath) {
    auto session = open_session();
    ASSERT_TRUE(session);
    start_save(*session);
    ASSERT_TRUE(sheet_at(*session, *data_ / "hidden", "gone.png"));
    // Closes the session while the save is still waiting for its sheet; no key is pressed in this
    // case.
    ASSERT_TRUE(capture::close(app(), session->id, capture::CloseReason::Cancelled));
    pimo_capture_platform_linux::window::yield_focus(session->id.value);
    // The pending request still gets its answer after the overlay is hidden, the same 205 as for a
    // cancelled sheet, so the page isn't left waiting.
    EXPECT_EQ(save_answer(*session), (nlohmann::json{205, ""}));
    EXPECT_FALSE(sheet());
    EXPECT_FALSE(fs::exists(*data_ / "hidden" / "gone.png"));
}

}  // namespace
}  // namespace pimo_capture_lib
