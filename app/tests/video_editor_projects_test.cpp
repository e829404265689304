// The video editor's saved projects on temporary folders: the file and its name, late and repeated
// revisions, failures that are retried, forgetting, stale files, `.movo` documents, the revision
// map's pruning and the start-up prune (a video on a missing disk keeps its edits).
#include "app/src/video_editor/projects.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::video_editor::projects {
namespace {

namespace fs = std::filesystem;
using pimo_capture_core::video_edit::EditorSessionId;
using pimo_capture_project_storage::DocumentStore;
using namespace pimo_capture_project_storage::testing_support;

// Gives a test its own temporary folder with one video whose size (11 bytes) and modification time
// are fixed, so a saved file can be compared with literal text. The projects folder is left
// uncreated here, because some tests check that it stays absent.
class VideoProjectStore : public ::testing::Test {
  protected:
    VideoProjectStore() {
        fs::create_directories(videos_);
        write_file(video_, "movie bytes");
        // The nanoseconds are there for the rounding: 1,700,000,000 s and 123,456,789 ns are saved
        // as 1700000000123 ms, with the rest cut off.
        set_modified(video_, 1'700'000'000, 123'456'789);
    }

    // Builds the store on the first call and returns the same one afterwards. A test can therefore
    // plant files before the start-up prune, and its later saves share one revision map.
    ProjectStore& store() {
        if (!store_)
            store_ = std::make_unique<ProjectStore>(folder_, documents_);
        return *store_;
    }
    fs::path saved_file(const fs::path& video) const { return folder_ / file_name(video); }
    // Folds success and failure into one string. `ok` also comes back for a late or repeated
    // revision that wrote nothing, so tests load the project to see what was kept.
    std::string save_error(const fs::path& video, std::uint32_t session, std::uint32_t revision,
                           std::optional<std::string_view> project) {
        auto saved = store().put_session(video, EditorSessionId{session}, revision, project);
        return saved ? std::string("ok") : saved.error().message();
    }

    // Declared first because the paths below are initialised from it, and members are built in
    // declaration order; it is also destroyed last, after the store that works inside it.
    TempDir temp_;
    fs::path folder_ = temp_ / "data" / std::string(kFolderName);
    fs::path videos_ = temp_ / "videos";
    fs::path video_ = videos_ / "clip.mov";
    std::shared_ptr<DocumentStore> documents_ =
        std::make_shared<DocumentStore>(temp_ / "data" / "recording-documents");
    std::unique_ptr<ProjectStore> store_;
};

TEST(VideoProjectFileName, IsTheFnv1aHashOfThePathBytesAsGiven) {
    // With no bytes to mix in, the 64-bit hash stays at its FNV-1a starting value; `a` goes
    // through one round.
    EXPECT_EQ(file_name(""), "cbf29ce484222325.json");
    EXPECT_EQ(file_name("a"), "af63dc4c8601ec8c.json");
    EXPECT_NE(file_name("/a/b.mov"), file_name("/a//b.mov"));
}

TEST_F(VideoProjectStore, SavesCompactlyAndIgnoresLateAndRepeatedRevisions) {
    ASSERT_EQ(save_error(video_, 1, 3, R"({ "cuts": [3] })"), "ok");
    EXPECT_EQ(read_file(saved_file(video_)),
              fmt::format(R"({{"source":"{}","size":11,"modifiedMs":1700000000123,)"
                          R"("project":{{"cuts":[3]}}}})",
                          video_.string()));
    EXPECT_EQ(store().load(video_), R"({"cuts":[3]})");

    // Revisions may skip numbers: 5 is written straight after 3. The late 4 and the second 5 are
    // still answered `ok`, so a caller is not told that its project was dropped.
    ASSERT_EQ(save_error(video_, 1, 5, R"({"cuts":[5]})"), "ok");
    ASSERT_EQ(save_error(video_, 1, 4, R"({"cuts":[4]})"), "ok");
    EXPECT_EQ(store().load(video_), R"({"cuts":[5]})");
    ASSERT_EQ(save_error(video_, 1, 5, R"({"cuts":["again"]})"), "ok");
    EXPECT_EQ(store().load(video_), R"({"cuts":[5]})");
    // Another session's revisions are its own.
    ASSERT_EQ(save_error(video_, 2, 1, R"({"cuts":[1]})"), "ok");
    EXPECT_EQ(store().load(video_), R"({"cuts":[1]})");
    // Only the project file is left: the work file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(VideoProjectStore, AFailedSaveRecordsNothingSoTheSameRevisionIsTriedAgain) {
    ASSERT_EQ(save_error(video_, 1, 5, R"({"cuts":[5]})"), "ok");
    fs::rename(video_, videos_ / "away.mov");
    EXPECT_EQ(save_error(video_, 1, 6, R"({"cuts":[6]})"), "the video is gone");
    fs::rename(videos_ / "away.mov", video_);
    // Had the failure recorded revision 6, this call would count as a repeat: still `ok`, but with
    // `[5]` left in the file. The load below tells the two apart.
    ASSERT_EQ(save_error(video_, 1, 6, R"({"cuts":[6]})"), "ok");
    EXPECT_EQ(store().load(video_), R"({"cuts":[6]})");
}

TEST_F(VideoProjectStore, RefusesWhatCannotBeStored) {
    const std::string too_large = "\"" + std::string(kMaxProjectBytes - 1, 'x') + "\"";
    // Byte 0xFF cannot occur in UTF-8. The file exists, so its refusal is not about a missing
    // video.
    const fs::path not_utf8 = videos_ / "bad\xff.mov";
    write_file(not_utf8, "movie");
    EXPECT_EQ(save_error(video_, 1, 1, too_large), "the project is too large");
    EXPECT_TRUE(save_error(video_, 1, 1, "{\"cuts\":").starts_with("the project is not JSON: "));
    EXPECT_EQ(save_error(videos_ / "missing.mov", 1, 1, "{}"), "the video is gone");
    EXPECT_EQ(save_error(not_utf8, 1, 1, "{}"), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(saved_file(video_)));
    // One byte less is the largest project stored.
    const std::string largest = "\"" + std::string(kMaxProjectBytes - 2, 'x') + "\"";
    EXPECT_EQ(save_error(video_, 1, 1, largest), "ok");
}

TEST_F(VideoProjectStore, NoProjectRemovesTheFileAndSucceedsWhenThereWasNone) {
    ASSERT_EQ(save_error(video_, 1, 1, "{}"), "ok");
    ASSERT_EQ(save_error(video_, 1, 2, std::nullopt), "ok");
    EXPECT_FALSE(fs::exists(saved_file(video_)));
    EXPECT_EQ(store().load(video_), std::nullopt);
    // A higher revision, so this removal is really attempted and not passed over as a repeat; a
    // missing file counts as success.
    EXPECT_EQ(save_error(video_, 1, 3, std::nullopt), "ok");
}

TEST_F(VideoProjectStore, LoadFindsNothingForAChangedVideoOrAnotherFormOfItsPath) {
    ASSERT_EQ(save_error(video_, 1, 1, "[1]"), "ok");
    const fs::path doubled = videos_.string() + "//clip.mov";
    EXPECT_EQ(store().load(doubled), std::nullopt);

    set_modified(video_, 1'700'000'001);
    EXPECT_EQ(store().load(video_), std::nullopt);
    // A mismatch leaves the saved file in place: when the old time returns, the project is found
    // again.
    EXPECT_TRUE(fs::exists(saved_file(video_)));
    set_modified(video_, 1'700'000'000, 123'456'789);
    EXPECT_EQ(store().load(video_), "[1]");
    write_file(video_, "longer movie bytes");
    set_modified(video_, 1'700'000'000, 123'456'789);
    EXPECT_EQ(store().load(video_), std::nullopt);

    write_file(saved_file(video_), "not a saved project");
    EXPECT_EQ(store().load(video_), std::nullopt);
}

TEST_F(VideoProjectStore, ADocumentKeepsItsProjectItself) {
    const auto document = temp_ / "Demo.movo";
    make_recording_document(document);
    // The editor opens a document through the store before it can save into it.
    ASSERT_TRUE(documents_->media_source(document));
    ASSERT_EQ(save_error(document, 1, 1, R"({"cuts":[1]})"), "ok");
    EXPECT_EQ(store().load(document), R"({"cuts":[1]})");
    ASSERT_EQ(save_error(document, 1, 2, std::nullopt), "ok");
    EXPECT_EQ(store().load(document), std::nullopt);
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(VideoProjectStore, ASaverForgetsOnlySessionsSixteenIdsOlderOncePastThirtyTwo) {
    auto video_of = [&](std::uint32_t session) { return videos_ / fmt::format("{}.mov", session); };
    // Highest id first, so that all forty of 60 to 99 are in the map when 100 saves.
    for (std::uint32_t session = 100; session-- > 60;) {
        write_file(video_of(session), "movie");
        ASSERT_EQ(save_error(video_of(session), session, 10, "\"first\""), "ok");
    }
    write_file(video_of(100), "movie");
    // With more than 32 sessions in the map, 100 drops ids below 100 - 16 = 84: 60 to 83 go, 84 to
    // 99 stay. The last savers before it also ran past 32 but had no lower ids to drop.
    ASSERT_EQ(save_error(video_of(100), 100, 10, "\"first\""), "ok");
    // A repeat of revision 10 is written only for a session the map forgot.
    for (std::uint32_t session = 60; session <= 100; ++session) {
        // Going upwards matters: the sessions written again refill the map, and a saver then drops
        // only lower ids, which were already checked.
        ASSERT_EQ(save_error(video_of(session), session, 10, "\"again\""), "ok");
        EXPECT_EQ(store().load(video_of(session)), session < 84 ? "\"again\"" : "\"first\"")
            << "session " << session;
    }
}

TEST_F(VideoProjectStore, StartUpRemovesWhatIsGoneOrOldButKeepsEditsOfAMissingDisk) {
    fs::create_directories(folder_);
    // Writes a record by hand under the name the store would use. Its recorded time of 0 does not
    // match the video's, yet files planted this way are kept: the prune goes by the saved file's
    // own age.
    auto plant = [&](const fs::path& video, std::int64_t modified_s) {
        const auto file = saved_file(video);
        write_file(file, fmt::format(R"({{"source":"{}","size":5,"modifiedMs":0,"project":null}})",
                                     video.string()));
        set_modified(file, modified_s);
        return file;
    };
    std::vector<fs::path> ordered;  // oldest first
    for (int i = 0; i < 250; ++i) {
        const auto video = videos_ / fmt::format("{}.mov", i);
        write_file(video, "movie");
        // Index order is age order, one second apart; 251 - 200 = 51 makes indexes 0 to 50 the
        // ones cut.
        ordered.push_back(plant(video, 1'600'000'000 + i));
    }
    // Newer than the ordered files, so age does not remove it: its folder exists but the video
    // does not. For `far.mov` the folder is missing too, which counts as a missing disk.
    const auto deleted = plant(videos_ / "deleted.mov", 1'700'000'000);
    const auto unmounted = plant(temp_ / "disk" / "Movies" / "far.mov", 1'700'000'000);
    const auto junk = folder_ / "0000000000000001.json";
    write_file(junk, "{}");
    fs::create_directories(folder_ / "kept-folder");

    // The first call builds the store and so runs the prune; the files must be planted by now.
    store();
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_FALSE(fs::exists(junk));
    EXPECT_TRUE(fs::exists(unmounted));
    EXPECT_TRUE(fs::exists(folder_ / "kept-folder"));
    // 251 kept files cut to the newest 200: the missing disk's and the 199 newest of the rest.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        EXPECT_EQ(fs::exists(ordered[i]), i >= 51) << i;
}

TEST_F(VideoProjectStore, StartUpWithoutAFolderDoesNothing) {
    store();
    EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
}  // namespace pimo_capture_lib::video_editor::projects
