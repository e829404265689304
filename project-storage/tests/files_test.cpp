/*
 * Runs atomic replacement, temporary files and the removal of stale ones against a real folder,
 * because what counts is what stays on disk. A test makes its own TempDir, calls the functions on
 * paths in it, then reads back contents, modes and names. Where the sorted listing is compared as
 * a whole, a leftover temporary file fails the test even if the target is right.
 */
#include "project-storage/src/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <gtest/gtest.h>

#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::files {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Whether `name` is `prefix`, six letters and digits, then `suffix`.
bool is_temp_name(const std::string& name, std::string_view prefix, std::string_view suffix = "") {
    // The length is checked first, so the range between prefix and suffix is exactly six
    // characters and the two cannot overlap: ".pimo-capture-" and ".tmp" need 14 + 6 + 4 = 24. The
    // lambda takes unsigned char because isalnum is undefined for negative values.
    return name.size() == prefix.size() + 6 + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before tests compare
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFileAtomically, ReplacesTheTargetWithAnOwnerOnlyFile) {
    TempDir dir;
    write_file(dir / "workspace.json", "old");
    ASSERT_TRUE(replace_file_atomically(dir / "workspace.json", as_bytes("new"), "Missing folder"));
    EXPECT_EQ(read_file(dir / "workspace.json"), "new");
    struct stat info;
    ASSERT_EQ(::stat((dir / "workspace.json").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"workspace.json"});
}

TEST(ReplaceFileAtomically, FailureLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    // A folder stands where the file should go, which makes the replacement fail. The file in it
    // shows that the folder was not emptied or swapped.
    fs::create_directory(dir / "target");
    write_file(dir / "target/kept", "kept");
    auto replaced = replace_file_atomically(dir / "target", as_bytes("new"), "Missing folder");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind(), ErrorKind::IsADirectory);
    EXPECT_EQ(read_file(dir / "target/kept"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

    // The root has no folder to hold a temporary file, and the caller's third argument comes back
    // as the error's message.
    auto rootless = replace_file_atomically("/", as_bytes("x"), "Missing metadata folder");
    ASSERT_FALSE(rootless);
    EXPECT_EQ(rootless.error(), IoError::invalid_data("Missing metadata folder"));
}

TEST(TempFile, IsNamedAsTheProgramsOwnAndRemovedUnlessPlaced) {
    TempDir dir;
    // Declared outside the block so that the path outlives `temp`, whose destructor runs at the
    // closing brace and must remove the file.
    fs::path name;
    {
        auto temp = TempFile::create_in(dir.path(), 0600);
        ASSERT_TRUE(temp) << temp.error();
        name = temp->path();
        EXPECT_TRUE(is_temp_name(name.filename().string(), ".pimo-capture-", ".tmp")) << name;
        EXPECT_TRUE(is_own_temporary(name.filename().string()));
        EXPECT_TRUE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(name));

    auto folder = create_temp_folder(dir.path(), "capture-");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(is_temp_name(folder->filename().string(), "capture-")) << *folder;
    EXPECT_TRUE(fs::is_directory(*folder));
}

// What an interrupted copy or save left behind goes once nothing has written it for a day;
// everything else in the user's folder stays.
TEST(TempFile, StaleTemporariesOfTheProgramAreRemovedAndNothingElse) {
    TempDir dir;
    // The extra minute puts the files clearly past the 24 hours passed below, whatever the
    // rounding to whole seconds.
    const auto day_and_a_bit_ago =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 86'400 - 60;
    // AT_SYMLINK_NOFOLLOW changes the link's own times. Without it the link would stay new and be
    // kept for its age, not for being a link. A failed ASSERT leaves just this lambda, not the
    // test.
    auto age = [&](const fs::path& path) {
        struct timespec times[2] = {{day_and_a_bit_ago, 0}, {day_and_a_bit_ago, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    struct Case {
        std::string name;
        bool is_old;
        bool is_removed;
    };
    const Case files[] = {
        {".pimo-capture-a1B2c3.tmp", true, true},
        {".pimo-capture-export-0F3A.mp4", true, true},
        {".pimo-capture-Z9y8X7.tmp", false, false},  // a save may still be writing it
        {".tmpA1b2C3", true, false},                 // not the program's name
        {"Screenshot.png", true, false},
        {".pimo-capture-", true, false},
    };
    // Ageing comes after writing, since a write sets the modification time to now.
    for (const auto& file : files) {
        write_file(dir / file.name, "x");
        if (file.is_old)
            age(dir / file.name);
    }
    // Neither a folder nor a link named so is a temporary file, nor what the link points at.
    fs::create_directories(dir / ".pimo-capture-folder.tmp");
    age(dir / ".pimo-capture-folder.tmp");
    // The relative target resolves in the link's own folder, so the link points at the existing
    // Screenshot.png.
    fs::create_symlink("Screenshot.png", dir / ".pimo-capture-link.tmp");
    age(dir / ".pimo-capture-link.tmp");

    // The two rows marked as removed make up the count.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), std::chrono::hours(24)), 2u);
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(dir / file.name), !file.is_removed) << file.name;
    EXPECT_TRUE(fs::is_directory(dir / ".pimo-capture-folder.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / ".pimo-capture-link.tmp"));
    EXPECT_EQ(remove_stale_temporaries(dir / "missing", std::chrono::hours(24)), 0u);
}

TEST(TempFile, CreateAsNeverReplacesAnExistingFile) {
    TempDir dir;
    write_file(dir / "a.movo", "the user's document");
    auto temp = TempFile::create_in(dir.path(), 0666);
    ASSERT_TRUE(write_all(temp->file().fd(), as_bytes("new")));
    auto placed = temp->create_as(dir / "a.movo");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(read_file(dir / "a.movo"), "the user's document");

    // The refused placement left `temp` usable, so it can still be placed under a free name.
    ASSERT_TRUE(temp->create_as(dir / "b.movo"));
    EXPECT_EQ(read_file(dir / "b.movo"), "new");
    // `temp` is still alive here, so it was the placement, not the destructor, that took the
    // temporary name away.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.movo", "b.movo"}));
}

}  // namespace
}  // namespace pimo_capture_project_storage::files
