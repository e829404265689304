// Free names for saved images and image projects on real folders: the next name when one is
// taken, a rival file that appears between the check and the placing left byte for byte, a
// failed write that leaves nothing under a real name, and the end of the attempts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/src/image_editor/capture.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::image_editor::capture {
namespace {

namespace fs = std::filesystem;
using pimo_capture_project_storage::testing_support::read_file;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;
using storage::IoError;
using storage::error::ErrorKind;

// Only the leading bytes resemble a PNG, so these bytes would not decode. The saves still succeed
// with them because save_png_in stores what it is given.
const std::vector<std::uint8_t> kPng{0x89, 'P', 'N', 'G', 1, 2, 3};

// Lists whatever the folder holds, temporary files included, so comparing the whole list also
// shows that nothing extra was left. The folder must exist, as directory_iterator throws
// otherwise.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified, so the names are sorted by byte. A space sorts before a
    // full stop, which puts "Shot (2).png" ahead of "Shot.png" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FreeNameSave, WritesTheNextFreeName) {
    TempDir dir;
    // A place is a folder and a name without its extension. With the plain name and (2) both taken
    // below, the count has to go on to (3).
    Place place{dir / "Images", "Shot"};
    fs::create_directories(place.folder);
    write_file(place.folder / "Shot.png", "one");
    write_file(place.folder / "Shot (2).png", "two");
    auto saved = save_png_in(place, kPng);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, place.folder / "Shot (3).png");
    EXPECT_EQ(read_file(*saved), std::string(kPng.begin(), kPng.end()));
    EXPECT_EQ(names_in(place.folder),
              (std::vector<std::string>{"Shot (2).png", "Shot (3).png", "Shot.png"}));
}

TEST(FreeNameSave, ARivalFileThatAppearsFirstIsNeverReplaced) {
    TempDir dir;
    Place place{dir / "Images", "Shot"};  // made by the save
    int rivals = 0;
    // The hook is called with the chosen target just before the file is placed. The first call
    // puts a rival at Shot.png and returns success, so placing there fails and the save tries
    // again. The second call, with Shot (2).png, writes nothing and that name is kept.
    auto saved = save_png_in(place, kPng, [&](const fs::path& target) -> storage::IoResult<void> {
        if (rivals++ == 0)
            write_file(target, "the user's file");
        return {};
    });
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, place.folder / "Shot (2).png");
    EXPECT_EQ(read_file(place.folder / "Shot.png"), "the user's file");
    EXPECT_EQ(names_in(place.folder), (std::vector<std::string>{"Shot (2).png", "Shot.png"}));
}

TEST(FreeNameSave, EndsAfterEightTakenNamesLeavingEveryRivalAlone) {
    TempDir dir;
    Place place{dir.path(), "Shot"};
    std::vector<fs::path> rivals;
    // This hook takes every name it is offered, so no attempt can succeed. Each rival holds its
    // own file name as content, which would reveal an overwrite or a mix-up between two of them.
    auto saved = save_png_in(place, kPng, [&](const fs::path& target) -> storage::IoResult<void> {
        write_file(target, target.filename().string());
        rivals.push_back(target);
        return {};
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(saved.error().message(), "no free file name");
    ASSERT_EQ(rivals.size(), 8u);
    for (const auto& rival : rivals)
        EXPECT_EQ(read_file(rival), rival.filename().string());
    EXPECT_EQ(names_in(place.folder).size(), 8u);  // no temporary file left behind
}

TEST(FreeNameSave, AFailedWriteLeavesNoFileUnderARealName) {
    TempDir dir;
    Place place{dir.path(), "Shot"};
    // An error returned from the hook ends the save and comes back with its message unchanged.
    // Unlike a taken name, it does not lead to another attempt.
    auto saved = save_png_in(place, kPng, [](const fs::path&) -> storage::IoResult<void> {
        return std::unexpected(IoError(ErrorKind::StorageFull, "No space left on device"));
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "No space left on device");
    EXPECT_TRUE(names_in(place.folder).empty());
}

TEST(ImageProjectName, TakesTheNextFreeNameBesideAnExistingProject) {
    TempDir dir;
    pimo_capture_project_storage::DocumentStore documents(dir / "store");
    Place place{dir / "Images", "Shot"};
    fs::create_directories(place.folder);
    // The project takes the next name because of this file's name alone. Its content is no project
    // and must stay as it is.
    write_file(place.folder / "Shot.movo", "not ours");
    auto manifest = storage::image::ImageManifest::create(2, 1, 2, 1);
    ASSERT_TRUE(manifest);
    // Two pixels in one row at four bytes each need exactly 8 bytes.
    auto image = pimo_capture_core::image::RgbaImage::create(2, 1, std::vector<std::uint8_t>(8, 7));
    ASSERT_TRUE(image);
    auto png = image->encode_png();
    ASSERT_TRUE(png);
    auto made = create_project(documents, place, *png, *png, *manifest,
                               R"({"version":1,"annotations":[]})");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, place.folder / "Shot (2).movo");
    EXPECT_EQ(read_file(place.folder / "Shot.movo"), "not ours");
    EXPECT_TRUE(fs::is_regular_file(*made));
}

}  // namespace
}  // namespace pimo_capture_lib::image_editor::capture
