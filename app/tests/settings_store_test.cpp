/*
 * Checks how the settings store loads, updates and protects its file, using real files in a
 * temporary folder and the log lines it writes. A typical test puts bytes in place, loads a store,
 * updates it, then compares three views: the store's memory, the file on disk, and a second load
 * that stands for the next start. Content that cannot be used gives defaults in memory, and the
 * old file must survive under another name before anything is written in its place. A failed write
 * must leave both memory and disk as they were.
 */
#include "app/src/settings/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/log.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::settings::store {
namespace {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using core::hotkey::Hotkey;
using core::settings::Settings;
using core::shortcuts::ShortcutAction;
using core::shortcuts::Shortcuts;
using pimo_capture_project_storage::testing_support::read_file;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;

// Must equal the target the store logs under. With another string the lookup would find no lines,
// and the check that a missing file is silent would pass without proving anything.
constexpr std::string_view kTarget = "pimo_capture_lib::settings::store";

// Command is always set and shift is set unless turned off: chord("Digit1") is
// command+shift+Digit1, chord("KeyC", false) is command+KeyC.
Hotkey chord(std::string key, bool shift = true) {
    return Hotkey{.command = true, .shift = shift, .key = std::move(key)};
}

// Passed to the store as its source of default chords. Only two actions have one, so the tests can
// tell a default that was filled in from an action that simply has none.
std::optional<Hotkey> defaults(ShortcutAction action) {
    if (action == ShortcutAction::CaptureRegion)
        return chord("Digit1");
    if (action == ShortcutAction::ToggleRecording)
        return chord("Digit2");
    return std::nullopt;
}

// gtest builds a new fixture for each test, so folder and captured log start fresh. Within one
// test both persist, which is why the looping tests clear the log or the folder themselves.
class SettingsStoreTest : public ::testing::Test {
  protected:
    // A subfolder that does not exist until put() or the store creates it, so a test can see
    // whether loading alone touches the disk.
    fs::path folder() const { return dir_ / "app.pimo.capture"; }
    fs::path file() const { return folder() / "settings.json"; }
    fs::path invalid() const { return folder() / "settings.invalid.json"; }
    void put(std::string_view bytes) const {
        fs::create_directories(folder());
        write_file(file(), bytes);
    }
    // Reads the folder anew on each call, so a load after an update shows what reached the disk
    // and not what the first store remembers.
    std::shared_ptr<SettingsStore> load() const { return SettingsStore::load(folder(), defaults); }

    TempDir dir_;
    log::Capture logs_;
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsSilentlyAndWritesNothing) {
    auto store = load();
    EXPECT_EQ(store->get(), Settings::defaults());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(logs_.messages(kTarget).empty());
    EXPECT_EQ(store->unread_file(), std::nullopt);
}

TEST_F(SettingsStoreTest, FirstUpdateWritesTheWholeRecordIndentedWithoutNewline) {
    auto store = load();
    ASSERT_TRUE(store->update(DockIcon{false}));
    auto expected = Settings::defaults();
    expected.show_in_dock = false;
    // The whole record is expected, defaults included, not just the one changed field.
    EXPECT_EQ(read_file(file()), *core::settings::write_document(expected));
    EXPECT_NE(read_file(file()).back(), '\n');
    // The temporary file used for writing must be gone after a successful update.
    EXPECT_FALSE(fs::exists(folder() / "settings.json.tmp"));
    EXPECT_EQ(load()->get(), expected);
}

TEST_F(SettingsStoreTest, InvalidFileIsMovedAsideUnderANameNoEarlierOneHas) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"cut off", R"({"showInDock": fal)"},
        {"wrong type", R"({"showInDock": "yes"})"},
        {"unknown action", R"({"shortcuts": {"flyAway": null}})"},
    };
    fs::create_directories(folder());
    // Takes the first name for a file set aside, so the cases below have to move on to numbered
    // ones.
    write_file(invalid(), "older");
    // Incremented before use: the three cases expect settings.invalid-2.json, then -3, then -4,
    // because each file set aside stays and occupies its name.
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be written again for each case, since the load before it moved the file away.
        put(c.bytes);
        logs_.clear();
        auto store = load();
        EXPECT_EQ(store->get(), Settings::defaults());
        EXPECT_FALSE(fs::exists(file()));
        const auto aside = folder() / fmt::format("settings.invalid-{}.json", ++number);
        EXPECT_EQ(store->unread_file(), aside);
        EXPECT_EQ(read_file(aside), c.bytes);
        auto lines = logs_.messages(kTarget);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with(file().string() + " is invalid ("));
        EXPECT_TRUE(lines[0].ends_with("); using defaults"));
        EXPECT_EQ(lines[1], "kept the invalid settings as " + aside.string());
    }
    // Setting three more files aside must not have overwritten the one that was there first.
    EXPECT_EQ(read_file(invalid()), "older");
}

TEST_F(SettingsStoreTest, InvalidFileThatCannotMoveIsMovedBeforeTheFirstWriteOrTheWriteFails) {
    put("not json");
    // Every name a file set aside may take holds a folder with content.
    for (int number = 1; number <= 100; ++number)
        fs::create_directories(aside_path(file(), number) / "keep");
    auto store = load();
    EXPECT_TRUE(logs_.contains(
        log::Level::Warn, kTarget,
        fmt::format("could not move {} aside: no free name to set it aside", file().string())));
    // With the move failed, the unread file is still in its original place, and that is the path
    // reported.
    EXPECT_EQ(store->unread_file(), file());
    // The update tries the move again before writing. It fails as a whole while no name is free,
    // because writing would destroy the only copy of the old content.
    auto failed = store->update(UpdateChecks{false});
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_file(file()), "not json");
    EXPECT_TRUE(store->get().check_for_updates);

    // Frees a single name, which is enough for the same store to succeed on its next update
    // without being loaded again.
    fs::remove_all(invalid());
    ASSERT_TRUE(store->update(UpdateChecks{false}));
    EXPECT_EQ(read_file(invalid()), "not json");
    EXPECT_EQ(store->unread_file(), invalid());
    EXPECT_FALSE(load()->get().check_for_updates);
}

TEST_F(SettingsStoreTest, UnreadableFileSurvivesTheFirstUpdate) {
    // A link to itself cannot be opened, even by root.
    fs::create_directories(folder());
    // The relative target resolves inside the link's own folder, so the link points to itself and
    // opening it fails with the "too many levels" error expected below.
    fs::create_symlink("settings.json", file());
    auto store = load();
    EXPECT_EQ(store->get(), Settings::defaults());
    auto lines = logs_.messages(kTarget);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              fmt::format("cannot read {}: Too many levels of symbolic links; using defaults",
                          file().string()));
    // A file that cannot be read, unlike an invalid one, stays where it is on load; only the first
    // update moves it. Hence one log line here and not two.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(store->unread_file(), file());

    ASSERT_TRUE(store->update(CaptureToolChoice{core::settings::CaptureTool::Recorder}));
    // The link itself was moved, not something it points to, and the new settings went into a
    // regular file that the next load can read.
    EXPECT_TRUE(fs::is_symlink(invalid()));
    EXPECT_EQ(store->unread_file(), invalid());
    EXPECT_EQ(load()->get().capture_tool, core::settings::CaptureTool::Recorder);
}

// What is not a settings file at all, however it reads, is set aside like an invalid one: a FIFO
// (which would block the start for ever), a folder, or a file too large to be settings.
TEST_F(SettingsStoreTest, NoRegularFileOrAnOversizeOneIsSetAsideWithoutWaiting) {
    struct Case {
        std::string_view name;
        std::function<void()> make;
        std::string_view reason;
        fs::file_type type;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file",
         fs::file_type::fifo},
        {"folder", [&] { fs::create_directories(file() / "inside"); }, "not a regular file",
         fs::file_type::directory},
        {"2 MiB", [&] { put(std::string(2 * 1024 * 1024, ' ')); }, "larger than 1048576 bytes",
         fs::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the folder so that settings.invalid.json is free again; otherwise the second
        // case would be set aside under a numbered name.
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.make();
        logs_.clear();
        EXPECT_EQ(load()->get(), Settings::defaults());
        // symlink_status looks at the entry without opening it, so the check cannot block on the
        // FIFO.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
        EXPECT_EQ(fs::symlink_status(invalid()).type(), c.type);
        EXPECT_EQ(logs_.messages(kTarget),
                  (std::vector<std::string>{
                      fmt::format("{} is invalid ({}); using defaults", file().string(), c.reason),
                      fmt::format("kept the invalid settings as {}", invalid().string())}));
    }
}

TEST_F(SettingsStoreTest, OldShortcutNamesAreMigratedInMemoryOnly) {
    struct Case {
        std::string_view name;
        std::string shortcuts;
        std::optional<Hotkey> open_main_window;
    };
    constexpr std::string_view k1 =
        R"({"command": true, "control": false, "option": false, "shift": false, "key": "KeyA"})";
    constexpr std::string_view k2 =
        R"({"command": false, "control": true, "option": false, "shift": false, "key": "KeyB"})";
    // In "moved", the showCaptureBar chord passes to openMainWindow and captureWindow is dropped.
    // In "kept", an openMainWindow entry already present wins over the old name. In "cleared
    // moved", null carries over as a cleared shortcut, not as a missing entry.
    const Case cases[] = {
        {"moved", fmt::format(R"({{"showCaptureBar": {}, "captureWindow": {}}})", k1, k2),
         Hotkey{.command = true, .key = "KeyA"}},
        {"kept", fmt::format(R"({{"showCaptureBar": {}, "openMainWindow": {}}})", k1, k2),
         Hotkey{.control = true, .key = "KeyB"}},
        {"cleared moved", R"({"showCaptureBar": null})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = fmt::format(R"({{"shortcuts": {}}})", c.shortcuts);
        put(text);
        const auto entries = load()->get().shortcuts.entries();
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries.contains(ShortcutAction::OpenMainWindow));
        EXPECT_EQ(entries.at(ShortcutAction::OpenMainWindow), c.open_main_window);
        // The migration leaves the file byte for byte as it was; the new names are not written by
        // loading.
        EXPECT_EQ(read_file(file()), text);
        EXPECT_FALSE(fs::exists(invalid()));
    }
}

TEST_F(SettingsStoreTest, RecentDaysAreClampedOnLoad) {
    // Both values lie outside the range: 0 images rises to 1 and 90 videos falls to 30. The file
    // counts as valid all the same.
    put(R"({"recentDays": {"images": 0, "videos": 90}})");
    EXPECT_EQ(load()->get().recent_days, (core::recent::RecentLimits{1, 30}));
}

TEST_F(SettingsStoreTest, UpdatesFromTwoThreadsAreBothKept) {
    auto store = load();
    for (int round = 0; round < 20; ++round) {
        // Alternates so that both values differ from the round before. If one thread overwrote the
        // other's change with an older record, the previous round's value would reappear and the
        // comparison would fail.
        const bool on = round % 2 == 0;
        Shortcuts shortcuts;
        ASSERT_TRUE(
            shortcuts.assign(ShortcutAction::ToggleCamera, chord(on ? "KeyC" : "KeyD", false)));
        std::thread hotkeys([&] { ASSERT_TRUE(store->update(Hotkeys{shortcuts})); });
        std::thread dock([&] { ASSERT_TRUE(store->update(DockIcon{on})); });
        hotkeys.join();
        dock.join();
        auto expected = Settings::defaults();
        expected.shortcuts = shortcuts;
        expected.show_in_dock = on;
        ASSERT_EQ(store->get(), expected);
        ASSERT_EQ(load()->get(), expected);
    }
}

TEST_F(SettingsStoreTest, FailedWriteKeepsMemoryAndFile) {
    auto store = load();
    ASSERT_TRUE(store->update(FileNamePattern{"first"}));
    const auto before = read_file(file());
    // Root writes anywhere, but not through a folder standing where the temporary file goes.
    fs::create_directories(folder() / "settings.json.tmp" / "inside");
    // Memory may change only once the write has succeeded, so "first" must remain in both places.
    auto failed = store->update(FileNamePattern{"second"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), pimo_capture_project_storage::ErrorKind::IsADirectory);
    EXPECT_EQ(store->get().file_name_pattern, "first");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(SettingsStoreTest, WriteFailsWhereTheConfigFolderIsAFile) {
    write_file(dir_ / "plain", "x");
    // The parent of the config folder is a plain file, so loading falls back to defaults and the
    // folder can never be created for the update.
    auto store = SettingsStore::load(dir_ / "plain" / "app.pimo.capture", defaults);
    EXPECT_EQ(store->get(), Settings::defaults());
    EXPECT_FALSE(store->update(DockIcon{false}));
    EXPECT_TRUE(store->get().show_in_dock);
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(SettingsStoreTest, ExportPreferencesRememberTheDestinationsFolder) {
    auto store = load();
    core::video_edit::plan::VideoExportSettings settings{};
    ASSERT_TRUE(store->update(ExportPreferences{settings, "/videos/out/clip.mp4"}));
    EXPECT_EQ(store->get().video_export.folder, fs::path("/videos/out"));
    // A bare file name has no parent folder, so the remembered /videos/out is cleared rather than
    // kept.
    ASSERT_TRUE(store->update(ExportPreferences{settings, "clip.mp4"}));
    EXPECT_EQ(store->get().video_export.folder, std::nullopt);
}

TEST_F(SettingsStoreTest, EffectiveShortcutsFillDefaultsWhereNoEntryAndNoHolder) {
    struct Case {
        std::string_view name;
        Shortcuts::Entries saved;
        Shortcuts::Entries effective;
    };
    // A default is filled in only if the action has no entry and no other action holds the chord.
    // In the last case OpenMainWindow holds Digit1, so CaptureRegion is absent from the result
    // altogether, while a cleared action stays present with no chord.
    const Case cases[] = {
        {"empty map",
         {},
         {{ShortcutAction::CaptureRegion, chord("Digit1")},
          {ShortcutAction::ToggleRecording, chord("Digit2")}}},
        {"cleared stays cleared",
         {{ShortcutAction::CaptureRegion, std::nullopt}},
         {{ShortcutAction::CaptureRegion, std::nullopt},
          {ShortcutAction::ToggleRecording, chord("Digit2")}}},
        {"default chord held by another action",
         {{ShortcutAction::OpenMainWindow, chord("Digit1")}},
         {{ShortcutAction::OpenMainWindow, chord("Digit1")},
          {ShortcutAction::ToggleRecording, chord("Digit2")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = load();
        ASSERT_TRUE(store->update(Hotkeys{Shortcuts(c.saved)}));
        EXPECT_EQ(store->shortcuts().entries(), c.effective);
        // Filled-in defaults appear only in shortcuts(); the saved record keeps just what was
        // assigned.
        EXPECT_EQ(store->get().shortcuts.entries(), c.saved);
    }
}

TEST_F(SettingsStoreTest, CustomColours) {
    const std::vector<std::string> seven = {"#111111", "#222222", "#333333", "#444444",
                                            "#555555", "#666666", "#777777"};
    // Seven colours load uncut; the limit of six applies when one is added.
    put(R"({"customColors": ["#111111", "#222222", "#333333", "#444444", "#555555", "#666666",)"
        R"( "#777777"]})");
    auto store = load();
    EXPECT_EQ(store->custom_colors(), seven);

    struct Case {
        std::string_view name;
        bool is_add;
        std::string_view color;
        std::vector<std::string> after;
    };
    // The cases build on each other in this order. The first add makes eight colours and drops the
    // last two; the second moves #333333 to the front without duplicating it. Removing text that
    // is no colour succeeds and changes nothing.
    const Case cases[] = {
        {"add cuts to six",
         true,
         "#ff00aa",
         {"#FF00AA", "#111111", "#222222", "#333333", "#444444", "#555555"}},
        {"add moves to front",
         true,
         "#333333",
         {"#333333", "#FF00AA", "#111111", "#222222", "#444444", "#555555"}},
        {"remove normalises the argument",
         false,
         "#ff00AA",
         {"#333333", "#111111", "#222222", "#444444", "#555555"}},
        {"remove of no colour",
         false,
         "red",
         {"#333333", "#111111", "#222222", "#444444", "#555555"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.is_add) {
            auto added = store->add_custom_color(c.color);
            ASSERT_TRUE(added);
            EXPECT_EQ(*added, c.after);
        } else {
            auto removed = store->remove_custom_color(c.color);
            ASSERT_TRUE(removed);
            EXPECT_EQ(*removed, c.after);
        }
        EXPECT_EQ(load()->custom_colors(), c.after);
    }

    auto refused = store->add_custom_color("#12345");
    ASSERT_FALSE(refused);
    // The error is a variant, and std::get throws if it holds another alternative, so this also
    // proves the refusal came from checking the colour.
    EXPECT_EQ(std::get<core::Error>(refused.error()),
              core::Error::invalid_request("not a #RRGGBB color: #12345"));
    EXPECT_EQ(store->custom_colors(), cases[3].after);
}

}  // namespace
}  // namespace pimo_capture_lib::settings::store
