// The login item's autostart entry, the desktop's own shortcuts and the program's location, each
// against the real thing where it runs here: GLib's key files and launcher, GSettings with the
// installed schemas over the memory backend, mounts in a private namespace.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform-linux/native/src/system/ApplicationLocation.hpp"
#include "platform-linux/native/src/system/LoginItem.hpp"
#include "platform-linux/native/src/system/SystemShortcuts.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using pimo_capture_project_storage::testing_support::read_file;
using pimo_capture_project_storage::testing_support::run;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;

// Checks how the program hooks into a Linux desktop by building small file trees in temporary
// folders and asking the native code what it makes of them. Helpers write the entries and shell
// scripts, poll for what a launched script leaves behind, and run a check in a forked child whose
// exit code carries the answer back. The child is needed where a check changes its whole process,
// such as its mounts or its user id. Environment variables and the memory settings backend are
// shared by the whole process, so the output variable is unset and the bound key reset after use.
void write_program(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    write_file(path, text);
    // Replaces the mode with 0755 whatever the umask left, because the scripts written here have
    // to be executable.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
}

// The file once something has written it, or empty after 10 s.
std::string wait_for(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        std::error_code failed;
        // A script's redirection creates the file before printf fills it, so a file that exists
        // but is empty means the writer has not finished.
        if (fs::exists(path, failed) && fs::file_size(path, failed) > 0)
            return read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Runs `check` in a child process; its exit code, or -1 when it did not exit normally.
int in_child(const std::function<int()>& check) {
    // The child works on a copy of the test's memory, so what the check changes there is lost and
    // its int result is what comes back. It leaves through _exit, which skips the exit handlers
    // and output buffers inherited from the parent.
    pid_t child = fork();
    if (child == 0)
        _exit(check());
    int status = 0;
    waitpid(child, &status, 0);
    // An exit status carries 8 bits, so a check has to return 0 to 255; that also keeps -1
    // distinct from every real result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- login item ----

class LoginItemTest : public ::testing::Test {
  protected:
    login_item::Places places() const {
        // No file is created at bin/p: a test that launches something writes its own program and
        // replaces this path.
        return {dir_ / "config" / "autostart", {dir_ / "xdg" / "autostart"}, dir_ / "bin" / "p"};
    }
    fs::path user_entry() const { return places().userFolder / login_item::kEntryName; }
    fs::path system_entry() const { return places().systemFolders[0] / login_item::kEntryName; }

    // GoogleTest builds a new fixture object for each test, so no entry is carried from one test
    // to the next.
    TempDir dir_;
};

// A user entry replaces the system entry of the same name in both directions: a hidden one
// switches an active system entry off, and an active one switches a hidden system entry on. A
// missing entry and an unparsable one both read as Disabled.
TEST_F(LoginItemTest, StatusFollowsTheEntryInForce) {
    constexpr std::string_view kActive =
        "[Desktop Entry]\nType=Application\nName=P\nExec=/bin/true\n";
    constexpr std::string_view kHidden =
        "[Desktop Entry]\nType=Application\nName=P\nExec=/bin/true\nHidden=true\n";
    struct Case {
        std::string_view name;
        std::optional<std::string_view> user;
        std::optional<std::string_view> system;
        login_item::Status status;
    };
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, login_item::Status::Disabled},
        {"user", kActive, std::nullopt, login_item::Status::Enabled},
        {"user hidden", kHidden, std::nullopt, login_item::Status::Disabled},
        {"not an entry", "garbage", std::nullopt, login_item::Status::Disabled},
        {"system", std::nullopt, kActive, login_item::Status::Enabled},
        {"system hidden by user", kHidden, kActive, login_item::Status::Disabled},
        {"hidden system", std::nullopt, kHidden, login_item::Status::Disabled},
        {"user over hidden system", kActive, kHidden, login_item::Status::Enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are wiped before each case, so that nullopt really means no file and not the
        // one left by the case before. Removing a missing folder is not an error.
        fs::remove_all(dir_ / "config");
        fs::remove_all(dir_ / "xdg");
        if (c.user)
            write_program(user_entry(), std::string(*c.user));
        if (c.system)
            write_program(system_entry(), std::string(*c.system));
        EXPECT_EQ(login_item::status(places()), c.status);
    }
}

// The entry is judged three ways: by the return value, by the desktop-file-validate tool, and by
// launching it through GLib and looking at the arguments that arrive.
TEST_F(LoginItemTest, EnablingWritesAValidEntryThatStartsTheProgramAsItStands) {
    // Every character here would split, expand or substitute if the entry were not quoted.
    auto program = dir_ / R"(we ird "q" 'a' $(touch pwned) `x`; 50 \n)" / "record argv";
    // The script writes its own path and then each argument on a line of its own, so a path split
    // at a space would show up as a different first line or as extra lines.
    write_program(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$PIMO_ARGV_OUT\"\n");
    auto out = dir_ / "argv.txt";
    // The launched script inherits this variable and learns from it where to write; it has to be
    // set before the launch.
    setenv("PIMO_ARGV_OUT", out.c_str(), 1);
    auto at = places();
    at.program = program;

    ASSERT_EQ(login_item::setEnabled(at, true), login_item::Status::Enabled);
    auto validated = run("desktop-file-validate " +
                         pimo_capture_project_storage::testing_support::quoted(user_entry()));
    EXPECT_EQ(validated.status, 0) << validated.output;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(user_entry().c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    // No files are passed, so the script should see no arguments besides its own path. The call
    // returns without waiting for the script, which is why the output is polled for below.
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    g_object_unref(info);
    EXPECT_EQ(wait_for(out), program.string() + "\n");
    // Had a shell expanded the $(touch pwned) in the folder name, the file would have appeared in
    // the working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    unsetenv("PIMO_ARGV_OUT");
}

// In an Exec line a percent sign starts a field code, so a literal one is doubled: "50% off"
// becomes "50%% off".
TEST_F(LoginItemTest, APercentInThePathIsWrittenAsTheFormatSpellsIt) {
    auto text = login_item::entryText("/opt/50% off/p", false);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=\"/opt/50%% off/p\"\n"), std::string::npos) << *text;
}

// Walks one set of places through both ways of disabling. With the user's entry alone, the file is
// deleted; with a system entry present, deleting would let that one apply again, so a user entry
// with Hidden=true is written over it.
TEST_F(LoginItemTest, DisablingRemovesTheEntryOrHidesTheSystemOne) {
    auto at = places();
    ASSERT_EQ(login_item::setEnabled(at, true), login_item::Status::Enabled);
    ASSERT_EQ(login_item::setEnabled(at, false), login_item::Status::Disabled);
    EXPECT_FALSE(fs::exists(user_entry()));

    write_program(system_entry(), "[Desktop Entry]\nType=Application\nName=P\nExec=/bin/true\n");
    // Already enabled by the system's entry: nothing is written.
    ASSERT_EQ(login_item::setEnabled(at, true), login_item::Status::Enabled);
    EXPECT_FALSE(fs::exists(user_entry()));
    ASSERT_EQ(login_item::setEnabled(at, false), login_item::Status::Disabled);
    EXPECT_NE(read_file(user_entry()).find("\nHidden=true\n"), std::string::npos);
    // The system's file stays where it is; the override lives in the user's folder.
    EXPECT_TRUE(fs::exists(system_entry()));
    // Enabling again has to undo the override, so the user entry may no longer contain the Hidden
    // key.
    ASSERT_EQ(login_item::setEnabled(at, true), login_item::Status::Enabled);
    EXPECT_EQ(read_file(user_entry()).find("Hidden"), std::string::npos);
}

TEST_F(LoginItemTest, AProgramPathThatCannotBeAnEntryFailsAndWritesNothing) {
    auto at = places();
    // A key file value ends at the line break, so this path cannot be written as it stands. The
    // call reports an error and leaves no half-written entry.
    at.program = dir_ / "line\nbreak";
    auto changed = login_item::setEnabled(at, true);
    ASSERT_FALSE(changed);
    EXPECT_FALSE(fs::exists(user_entry()));
    // The autostart folder cannot be made where a file stands.
    at = places();
    // A regular file now stands at "config", the parent of the autostart folder, so the folder
    // cannot be created below it.
    write_program(dir_ / "config", "a file");
    EXPECT_FALSE(login_item::setEnabled(at, true));
}

// ---- system shortcuts ----

TEST(SystemShortcutsTest, AcceleratorsReadAsPhysicalKeyAndExactModifiers) {
    using system_shortcuts::Chord;
    struct Case {
        std::string_view accelerator;
        std::optional<Chord> chord;
    };
    // Letters and digits become physical key names, and Super and Mod4 give the same modifier.
    // Hyper keeps a bit of its own, 0x80, so "<Hyper>a" does not read as a plain A with modifiers
    // 0. Page_Up, an empty string and "disabled" give no chord.
    const Case cases[] = {
        {"<Super>1", Chord{"Digit1", system_shortcuts::kCommand}},
        {"<Mod4><Shift>a", Chord{"KeyA", system_shortcuts::kCommand | system_shortcuts::kShift}},
        {"<Primary><Alt>T", Chord{"KeyT", system_shortcuts::kControl | system_shortcuts::kOption}},
        {"F11", Chord{"F11", 0}},
        {"<Hyper>a", Chord{"KeyA", 0x80}},
        {"<Super>Page_Up", std::nullopt},
        {"", std::nullopt},
        {"disabled", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_shortcuts::chordOfAccelerator(c.accelerator), c.chord) << c.accelerator;
}

// Runs against the real keybinding schemas but keeps values in memory, so the settings of the user
// running the tests are not touched. Each test binds one key through `bind` and reads the result
// back through `in_use`.
class InstalledSchemasTest : public ::testing::Test {
  protected:
    // GLib chooses its default backend once per process, so the variable has to be set before the
    // first GSettings object is made.
    static void SetUpTestSuite() { setenv("GSETTINGS_BACKEND", "memory", 1); }

    static constexpr const char* kSchema = "org.gnome.desktop.wm.keybindings";
    void SetUp() override {
        source_ = g_settings_schema_source_get_default();
        // Looked up first because g_settings_new aborts the process when the schema is not
        // installed.
        GSettingsSchema* schema =
            source_ ? g_settings_schema_source_lookup(source_, kSchema, TRUE) : nullptr;
        if (schema == nullptr)
            GTEST_SKIP() << "the desktop's keybinding schemas are not installed";
        g_settings_schema_unref(schema);
        settings_ = g_settings_new(kSchema);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no settings object was made.
        if (settings_ != nullptr) {
            // The memory backend outlives the settings object, so a binding left here would be
            // seen by the next test.
            g_settings_reset(settings_, "switch-to-workspace-1");
            g_object_unref(settings_);
        }
    }
    void bind(std::vector<const char*> accelerators) {
        // GLib reads the array up to a null pointer. The vector is taken by value, so the
        // terminator goes into a copy, and `bind({})` becomes a valid empty list.
        accelerators.push_back(nullptr);
        g_settings_set_strv(settings_, "switch-to-workspace-1", accelerators.data());
    }
    std::vector<bool> in_use(const std::vector<system_shortcuts::Chord>& chords) {
        // The bindings are read anew on each call, so a change made by `bind` shows at once. The
        // result holds one flag per asked chord, in the same order.
        return system_shortcuts::inUse(chords, system_shortcuts::boundChords(source_));
    }

    // Borrowed from GLib and never released here, unlike `settings_`, which the fixture owns.
    GSettingsSchemaSource* source_ = nullptr;
    GSettings* settings_ = nullptr;
};

TEST_F(InstalledSchemasTest, ABindingReservesExactlyItsChord) {
    using namespace system_shortcuts;
    const std::vector<Chord> asked = {
        {"Digit1", kCommand},
        {"Digit1", kCommand | kShift},
        {"Digit1", kCommand | 0x10},  // bits beyond the four are not modifiers
    };
    // Shows that the default bindings leave these chords free; otherwise the true values after
    // binding would prove nothing.
    EXPECT_EQ(in_use(asked), (std::vector<bool>{false, false, false}));
    bind({"<Super>1"});
    // Super+1 takes the first chord but not the one with Shift added. The third matches because
    // its extra 0x10 is ignored.
    EXPECT_EQ(in_use(asked), (std::vector<bool>{true, false, true}));
    bind({});
    EXPECT_EQ(in_use(asked), (std::vector<bool>{false, false, false}));
    // A list holding one empty string means unbound, just like the empty list above.
    bind({""});
    EXPECT_EQ(in_use(asked), (std::vector<bool>{false, false, false}));
}

TEST(SystemShortcutsTest, WithoutSchemasNothingIsInUse) {
    EXPECT_TRUE(system_shortcuts::boundChords(nullptr).empty());
    EXPECT_EQ(system_shortcuts::inUse({{"Digit1", system_shortcuts::kCommand}}, {}),
              std::vector<bool>{false});
}

TEST(SystemShortcutsTest, KeyboardSettingsStartTheDesktopsProgramWithItsArguments) {
    TempDir dir;
    auto out = dir / "argv.txt";
    // The script records its arguments without its own path, so the expected output is the single
    // line "keyboard".
    write_program(dir / "bin" / "gnome-control-center",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + "'\n");
    // This file is found and executable, but its interpreter does not exist, so starting it fails.
    // That separates Failed from NotSupported, where there is nothing to start.
    write_program(dir / "broken" / "gnome-control-center", "#!/nonexistent/interpreter\n");
    const auto bin = (dir / "bin").string();
    using system_shortcuts::Opened;
    // The desktop name is a colon-separated list in which GNOME may come second, and a search
    // folder that does not exist is passed over.
    EXPECT_EQ(system_shortcuts::openKeyboardSettings("ubuntu:GNOME", "/nonexistent:" + bin),
              Opened::Opened);
    EXPECT_EQ(wait_for(out), "keyboard\n");
    // Here the desktop is known but there is no folder to search; in the next two the program is
    // there but the desktop is empty or another one.
    EXPECT_EQ(system_shortcuts::openKeyboardSettings("GNOME", ""), Opened::NotSupported);
    EXPECT_EQ(system_shortcuts::openKeyboardSettings("", bin), Opened::NotSupported);
    EXPECT_EQ(system_shortcuts::openKeyboardSettings("XFCE", bin), Opened::NotSupported);
    EXPECT_EQ(system_shortcuts::openKeyboardSettings("GNOME", (dir / "broken").string()),
              Opened::Failed);
}

// ---- application location ----

TEST(ApplicationLocationTest, WritableFolderIsReplaceableAndAMissingOneToo) {
    TempDir dir;
    fs::create_directories(dir / "app");
    EXPECT_EQ(app_location::locationOf(dir / "app"), app_location::Location::Replaceable);
    // Neither the folder nor its parent exists, and the answer is still Replaceable.
    EXPECT_EQ(app_location::locationOf(dir / "missing" / "app"),
              app_location::Location::Replaceable);
}

TEST(ApplicationLocationTest, ReadOnlyBindMountIsAReadOnlyVolume) {
    TempDir dir;
    fs::create_directories(dir / "volume" / "app");
    const auto volume = (dir / "volume").string();
    // Unsharing the mount namespace affects the calling process for good, so it happens in a child
    // and the read-only mount goes away with it.
    int code = in_child([&] {
        // Mounts are made private first; with shared propagation the bind mount below would also
        // appear in the host's namespace. The code 77 reports that the setup was refused, usually
        // for lack of privilege.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            return 77;
        // Two steps are needed because Linux ignores MS_RDONLY on the first bind. Binding the
        // folder onto itself makes it a mount of its own, which the remount can then turn
        // read-only.
        if (mount(volume.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, volume.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 77;
        return static_cast<int>(app_location::locationOf(fs::path(volume) / "app"));
    });
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, static_cast<int>(app_location::Location::ReadOnlyVolume));
}

TEST(ApplicationLocationTest, FolderWhoseParentCannotBeWrittenIsAReadOnlyVolume) {
    TempDir dir;
    fs::create_directories(dir / "system" / "app");
    // Opens the temporary folder for reading and traversal, so that the unprivileged user in the
    // child can reach the folders below.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Mode 0555 takes the write bit from the parent, while "app" itself keeps its default mode.
    // Replacing a folder means changing entries in its parent, so the parent decides the answer.
    fs::permissions(dir / "system", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const auto app = dir / "system" / "app";
    // Root writes anywhere: the check runs as an unprivileged user.
    int code = in_child([&] {
        // The group is dropped first, because after setuid the process no longer has the right to
        // change it. A test run by an ordinary user skips both calls.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
        return static_cast<int>(app_location::locationOf(app));
    });
    // Write permission comes back before the assertions, since a failed ASSERT returns at once and
    // the temporary folder could then not be emptied.
    fs::permissions(dir / "system", fs::perms::owner_all);
    ASSERT_NE(code, 77);
    EXPECT_EQ(code, static_cast<int>(app_location::Location::ReadOnlyVolume));
}

}  // namespace
}  // namespace pimo_capture_native
