// What reaches the running application: command lines, run events, links, the menu, set-up's
// table and project paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/src/launch/launch.hpp"
#include "app/src/launch/links.hpp"
#include "app/src/recording/project.hpp"
#include "app/src/shell/app_menu.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "core/src/log.hpp"
#include "framework/src/app_menu.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib {
namespace {

namespace application = pimo_framework::application;
namespace menu_model = pimo_framework::menu_model;
using Args = std::vector<std::string>;

// Every action a command line can ask for, written down in order.
struct Recorder {
    // Holds one entry per action in the order of the calls. Actions that take a path record it
    // after a short verb, as in "open /b/three.movo".
    std::vector<std::string> done;
    // The callbacks capture this, so the recorder must outlive the actions and stay where it is.
    // Repeated calls give fresh callbacks that add to the same list.
    launch::Actions actions() {
        return {
            .capture_region = [this] { done.push_back("capture"); },
            .show_recent = [this] { done.push_back("recent"); },
            .show_settings = [this] { done.push_back("settings"); },
            .edit_video =
                [this](const std::filesystem::path& p) { done.push_back("edit " + p.string()); },
            .open_project =
                [this](const std::filesystem::path& p) { done.push_back("open " + p.string()); },
            .present_launcher = [this] { done.push_back("launcher"); },
            .reopen = [this] { done.push_back("reopen"); },
            .cannot_open =
                [this](const std::filesystem::path& p) { done.push_back("refuse " + p.string()); },
        };
    }
};

TEST(Launch, WantsMainWindow) {
    // The whole list is searched for the switches, with no program name skipped, and a program
    // name alone also asks for the window. An empty list does not, and neither does a project path
    // or a switch for another window.
    const std::vector<std::pair<Args, bool>> cases = {
        {{}, false},
        {{"pimo-capture"}, true},
        {{"pimo-capture", "--main"}, true},
        {{"pimo-capture", "--capture-options"}, true},
        {{"--main"}, true},  // the first argument counts too
        {{"pimo-capture", "--settings"}, false},
        {{"pimo-capture", "--Main"}, false},  // switches are case-sensitive
        {{"pimo-capture", "a.movo"}, false},
    };
    for (const auto& [arguments, wanted] : cases)
        EXPECT_EQ(launch::wants_main_window(arguments), wanted)
            << testing::PrintToString(arguments);
}

TEST(Launch, OpenFromArguments) {
    // Two different switches both act. Once a switch has acted, a project path is left alone, so
    // "--edit-video a.mp4 b.movo" only edits a.mp4. A switch that lacks its path does not count as
    // having acted, and the project is opened. Otherwise the first argument with the project
    // extension wins, in upper or lower case, and unknown switches are passed over.
    const std::vector<std::pair<Args, std::vector<std::string>>> cases = {
        {{"p"}, {}},
        {{"p", "--capture", "--settings"}, {"capture", "settings"}},
        {{"p", "--show-recent"}, {"recent"}},
        {{"p", "--capture", "--capture"}, {"capture"}},  // each acts at most once
        {{"p", "--edit-video", "a.mp4", "b.movo"}, {"edit a.mp4"}},
        {{"p", "b.movo", "--edit-video"}, {"open b.movo"}},  // no path after the switch
        {{"p", "--verbose", "Clip.MOVO", "x.movo"}, {"open Clip.MOVO"}},
        {{"p", "clip.mp4"}, {}},
        {{"only.movo"}, {}},  // the program path is never a project
        {{"p", "--unknown"}, {}},
    };
    for (const auto& [arguments, expected] : cases) {
        // A new recorder for each row keeps one row's actions out of the next row's comparison.
        Recorder recorder;
        launch::open_from_args(recorder.actions(), arguments);
        EXPECT_EQ(recorder.done, expected) << testing::PrintToString(arguments);
    }
}

TEST(Launch, SecondInstance) {
    // A second start with just the program name brings the running application back with reopen.
    // --main asks for the launcher instead, and projects and other switches act as on a first
    // start, without a reopen besides. An empty list does nothing.
    const std::vector<std::pair<Args, std::vector<std::string>>> cases = {
        {{}, {}},
        {{"p"}, {"reopen"}},
        {{"p", "--main"}, {"launcher"}},
        {{"p", "/home/u/a.movo"}, {"open /home/u/a.movo"}},
        {{"p", "--settings"}, {"settings"}},
    };
    for (const auto& [arguments, expected] : cases) {
        Recorder recorder;
        launch::second_instance(recorder.actions(), arguments);
        EXPECT_EQ(recorder.done, expected) << testing::PrintToString(arguments);
    }
}

// An application that never starts: run events are handed to the handler by the test.
struct AppRig {
    application::Application app{{.id = "app.pimo.capture.test", .single_instance = false}};
    launch::documents::LaunchDocuments documents;
    Recorder recorder;
    // Counts how often the shutdown reached its exit step, which here replaces leaving the
    // process.
    int exits = 0;
    // The exit handling looks up the Shutdown among the values managed for this application, so it
    // has to be registered before the first event is sent.
    AppRig() {
        shell::managed::of(app).manage(std::make_shared<shell::shutdown::Shutdown>(
            shell::shutdown::Steps{.exit = [this] { ++exits; }}));
    }
    // A destructor's body runs before the members are destroyed. The managed Shutdown, whose step
    // points back at this rig, is therefore dropped while the application and the counter still
    // exist.
    ~AppRig() { shell::managed::forget(app); }
    void send(const application::RunEvent& event) {
        launch::run_event(app, documents, recorder.actions(), event);
    }
    // The handler answers through the shared flag: true holds the exit back, false lets it go on.
    // Each request gets a new flag, so an earlier answer cannot carry over.
    bool exit_prevented(std::optional<int> code) {
        auto prevented = std::make_shared<bool>(false);
        send(application::run_event::ExitRequested{code, prevented});
        return *prevented;
    }
};

TEST(Launch, DocumentsOpenedBeforeReadyOpenAfterItInOrder) {
    AppRig rig;
    // Opened can arrive before Ready. The two projects are kept in the order given, and One.MOVO
    // counts as a project despite its upper-case extension.
    rig.send(application::run_event::Opened{{"/a/One.MOVO", "/a/clip.mp4", "/a/two.movo"}});
    EXPECT_TRUE(rig.documents.is_pending()) << "set-up presents no launcher now";
    // What is no project is said at once; the projects wait.
    EXPECT_EQ(rig.recorder.done, std::vector<std::string>{"refuse /a/clip.mp4"});
    // Ready releases the waiting projects and empties the queue, which is why is_pending is false
    // afterwards.
    rig.send(application::run_event::Ready{});
    EXPECT_EQ(rig.recorder.done, (std::vector<std::string>{"refuse /a/clip.mp4", "open /a/One.MOVO",
                                                           "open /a/two.movo"}));
    EXPECT_FALSE(rig.documents.is_pending());
    // After Ready a project is opened straight away instead of being queued.
    rig.send(application::run_event::Opened{{"/b/three.movo"}});
    EXPECT_EQ(rig.recorder.done.back(), "open /b/three.movo");
    rig.send(application::run_event::Reopen{});
    EXPECT_EQ(rig.recorder.done.back(), "reopen");
}

TEST(Launch, ExitRequestsGoThroughTheGate) {
    AppRig rig;
    // A request without a code is held back, so closing the last window does not end the
    // application.
    EXPECT_TRUE(rig.exit_prevented(std::nullopt)) << "the last window closed";
    // Code 3 passes the gate at once, while code 0 in the next check is held until the shutdown
    // has run.
    EXPECT_FALSE(rig.exit_prevented(3));
    EXPECT_TRUE(rig.exit_prevented(0));
    EXPECT_EQ(rig.exits, 1) << "the gate let its own exit out";
    EXPECT_TRUE(shell::shutdown::is_finished(rig.app));
    // The same request that was held before now passes, because the shutdown is finished. A
    // request without a code is still held back after that.
    EXPECT_FALSE(rig.exit_prevented(0));
    EXPECT_TRUE(rig.exit_prevented(std::nullopt));
}

TEST(Launch, LinksSkipFileUrlsAndIgnoreWhatDoesNotParse) {
    // The input is a JSON array of strings. The file: prefix is compared with case, so the first
    // link is dropped while "FILE:x" stays, and the order is kept.
    EXPECT_EQ(launch::links::on_links(
                  R"(["file:///tmp/a.movo","app.pimo.capture://signin?code=1","FILE:x"])"),
              (std::vector<std::string>{"app.pimo.capture://signin?code=1", "FILE:x"}));
    // Text that is not JSON, and JSON that is an object instead of an array, both give an empty
    // list and no error.
    EXPECT_TRUE(launch::links::on_links("not json").empty());
    EXPECT_TRUE(launch::links::on_links(R"({"url": "app.pimo.capture://x"})").empty());
}

TEST(AppMenu, OpenProjectAndSettingsTakeTheirPlaces) {
    // Flattens one level of a submenu to strings so that positions can be compared: an entry gives
    // its id, a separator gives "-" and a nested submenu just gives "submenu".
    auto ids = [](const menu_model::Submenu& submenu) {
        std::vector<std::string> out;
        for (const auto& item : submenu.children) {
            if (auto* e = std::get_if<menu_model::Entry>(&item.value))
                out.push_back(e->id);
            else if (std::holds_alternative<menu_model::Separator>(item.value))
                out.push_back("-");
            else
                out.push_back("submenu");
        }
        return out;
    };
    {  // the framework's default menu has "File"
        auto menu = shell::app_menu::build("Pimo Capture");
        auto defaults = pimo_framework::app_menu::default_menu("Pimo Capture");
        // The top level keeps its length because both entries go into submenus that already exist.
        ASSERT_EQ(menu.size(), defaults.size());
        // The result points into menu, so it is usable only while menu lives and its items stay in
        // place.
        auto* file = shell::app_menu::find_file_submenu(menu);
        ASSERT_NE(file, nullptr);
        auto file_ids = ids(*file);
        // Two items are added at the front, so a third shows that the default content is still
        // behind them.
        ASSERT_GE(file_ids.size(), 3u);
        EXPECT_EQ(file_ids[0], "open-recording-project");
        EXPECT_EQ(file_ids[1], "-");
        auto& own = std::get<menu_model::Submenu>(menu.front().value);
        auto own_ids = ids(own);
        ASSERT_GE(own_ids.size(), 3u);
        // Settings goes after the first item of the application's own submenu, followed by a
        // separator. Position 0 is left to what was there before.
        EXPECT_EQ(own_ids[1], "app-settings");
        EXPECT_EQ(own_ids[2], "-");
        auto& settings = std::get<menu_model::Entry>(own.children[1].value);
        EXPECT_EQ(settings.label, "Settings…");
        EXPECT_EQ(settings.accelerator, "CmdOrCtrl+,");
    }
    {  // without one: a "File" submenu at position 1 holding only the entry
        // "Files" does not match, since the label must be exactly "File". The new submenu is
        // therefore inserted at position 1 and "Files" moves to position 2.
        menu_model::Menu menu{{menu_model::Submenu{.label = "App", .children = {}}},
                              {menu_model::Submenu{.label = "Files", .children = {}}}};
        auto built = shell::app_menu::with_entries(menu);
        ASSERT_EQ(built.size(), 3u);
        auto& file = std::get<menu_model::Submenu>(built[1].value);
        EXPECT_EQ(file.label, "File");
        EXPECT_EQ(ids(file), std::vector<std::string>{"open-recording-project"});
        // In an empty submenu there is no first item to follow, so Settings and its separator
        // start at position 0.
        EXPECT_EQ(ids(std::get<menu_model::Submenu>(built[0].value)),
                  (std::vector<std::string>{"app-settings", "-"}));
    }
    {  // a first item that is no submenu gains no Settings entry
        menu_model::Menu menu{{menu_model::Entry{.id = "about", .label = "About"}}};
        auto built = shell::app_menu::with_entries(menu);
        // The File submenu is still added, after the single entry, which makes two items. The
        // entry itself remains first.
        ASSERT_EQ(built.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<menu_model::Entry>(built[0].value));
    }
}

TEST(Platform, AWindowThatIsGoneIsLoggedAndWhatItWasHandedIsReleased) {
    application::Application app{{.id = "app.pimo.capture.test", .single_instance = false}};
    pimo_capture_core::log::Capture log;
    auto frame = std::make_shared<int>(7);
    // Watches the value without owning it, so the test can tell when the last owner has gone.
    std::weak_ptr<int> watched = frame;
    bool called = false;
    // No window was opened under this label, so the call returns false. Moving frame into the
    // callback makes the callback its sole owner, and the value is freed once the callback is
    // discarded.
    EXPECT_FALSE(shell::platform::with_native_window(
        app, "overlay-1", [&called, frame = std::move(frame)](GtkWindow*) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(log.contains(pimo_capture_core::log::Level::Error, "pimo_capture_lib::platform",
                             "no GTK window for overlay-1: the window is closed"));
}

TEST(RecordingProject, PathsAndFreeNames) {
    // The last extension alone decides, ignoring case. Demo.MOVO passes, demo.movo.mp4 ends in
    // mp4, and a file called just movo has no extension. The paths do not exist, so the disk plays
    // no part.
    EXPECT_TRUE(recording::project::is_project("/x/Demo.MOVO"));
    EXPECT_FALSE(recording::project::is_project("/x/demo.movo.mp4"));
    EXPECT_FALSE(recording::project::is_project("/x/movo"));

    auto folder = std::filesystem::path(testing::TempDir()) / "free-names";
    // Clears what an interrupted earlier run may have left, which would shift the numbers expected
    // below.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(recording::free_file_name(folder, "Recording", "mp4"), "Recording.mp4");
    std::ofstream(folder / "Recording.movo").put('x');
    // A project of the same name blocks the video as well: Recording.movo makes Recording.mp4
    // count as taken, although no such file exists. The two kinds thus share one series of
    // numbers.
    EXPECT_EQ(recording::free_file_name(folder, "Recording", "mp4"), "Recording (2).mp4");
    std::ofstream(folder / "Recording (2).mp4").put('x');
    // (1) is not used, so the series runs from the plain name to (2) and (3). Here the plain name
    // is blocked by the project and (2) by the video.
    EXPECT_EQ(recording::free_file_name(folder, "Recording", "mp4"), "Recording (3).mp4");
    std::filesystem::remove_all(folder);
}

TEST(RecordingProject, AFileThatIsNoProjectIsSaidInWordsAndAFailureOfTheSystemInItsOwn) {
    using pimo_capture_project_storage::IoError;
    // Invalid data is turned into one fixed sentence, and the detail about the ZIP archive is not
    // shown to the user.
    EXPECT_EQ(recording::project::open_failure_text(
                  IoError::invalid_data("invalid ZIP archive: no end of central directory record")),
              "This file is not a Pimo project or is damaged");
    // A failure of the system keeps its own text, so a missing file is not reported as a damaged
    // project.
    EXPECT_EQ(recording::project::open_failure_text(IoError::from_errno(ENOENT)),
              "No such file or directory");
}

}  // namespace
}  // namespace pimo_capture_lib
