// Export destinations on a folder tree made by the test, with links: the check's refusals in
// order, links planted at the name, folders picked, moved or remembered, and the default names.
#include "app/src/video_editor/destination.hpp"

#include <gtest/gtest.h>

#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::video_editor::destination {
namespace {

namespace fs = std::filesystem;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;

// src/ holds the source movie, a file, a folder and a dangling link that all take names; other/ is
// a folder nobody picked; linked is a link to src/.
class VideoExportDestination : public ::testing::Test {
  protected:
    VideoExportDestination() {
        for (const auto* folder : {"src/folder.mp4", "other", "picked", "elsewhere"})
            fs::create_directories(temp_ / folder);
        write_file(source_, "movie");
        write_file(src_ / "existing.mp4", "x");
        fs::create_symlink(temp_ / "elsewhere" / "target.mp4", src_ / "planted.mp4");
        fs::create_directory_symlink(src_, temp_ / "linked");
    }

    std::string verdict(const fs::path& destination, std::vector<fs::path> allowed) const {
        auto checked = check(destination, source_, allowed);
        return checked ? "ok" : checked.error().text();
    }

    TempDir temp_;
    fs::path src_ = temp_ / "src";
    fs::path source_ = src_ / "Demo.mp4";
};

TEST_F(VideoExportDestination, ChecksEachDestinationInTheOrderOfItsRefusals) {
    const std::vector<fs::path> beside{src_};
    struct Case {
        fs::path destination;
        std::vector<fs::path> allowed;
        std::string_view expected;
    };
    const std::vector<Case> cases{
        {src_ / "Out.MP4", beside, "ok"},
        {"src/Out.mp4", beside, kNotMp4},
        {src_ / "Out.mov", beside, kNotMp4},
        {src_ / ".mp4", beside, kNotMp4},
        {source_, beside, kTaken},
        {src_ / "existing.mp4", beside, kTaken},
        {src_ / "planted.mp4", beside, kTaken},
        {src_ / "folder.mp4", beside, kTaken},
        {temp_ / "missing" / "Out.mp4", beside, kFolderGone},
        // A look that fails (not a folder) takes the name as much as an entry does.
        {src_ / "existing.mp4" / "Out.mp4", beside, kTaken},
        {temp_ / "other" / "Out.mp4", beside, kUnknownFolder},
        {temp_ / "other" / "Out.mp4", {temp_ / "other"}, "ok"},
        {temp_ / "linked" / "Out.mp4", beside, "ok"},
        {src_ / "Out.mp4", {temp_ / "linked"}, "ok"},
        {src_ / "sub" / ".." / "Out.mp4", beside, kFolderGone},
        {src_ / "folder.mp4" / ".." / "Out.mp4", beside, "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.destination, c.allowed), c.expected) << c.destination;
    // The planted link's target was never made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_ / "elsewhere" / "target.mp4")));
}

TEST_F(VideoExportDestination, TheSourcesOwnPathIsTakenAlsoOnceDeleted) {
    fs::remove(source_);
    EXPECT_EQ(verdict(source_, {src_}), kTaken);
    EXPECT_EQ(verdict(src_.string() + "//Demo.mp4", {src_}), kTaken);
}

TEST_F(VideoExportDestination, OnlyTheLatestSessionsPicksAndTheRememberedFolderAreKnown) {
    ChosenFolders chosen;
    chosen.add(EditorSessionId{3}, temp_ / "other");
    chosen.add(EditorSessionId{3}, temp_ / "other");
    EXPECT_EQ(chosen.of(EditorSessionId{3}).size(), 2u);
    chosen.add(EditorSessionId{4}, temp_ / "picked");
    EXPECT_TRUE(chosen.of(EditorSessionId{3}).empty());

    const auto for_session = [&](std::uint32_t session, std::optional<fs::path> remembered) {
        return known_folders(chosen.of(EditorSessionId{session}), source_, remembered);
    };
    EXPECT_EQ(verdict(temp_ / "other" / "a.mp4", for_session(3, std::nullopt)), kUnknownFolder);
    EXPECT_EQ(verdict(temp_ / "other" / "a.mp4", for_session(3, temp_ / "other")), "ok");
    EXPECT_EQ(verdict(temp_ / "picked" / "a.mp4", for_session(4, std::nullopt)), "ok");
    EXPECT_EQ(for_session(4, temp_ / "other"),
              (std::vector<fs::path>{temp_ / "picked", src_, temp_ / "other"}));

    // A picked folder moved away admits nothing, not even in its new place.
    fs::rename(temp_ / "picked", temp_ / "moved");
    EXPECT_EQ(verdict(temp_ / "moved" / "a.mp4", for_session(4, std::nullopt)), kUnknownFolder);
}

TEST_F(VideoExportDestination, DefaultNamesAreFreeNamesBesideTheSourceOrInTheRememberedFolder) {
    const auto name_of = [](const fs::path& path) { return path.filename().string(); };
    EXPECT_EQ(edited_path_in(src_ / "Demo.movo", std::nullopt), src_ / "Demo (edited).mp4");
    write_file(src_ / "Demo (edited).mp4", "x");
    EXPECT_EQ(name_of(edited_path_in(src_ / "Demo.movo", std::nullopt)), "Demo (edited) (2).mp4");
    // Re-exporting an export: one suffix, and the source itself takes the first name.
    EXPECT_EQ(name_of(edited_path_in(src_ / "Demo (edited).mp4", std::nullopt)),
              "Demo (edited) (2).mp4");
    write_file(src_ / "Demo (edited) (2).mp4", "x");
    EXPECT_EQ(name_of(edited_path_in(src_ / "Demo.movo", std::nullopt)), "Demo (edited) (3).mp4");

    // A dangling link at the name takes it.
    fs::create_symlink(temp_ / "elsewhere" / "x.mp4", src_ / "Clip (edited).mp4");
    EXPECT_EQ(name_of(edited_path_in(source_.parent_path() / "Clip.mov", std::nullopt)),
              "Clip (edited) (2).mp4");

    EXPECT_EQ(edited_path_in(source_, temp_ / "other"), temp_ / "other" / "Demo (edited).mp4");
    // A remembered folder that was deleted, or is relative, falls back to the source's folder.
    EXPECT_EQ(edited_path_in(src_ / "Take.mov", temp_ / "deleted"), src_ / "Take (edited).mp4");
    EXPECT_EQ(edited_path_in(src_ / "Take.mov", fs::path("other")), src_ / "Take (edited).mp4");
    EXPECT_EQ(edited_path_in("Take.mov", std::nullopt), fs::path(".") / "Take (edited).mp4");
    EXPECT_EQ(name_of(edited_path_in(src_ / "\xff.mov", std::nullopt)), "\uFFFD (edited).mp4");
}

TEST(VideoExportFreeFileName, CountsOnPastTakenNames) {
    TempDir temp;
    for (const auto* name : {"a.mp4", "a (2).mp4", "a (3).mp4"})
        write_file(temp / name, "x");
    EXPECT_EQ(free_file_name("a", "mp4", temp.path()), "a (4).mp4");
    EXPECT_EQ(free_file_name("b", "mp4", temp.path()), "b.mp4");
    // A folder that is missing takes nothing.
    EXPECT_EQ(free_file_name("a", "mp4", temp / "missing"), "a.mp4");
    // Names whose every look fails (too long) end the search at the first; the check refuses it.
    const std::string long_stem(300, 'a');
    EXPECT_EQ(free_file_name(long_stem, "mp4", temp.path()), long_stem + ".mp4");
    EXPECT_TRUE(is_taken(temp / (long_stem + ".mp4")));
}

}  // namespace
}  // namespace pimo_capture_lib::video_editor::destination
