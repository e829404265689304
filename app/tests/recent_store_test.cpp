// The Recent store on temporary folders: what start-up keeps, sweeps and sets aside, ids across
// restarts, durable saves, limit changes and the paths the index cannot hold.
#include "app/src/recent/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/support/recent_fixtures.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::recent {
namespace {

using namespace std::chrono_literals;
using namespace recent_fixtures;
using core::recent::RecentLimits;
namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
constexpr std::string_view kTarget = "pimo_capture_lib::recent";

// Keeps the order of the snapshot, newest first, so comparing with a list of ids checks the order
// as well as the content.
std::vector<std::uint32_t> ids_of(const RecentStore& store) {
    std::vector<std::uint32_t> ids;
    for (const auto& item : store.snapshot())
        ids.push_back(item.id);
    return ids;
}

// The set-aside folders of the store folder.
std::vector<fs::path> set_aside_folders(const fs::path& folder) {
    std::vector<fs::path> found;
    // A directory iterator gives entries in no fixed order, so the tests check that exactly one
    // folder was found before they use the first.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().native().starts_with(kSetAsidePrefix))
            found.push_back(entry.path());
    return found;
}

TEST(RecentStore, AMissingIndexStartsEmptySilentlyAndTheFirstSaveWritesAnEmptyIndex) {
    Folder folder;
    fs::create_directories(folder.store());
    // Capturing starts before the store is opened, because the messages of interest are written
    // during start-up.
    log::Capture logs;
    auto store = open_store(folder);
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_TRUE(logs.messages(kTarget).empty());
    // The index is on disk although nothing was inserted. A `next_id` of 0 does not make 0 the
    // first id: the first insert still gets 1, as the tests below show.
    EXPECT_EQ(read_text(folder.store() / "index.json"), R"({"items":[],"next_id":0})");
}

TEST(RecentStore, IdsAreNeverReusedAcrossRestartsAndTheSweepsKeepOnlyListedFiles) {
    Folder folder;
    auto store = open_store(folder);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store->insert_image(tiny_png(), screenshot()));
    // The newest entry is the one removed, so the largest listed id drops to 4. Only the stored
    // `next_id` can then keep 5 from being given out again.
    ASSERT_TRUE(store->remove(5));
    EXPECT_FALSE(fs::exists(folder.store() / "5.png"));

    // Strays the next start-up sweeps, and files it must leave alone.
    fs::create_directories(folder.store() / "thumbnails-v2");
    fs::create_directories(folder.store() / "thumbnails-v1" / "deep");
    write_text(folder.store() / "thumbnails-v2" / "notes.txt", "x");
    write_text(folder.store() / "thumbnails-v2" / "2.png", "thumb");
    write_text(folder.store() / "thumbnails-v2" / "+3.jpg", "thumb");
    write_text(folder.store() / "thumbnails-v2" / "9.png", "thumb");
    write_text(folder.store() / "7.jpg", "x");
    write_text(folder.store() / "7.png", "x");
    // Dropping the store and opening a new one on the same folder plays the part of a restart.
    store.reset();

    store = open_store(folder);
    EXPECT_EQ(ids_of(*store), (std::vector<std::uint32_t>{4, 3, 2, 1}));
    EXPECT_FALSE(fs::exists(folder.store() / "thumbnails-v1"));
    EXPECT_FALSE(fs::exists(folder.store() / "thumbnails-v2" / "notes.txt"));
    EXPECT_FALSE(fs::exists(folder.store() / "thumbnails-v2" / "9.png"));
    EXPECT_TRUE(fs::exists(folder.store() / "thumbnails-v2" / "2.png"));
    EXPECT_TRUE(fs::exists(folder.store() / "thumbnails-v2" / "+3.jpg"));
    EXPECT_TRUE(fs::exists(folder.store() / "7.jpg"));
    EXPECT_FALSE(fs::exists(folder.store() / "7.png"));
    EXPECT_EQ(*store->insert_image(tiny_png(), screenshot()), 6u);

    // Without "next_id" the next id follows the largest listed one.
    write_text(folder.store() / "index.json",
               fmt::format(R"({{"items":[{}]}})", entry_json(2, "image")));
    store = open_store(folder);
    EXPECT_EQ(*store->insert_image(tiny_png(), screenshot()), 3u);
}

TEST(RecentStore, AnEntryWhoseMediaIsGoneLeavesAtStartUpWithItsFiles) {
    Folder folder;
    auto store = open_store(folder);
    const auto project = folder.path() / "edit.movo";
    write_text(project, "project");
    const auto with_project = *store->insert_image(tiny_png(), screenshot());
    ASSERT_TRUE(store->mark_image_project(with_project, project));
    const auto saved_only = *store->insert_image(tiny_png(), screenshot());
    // No file is ever written at this path, so the entry starts with a saved file that is already
    // gone.
    ASSERT_TRUE(store->mark_saved(saved_only, folder.path() / "gone.png"));
    fs::create_directories(folder.store() / "thumbnails-v2");
    write_text(store->thumbnail_path(with_project), "thumb");
    // The store's own PNG of this entry is still there. Once an entry has a project, the project
    // decides whether it stays, and the PNG and thumbnail leave with it.
    fs::remove(project);
    store.reset();

    store = open_store(folder);
    // The saved file is not looked at: its own picture keeps the entry.
    EXPECT_EQ(ids_of(*store), std::vector<std::uint32_t>{saved_only});
    EXPECT_FALSE(fs::exists(folder.store() / fmt::format("{}.png", with_project)));
    EXPECT_FALSE(
        fs::exists(folder.store() / "thumbnails-v2" / fmt::format("{}.png", with_project)));
}

TEST(RecentStore, AnIndexWithOneBadEntryKeepsTheOthersAndSetsTheBadOneAsideWithItsPicture) {
    Folder folder;
    fs::create_directories(folder.store());
    for (int id : {1, 2, 3})
        write_text(folder.store() / fmt::format("{}.png", id), fmt::format("picture {}", id));
    // Only the middle entry is broken, by a capture time that cannot be parsed. The valid entries
    // around it show that reading goes on past the bad one.
    const std::string index = fmt::format(
        R"({{"items":[{},{},{}],"next_id":4}})", entry_json(3, "image"),
        R"({"id":2,"info":{"app":null,"capturedAt":"not a time"},"width":1,"height":1,"media":{"kind":"image"}})",
        entry_json(1, "image"));
    write_text(folder.store() / "index.json", index);

    log::Capture logs;
    auto store = open_store(folder);
    EXPECT_EQ(ids_of(*store), (std::vector<std::uint32_t>{3, 1}));
    auto aside = set_aside_folders(folder.store());
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside index is the full original text, not just the refused entry, so what was left
    // out can still be read there. Of the pictures only `2.png` moves, because 1 and 3 are still
    // listed.
    EXPECT_EQ(read_text(aside[0] / "index.json"), index);
    EXPECT_EQ(read_text(aside[0] / "2.png"), "picture 2");
    EXPECT_EQ(read_text(folder.store() / "1.png"), "picture 1");
    EXPECT_EQ(read_text(folder.store() / "3.png"), "picture 3");
    const auto warnings = logs.messages(kTarget);
    ASSERT_FALSE(warnings.empty());
    // The reason between the brackets is not compared. Only the fixed start and the end, with the
    // folder's name and the count, are.
    EXPECT_TRUE(warnings[0].starts_with("recent captures index is invalid (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(
        fmt::format("); set aside in {}, 1 entry left out", aside[0].filename().native())))
        << warnings[0];
    // The kept ids and the next id carry on.
    EXPECT_EQ(*store->insert_image(tiny_png(), screenshot()), 4u);
}

TEST(RecentStore, AnIndexThatCannotBeUsedLosesNoPicture) {
    struct Case {
        const char* name;
        // Returns nothing because the FIFO case uses `ASSERT_EQ`, which is only allowed in a
        // function returning void. A failure there ends the lambda, not the test.
        std::function<void(const fs::path& index)> make;
        std::string warning_start;
    };
    // The large file is 17 MiB, 17'825'792 bytes, and so over the limit of 16'777'216 named in the
    // warning. The broken JSON case checks only the start of the message, as the rest gives the
    // details of the error.
    const std::vector<Case> cases = {
        // A folder in the index's place: CI runs as root, so permissions cannot refuse the read.
        {"a folder", [](const fs::path& index) { fs::create_directories(index); },
         "cannot read recent captures: not a regular file; starting empty"},
        // A FIFO would block the start for ever if it were opened as a file.
        {"a FIFO", [](const fs::path& index) { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); },
         "cannot read recent captures: not a regular file; starting empty"},
        {"too large",
         [](const fs::path& index) { write_text(index, std::string(17 * 1024 * 1024, ' ')); },
         "cannot read recent captures: larger than 16777216 bytes; starting empty"},
        {"not JSON", [](const fs::path& index) { write_text(index, "{\"items\":["); },
         "recent captures index is invalid ("},
        {"ids ran out",
         [](const fs::path& index) {
             // The entry itself is valid, but `next_id` is the largest 32-bit value, which the
             // store treats as no ids left. The index is then refused as a whole instead of being
             // kept without room for new entries.
             write_text(index, fmt::format(R"({{"items":[{}],"next_id":4294967295}})",
                                           entry_json(1, "image")));
         },
         "recent captures index is invalid (its ids ran out); starting empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        fs::create_directories(folder.store());
        // No usable index lists this picture, so the sweep of unlisted files would delete it if it
        // were not moved away first.
        write_text(folder.store() / "1.png", "picture 1");
        c.make(folder.store() / "index.json");
        log::Capture logs;
        auto store = open_store(folder);
        EXPECT_TRUE(store->snapshot().empty());
        auto aside = set_aside_folders(folder.store());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_text(aside[0] / "1.png"), "picture 1");
        // Checks only that something is there. In two cases it is a folder or a FIFO, and reading
        // those as a file would fail or block.
        EXPECT_TRUE(fs::exists(aside[0] / "index.json"));
        EXPECT_EQ(read_text(folder.store() / "index.json"), R"({"items":[],"next_id":0})");
        ASSERT_FALSE(logs.messages(kTarget).empty());
        EXPECT_TRUE(logs.messages(kTarget)[0].starts_with(c.warning_start))
            << logs.messages(kTarget)[0];
        // A later start-up finds the set-aside folder and leaves it alone.
        store = open_store(folder);
        EXPECT_EQ(read_text(aside[0] / "1.png"), "picture 1");
    }
}

TEST(RecentStore, RemovingAVideoDeletesItsThumbnailButNeverItsProject) {
    Folder folder;
    auto store = open_store(folder);
    const auto project = folder.path() / "take.movo";
    write_text(project, "recording");
    // The file ending alone decides here: the path is refused before any entry is made, and the
    // message names the format that is accepted.
    EXPECT_EQ(store->insert_video(recording(folder.path() / "take.mp4")).error().message(),
              "Recent videos must be .movo project files");
    const auto id = *store->insert_video(recording(project));
    fs::create_directories(folder.store() / "thumbnails-v2");
    write_text(store->thumbnail_path(id), "thumb");
    // `forget` finds the entry by its project path and returns the id of the entry it dropped.
    EXPECT_EQ(store->forget(project), id);
    EXPECT_FALSE(fs::exists(store->thumbnail_path(id)));
    EXPECT_TRUE(fs::exists(project));
    // The video got id 1, so the refused `.mp4` used up no id. The list is empty again, yet
    // `next_id` stays at 2, so a removed id does not come back.
    EXPECT_EQ(read_text(folder.store() / "index.json"), R"({"items":[],"next_id":2})");
}

TEST(RecentStore, AnEditedProjectRefreshesEveryPictureMadeFromItAndForgettingItDropsThemAll) {
    Folder folder;
    auto store = open_store(folder);
    const auto project = folder.path() / "edit.movo";
    write_text(project, "project");
    std::vector<std::uint32_t> edited;
    for (int i = 0; i < 2; ++i) {
        edited.push_back(*store->insert_image(tiny_png(), screenshot()));
        // Both screenshots point to the same project, so one path stands for two entries in the
        // calls below.
        ASSERT_TRUE(store->mark_image_project(edited.back(), project));
    }
    const auto other = *store->insert_image(tiny_png(), screenshot());
    fs::create_directories(folder.store() / "thumbnails-v2");
    for (auto id : {edited[0], edited[1], other})
        write_text(store->thumbnail_path(id), "thumb");

    // The size is given so that the bytes differ from the default picture. With equal bytes the
    // check could not tell a replaced picture from an untouched one.
    const auto preview = tiny_png(8, 8);
    store->update_preview(project, preview);
    for (auto id : edited) {
        EXPECT_EQ(*store->read_png(id), preview);
        // The thumbnail was made from the earlier picture, so it has to go when the picture is
        // replaced, or the list would go on showing the old state.
        EXPECT_FALSE(fs::exists(store->thumbnail_path(id)));
    }
    EXPECT_EQ(*store->read_png(other), tiny_png());
    EXPECT_TRUE(fs::exists(store->thumbnail_path(other)));

    // Drops both entries of the project in one call and leaves the project file alone, since it
    // belongs to the user.
    store->forget_path(project);
    EXPECT_EQ(ids_of(*store), std::vector<std::uint32_t>{other});
    EXPECT_TRUE(fs::exists(project));
}

TEST(RecentStore, LimitsThatWouldRemoveUnsavedScreenshotsAskFirstThenSave) {
    Folder folder;
    auto store = open_store(folder);
    // Two screenshots are three days old and one is an hour old, so an image limit of two days
    // separates them. None has a saved file or a project.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(store->insert_image(tiny_png(), screenshot(3 * 24h)));
    const auto kept = *store->insert_image(tiny_png(), screenshot(1h));
    std::vector<RecentLimits> persisted;
    // Stands in for the settings store and records each call, which shows both whether the limits
    // were to be saved and with which values.
    auto persist = [&](RecentLimits limits) -> core::Result<void> {
        persisted.push_back(limits);
        return {};
    };

    // Without confirmation the change is only counted: two unsaved screenshots would go, so
    // nothing is persisted, no entry leaves and the limits stay at 7 and 7.
    auto asked = store->change_limits({2, 7}, false, persist);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (LimitsChange{.saved = false, .unsaved = 2, .changed = false}));
    EXPECT_TRUE(persisted.empty());
    EXPECT_EQ(store->snapshot().size(), 3u);
    EXPECT_EQ(store->limits(), (RecentLimits{7, 7}));

    // The 0 for videos is persisted as it is, but the list works with at least one day and so
    // reports 1. With the question answered, the two old entries leave together with their
    // pictures.
    auto saved = store->change_limits({2, 0}, true, persist);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (LimitsChange{.saved = true, .unsaved = 0, .changed = false}));
    // Stored as given; the list takes them normalised.
    EXPECT_EQ(persisted, (std::vector<RecentLimits>{{2, 0}}));
    EXPECT_EQ(store->limits(), (RecentLimits{2, 1}));
    EXPECT_EQ(ids_of(*store), std::vector<std::uint32_t>{kept});
    EXPECT_FALSE(fs::exists(store->png_path(1)));
    EXPECT_FALSE(fs::exists(store->png_path(2)));

    // A settings store that refuses changes nothing.
    auto refused = store->change_limits({1, 1}, true, [](RecentLimits) -> core::Result<void> {
        return std::unexpected(core::Error::platform("disk full"));
    });
    // The error of the persist step is passed on unchanged, and the limits are still those of the
    // change before. Saving must therefore succeed before new limits take effect.
    EXPECT_EQ(refused.error(), core::Error::platform("disk full"));
    EXPECT_EQ(store->limits(), (RecentLimits{2, 1}));
}

TEST(RecentStore, ConcurrentInsertsAllReachTheIndex) {
    Folder folder;
    auto store = open_store(folder);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ASSERT_TRUE(store->insert_image(tiny_png(), screenshot())); });
    // Every insert must have returned before the index is read again. The threads also use `store`
    // by reference, so it has to outlive them.
    for (auto& thread : threads)
        thread.join();
    // A second store reads what is on disk, not the memory of the first. If two saves could
    // overtake each other, an older list would replace a newer one and an id would be absent here.
    // Eight different ids also show that no two threads got the same one.
    auto reopened = open_store(folder);
    EXPECT_EQ(ids_of(*reopened), (std::vector<std::uint32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(RecentStore, APathThatIsNotUtf8IsRefusedAndTheListStaysSavable) {
    Folder folder;
    auto store = open_store(folder);
    // A lone byte E9 followed by a dot is not valid UTF-8, though it is a legal file name on
    // Linux. The index is JSON text and cannot hold such a path.
    const fs::path bad = folder.path() / "caf\xE9.png";
    auto entry = screenshot();
    std::get<core::recent::Image>(entry.media).saved = bad;
    auto refused = store->insert_image(tiny_png(), entry);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), pimo_capture_project_storage::ErrorKind::InvalidInput);
    EXPECT_TRUE(
        refused.error().message().starts_with("Recent cannot keep a path that is not UTF-8"));

    const auto id = *store->insert_image(tiny_png(), screenshot());
    // Both marks are refused too, and the entry stays as it was. If the path got into the list,
    // each later save of the index would fail, so the next insert and the reopened store with two
    // entries prove that it did not.
    EXPECT_FALSE(store->mark_saved(id, bad));
    EXPECT_FALSE(store->mark_image_project(id, bad));
    ASSERT_TRUE(store->insert_image(tiny_png(), screenshot()));
    EXPECT_EQ(open_store(folder)->snapshot().size(), 2u);
}

}  // namespace
}  // namespace pimo_capture_lib::recent
