// The Settings window's and the permission commands through the dispatcher, over a real settings
// store and platform adapter in a scratch home: their answers, error kinds and texts.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/src/commands/commands.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/tests/support/fake_responder.hpp"
#include "core/src/json.hpp"
#include "framework/src/application.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::settings {
namespace {

namespace fs = std::filesystem;
using pimo_capture_project_storage::testing_support::read_file;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;
using testing::Answer;
using testing::rejected;
using testing::resolved;

// Runs each command the way the dispatcher does, by looking its handler up in the catalogue and
// waiting for one answer. The state is built lazily by the first call(), so a test can first plant
// a settings file or change the environment, or call start() itself when it needs the state
// earlier.
class SettingsCommandsTest : public ::testing::Test {
  protected:
    // setenv changes the whole process and outlives the test, so each fixture overwrites these
    // variables with its own scratch paths before a command can read them. Only the home folder is
    // created here; a test that plants a settings file has to make the config folder itself.
    SettingsCommandsTest() {
        // Every folder the commands look at lies in the scratch folder.
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_ / "xdg").c_str(), 1);
        fs::create_directories(home());
        commands::declare_all(catalogue_);
        serve(catalogue_);
    }

    fs::path home() const { return dir_ / "home"; }
    // The same folder start() loads the store from, so tests can plant a file here before loading
    // and read back what a command saved.
    fs::path settings_file() const {
        return dir_ / "config" / "app.pimo.capture" / "settings.json";
    }

    // The state with its store loaded from what the folder holds now.
    void start() {
        state_ = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(dir_ / "data"));
        state_->install_settings(
            store::SettingsStore::load(settings_file().parent_path(), nullptr));
    }

    // Gives an empty Answer when the command has no handler or no answer arrives, leaving the
    // caller's comparison to report it.
    Answer call(std::string_view command, std::string_view args = "{}") {
        if (!state_)
            start();
        // A fresh responder for each call keeps one command's answer from being taken for
        // another's.
        testing::FakeResponder fake;
        auto handler =
            catalogue_.handler(command, {.app = &app_, .state = state_.get(), .tasks = &tasks_});
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // an Answer; hence the expectation followed by an explicit early return.
        EXPECT_TRUE(handler) << command;
        if (!handler)
            return {};
        (*handler)({std::string(command), "settings", std::string(args)},
                   fake.responder(std::string(command)));
        return fake.wait().value_or(Answer{});
    }

    // Drops whatever a test attached to app_ through managed::of. The destructor body runs before
    // the members are destroyed, so app_ is still alive here.
    ~SettingsCommandsTest() override { pimo_capture_lib::shell::managed::forget(app_); }

    // Declared first and so destroyed last: the scratch folder outlives the state, the application
    // and the tasks that may use files in it.
    TempDir dir_;
    pimo_framework::application::Application app_{
        {.id = "app.pimo.capture.test", .single_instance = false}};
    ipc::Catalogue catalogue_;
    std::shared_ptr<shell::AppState> state_;
    // Declared last and so destroyed first, while the state and application that handlers were
    // given as raw pointers still exist.
    shell::tasks::TaskRuntime tasks_{{.workers = 1, .blocking = 1}};
};

// The rows run in order against one state, so their order matters: the colour added by the first
// row is what the later colour rows expect to find.
TEST_F(SettingsCommandsTest, AnswersAndErrorKinds) {
    struct Case {
        std::string_view command;
        std::string_view args;
        Answer answer;
    };
    // A colour is stored in upper case, so #a1b2c3 comes back as #A1B2C3. Adding a malformed
    // colour is refused, but removing one, such as the five-digit #a1b2c, matches nothing and
    // answers with the unchanged list.
    const Case cases[] = {
        {"add_custom_color", R"({"color":"#a1b2c3"})", resolved(R"(["#A1B2C3"])")},
        {"add_custom_color", R"({"color":"a1b2c3"})",
         rejected(
             R"({"kind":"internal","message":"invalid request: not a #RRGGBB color: a1b2c3"})")},
        {"add_custom_color", R"({"color":"#a1b2cg"})",
         rejected(
             R"({"kind":"internal","message":"invalid request: not a #RRGGBB color: #a1b2cg"})")},
        {"remove_custom_color", R"({"color":"#a1b2c"})", resolved(R"(["#A1B2C3"])")},
        {"custom_colors", "{}", resolved(R"(["#A1B2C3"])")},
        {"set_file_name_pattern", R"({"pattern":"{"})",
         rejected(R"({"kind":"invalidFileNamePattern","message":"a { is not closed"})")},
        {"set_show_in_dock", R"({"enabled":false})", resolved("null")},
        {"screen_capture_granted", "{}", resolved("true")},
        {"request_screen_capture", "{}", resolved("true")},
        {"input_monitoring_granted", "{}", resolved("true")},
        {"request_input_monitoring", "{}", resolved("true")},
        {"open_screen_capture_settings", "{}", rejected(R"({"kind":"notSupported"})")},
        {"open_input_monitoring_settings", "{}", rejected(R"({"kind":"notSupported"})")},
        {"open_login_items_settings", "{}", resolved("null")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    // The refused pattern must have left the default in place, while the accepted dock setting
    // must have reached the store.
    auto saved = state_->settings().get();
    EXPECT_FALSE(saved.show_in_dock);
    EXPECT_EQ(saved.file_name_pattern, core::file_name::kDefaultPattern);
}

TEST_F(SettingsCommandsTest, RecentLimitsAreCheckedFirstThenSaved) {
    // Set before start() so that nothing is built while the variable still points outside the
    // scratch folder.
    setenv("XDG_DATA_HOME", (dir_ / "data-home").c_str(), 1);
    start();
    // install() receives only the application, so the state is attached to it first. That is also
    // why start() is called explicitly instead of being left to the first call().
    pimo_capture_lib::shell::managed::of(app_).manage(state_);
    ASSERT_TRUE(recent::install(app_, {7, 7}));

    // One bad limit refuses the whole request: 0 images is below 1, so the valid 3 for videos is
    // not taken either and both limits stay at 7.
    EXPECT_EQ(
        call("set_recent_limits", R"({"limits":{"images":0,"videos":3},"removeUnsaved":false})"),
        rejected(
            R"({"kind":"internal","message":"invalid request: Keep 1–30 days of captures in Recent."})"));
    EXPECT_EQ(state_->settings().get().recent_days, (core::recent::RecentLimits{7, 7}));

    // A limit left out of the request keeps its value: with only images given, {7, 7} becomes {3,
    // 7}.
    EXPECT_EQ(call("set_recent_limits", R"({"limits":{"images":3},"removeUnsaved":false})"),
              resolved(R"({"kind":"saved"})"));
    EXPECT_EQ(state_->settings().get().recent_days, (core::recent::RecentLimits{3, 7}));
    EXPECT_NE(read_file(settings_file()).find(R"("images": 3)"), std::string::npos);
}

TEST_F(SettingsCommandsTest, RecordingDefaultsAreCheckedBeforeTheyAreSaved) {
    start();
    auto options = core::recording::options::RecordingOptions{};
    // The page's form already turns a countdown no longer offered into 3; a caller in the
    // process still meets the check.
    options.countdown_seconds = 4;
    EXPECT_EQ(set_recording_options(state_->settings(), options),
              std::unexpected(ipc::IpcError::internal("invalid request: unsupported countdown")));
    // Ten seconds passes the countdown check, as the accepted call at the end shows, so the next
    // refusal can only come from the camera.
    options.countdown_seconds = 10;
    options.camera = "";
    EXPECT_EQ(
        call("set_recording_options", R"({"options":)" + *core::json::write(options) + "}"),
        rejected(R"({"kind":"internal","message":"invalid request: invalid camera identifier"})"));
    // Neither refusal may write anything; the file is still absent because loading the store does
    // not create it.
    EXPECT_FALSE(fs::exists(settings_file()));
    options.camera = "usb-cam";
    EXPECT_EQ(call("set_recording_options", R"({"options":)" + *core::json::write(options) + "}"),
              resolved("null"));
    EXPECT_EQ(state_->settings().get().recording, options);
}

TEST_F(SettingsCommandsTest, AFailedWriteIsAPlatformErrorAndChangesNothing) {
    start();
    // A folder occupies the name of the temporary file, so opening it for writing fails with
    // EISDIR, whatever the user's permissions. The entry inside keeps it from being removed as an
    // empty folder.
    fs::create_directories(settings_file().parent_path() / "settings.json.tmp" / "inside");
    // The expected text is built from the same errno, so the test does not depend on the system's
    // wording.
    const auto why = pimo_capture_project_storage::error::IoError::from_errno(EISDIR).message();
    const auto platform = rejected(ipc::rejection(ipc::IpcError::platform(why)));
    EXPECT_EQ(call("set_file_name_pattern", R"({"pattern":"Shot"})"), platform);
    EXPECT_EQ(call("add_custom_color", R"({"color":"#FFFFFF"})"), platform);
    EXPECT_EQ(call("set_show_in_dock", R"({"enabled":false})"), platform);
    // The store must not run ahead of the disk: after three failed writes the settings in memory
    // still equal the defaults it started with.
    auto kept = state_->settings().get();
    EXPECT_EQ(kept, core::settings::Settings::defaults());
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsCommandsTest, ViewShowsTheSaveFolderUnderHomeAndABrokenPatternStillOpens) {
    fs::create_directories(settings_file().parent_path());
    // Written before the first call(), which then loads it. The unclosed brace is kept as the
    // pattern, and the other setting in the file must still come through.
    write_file(settings_file(), R"({"fileNamePattern": "Shot {", "checkForUpdates": false})");
    auto answer = call("get_settings");
    ASSERT_TRUE(answer.resolved) << answer.json;
    auto view = core::json::Value::parse(answer.json);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view->find("saveFolder")->as_string(), "~/Pictures/Pimo Capture");
    EXPECT_EQ(*view->find("fileNamePattern")->as_string(), "Shot {");
    // Captures take the default name meanwhile: the example shows it, beside why.
    EXPECT_TRUE(view->find("fileNameExample")->as_string()->starts_with("Pimo Capture "));
    EXPECT_EQ(*view->find("fileNamePatternProblem")->as_string(), "a { is not closed");
    EXPECT_TRUE(view->find("unreadSettingsFile")->is_null());
    EXPECT_TRUE(view->find("showInDock")->is_null());
    EXPECT_EQ(*view->find("checkForUpdates")->as_bool(), false);
    const auto* bindings = view->find("shortcuts")->as_array();
    // Stops the test on a wrong size, since the lines below index the sixth entry directly.
    ASSERT_EQ(bindings->size(), 6u);
    EXPECT_EQ(*(*bindings)[5].find("action")->as_string(), "toggleCamera");
    // An action without a hotkey is a normal state, so its problem is null as well.
    EXPECT_TRUE((*bindings)[5].find("hotkey")->is_null());
    EXPECT_TRUE((*bindings)[5].find("problem")->is_null());

    // The answer is the example name with its extension, while the file keeps the bare pattern,
    // which replaces the broken one.
    auto example = call("set_file_name_pattern", R"({"pattern":"Shot"})");
    EXPECT_EQ(example, resolved(R"("Shot.movo")"));
    EXPECT_NE(read_file(settings_file()).find(R"("fileNamePattern": "Shot")"), std::string::npos);
}

TEST(DisplayPathTest, HomeBecomesATilde) {
    TempDir dir;
    // The folder is never created, so the result has to come from the path alone.
    setenv("HOME", (dir / "user").c_str(), 1);
    struct Case {
        fs::path path;
        std::string shown;
    };
    // Home must match as a whole path component: user2 merely begins with the same letters as
    // user, and a plain text prefix test would wrongly show it as ~2/x.
    const Case cases[] = {
        {dir / "user" / "Pictures" / "Pimo Capture", "~/Pictures/Pimo Capture"},
        {dir / "user", "~"},
        {dir / "user2" / "x", (dir / "user2" / "x").string()},
        {"/srv/captures", "/srv/captures"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_path(c.path), c.shown) << c.path;
}

// The reported status must agree with the entry's presence: enabling creates it, along with the
// missing autostart folder, and disabling removes it. The entry's name does not follow the
// fixture's application id, which ends in .test.
TEST_F(SettingsCommandsTest, LoginItemThroughTheAutostartEntry) {
    EXPECT_EQ(call("login_item_status"), resolved(R"("disabled")"));
    EXPECT_EQ(call("set_launch_at_login", R"({"enabled":true})"), resolved(R"("enabled")"));
    EXPECT_TRUE(fs::exists(dir_ / "config" / "autostart" / "app.pimo.capture.desktop"));
    EXPECT_EQ(call("login_item_status"), resolved(R"("enabled")"));
    EXPECT_EQ(call("set_launch_at_login", R"({"enabled":false})"), resolved(R"("disabled")"));
    EXPECT_FALSE(fs::exists(dir_ / "config" / "autostart" / "app.pimo.capture.desktop"));
}

TEST_F(SettingsCommandsTest, KeyboardSettingsWithoutAProgramAreNotSupported) {
    // A desktop is named but no program can be found through PATH, so the command must answer
    // notSupported and not report success.
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("PATH", "", 1);
    EXPECT_EQ(call("open_keyboard_settings"), rejected(R"({"kind":"notSupported"})"));
}

}  // namespace
}  // namespace pimo_capture_lib::settings
