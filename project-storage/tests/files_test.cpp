#include "project-storage/src/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::files {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Whether `name` is `prefix` followed by six letters and digits.
bool is_temp_name(const std::string& name, std::string_view prefix) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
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
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"workspace.json"});
}

TEST(ReplaceFileAtomically, FailureLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "target");
    write_file(dir / "target/kept", "kept");
    auto replaced = replace_file_atomically(dir / "target", as_bytes("new"), "Missing folder");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind(), ErrorKind::IsADirectory);
    EXPECT_EQ(read_file(dir / "target/kept"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

    auto rootless = replace_file_atomically("/", as_bytes("x"), "Missing metadata folder");
    ASSERT_FALSE(rootless);
    EXPECT_EQ(rootless.error(), IoError::invalid_data("Missing metadata folder"));
}

TEST(TempFile, IsNamedDotTmpAndRemovedUnlessPlaced) {
    TempDir dir;
    fs::path name;
    {
        auto temp = TempFile::create_in(dir.path(), 0600);
        ASSERT_TRUE(temp) << temp.error();
        name = temp->path();
        EXPECT_TRUE(is_temp_name(name.filename().string(), ".tmp")) << name;
        EXPECT_TRUE(fs::exists(name));
    }
    EXPECT_FALSE(fs::exists(name));

    auto folder = create_temp_folder(dir.path(), "capture-");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(is_temp_name(folder->filename().string(), "capture-")) << *folder;
    EXPECT_TRUE(fs::is_directory(*folder));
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

    ASSERT_TRUE(temp->create_as(dir / "b.movo"));
    EXPECT_EQ(read_file(dir / "b.movo"), "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.movo", "b.movo"}));
}

}  // namespace
}  // namespace pimo_capture_project_storage::files
