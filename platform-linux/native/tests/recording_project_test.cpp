// The recording package: layout paths, the manifest's saved form and the checks of its load, and
// the resolution of package-relative paths that never leaves the package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Indexes count from zero while folder and file names count from one, so chunk(2, 11) is file 0012
// in folder 0003. Four digits are the least width and not a limit: index 9,999 gives 10000, with
// nothing cut off.
TEST(RecordingProjectLayout, PathsNumberFromOneWithFourDigits) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {RecordingProjectLayout::screen(0), "sources/0001/screen.mp4"},
        {RecordingProjectLayout::camera(1), "sources/0002/camera.mp4"},
        {RecordingProjectLayout::events(0), "inputs/0001"},
        {RecordingProjectLayout::chunk(0, 0), "inputs/0001/0001.json"},
        {RecordingProjectLayout::chunk(2, 11), "inputs/0003/0012.json"},
        {RecordingProjectLayout::screen(9'999), "sources/10000/screen.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, c.expected);
}

TEST(RecordingProjectLayout, PackagesAndManifestsAreRecognisedByName) {
    struct Case {
        const char* location;
        bool isPackage;
        bool isProject;
    };
    // Nothing is created at these locations, so the answers rest on the names. The package
    // extension matches in any letter case, a trailing slash does not matter, and only the last
    // extension counts, which rules out .movo.zip. The manifest's own name must match exactly, and
    // its parent folder must be a package.
    const Case cases[] = {
        {"/a/X.movo", true, false},
        {"/a/X.Movo", true, false},
        {"/a/X.MOVO/", true, false},
        {"/a/X.movo.zip", false, false},
        {"/a/X", false, false},
        {"/a/X.movo/manifest.json", false, true},
        {"/a/X.MOVO/manifest.json", false, true},
        {"/a/X.movo/Manifest.json", false, false},
        {"/a/X.mov/manifest.json", false, false},
        {"/a/manifest.json", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingProjectLayout::isPackage(c.location), c.isPackage) << c.location;
        EXPECT_EQ(RecordingProjectManifest::isProject(c.location), c.isProject) << c.location;
    }
}

// Preparing a segment whose folders exist is a success, so a caller may repeat it. The cursors
// folder has no number: the segments share it.
TEST(RecordingProjectLayout, PrepareSegmentMakesItsFoldersAgainAndAgain) {
    TempDir package;
    ASSERT_TRUE(RecordingProjectLayout::prepareSegment(0, package.path()));
    ASSERT_TRUE(RecordingProjectLayout::prepareSegment(0, package.path()));
    ASSERT_TRUE(RecordingProjectLayout::prepareSegment(1, package.path()));
    for (const char* folder :
         {"sources/0001", "sources/0002", "inputs/0001", "inputs/0002", "inputs/cursors"})
        EXPECT_TRUE(fs::is_directory(package.path() / folder)) << folder;

    // A file where a folder belongs ends it; the folders before it stay.
    testing::write_file(package.path() / "inputs/0003", "");
    // Index 2 maps to the folders numbered 0003, where the file just written blocks the inputs
    // folder.
    auto failed = RecordingProjectLayout::prepareSegment(2, package.path());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("inputs/0003"), std::string::npos);
    // The sources folder is made before the inputs folder, and a failure does not take it away
    // again.
    EXPECT_TRUE(fs::is_directory(package.path() / "sources/0003"));
}

// Compares the saved text byte for byte, so a change of key order, indentation, spacing or number
// form shows up here. Optional members without a value, such as the camera and its offset, are
// left out and not written as null.
TEST(RecordingProjectManifest, SavesSortedIndentedWithPlainSlashes) {
    TempDir package;
    RecordingProjectManifest empty = testing::validManifest(1'000'000);
    ASSERT_TRUE(empty.save(package.path()));
    EXPECT_EQ(testing::read_file(package.path() / "manifest.json"),
              R"({
  "cursors" : {},
  "defaults" : {
    "clicks" : true,
    "cursor" : true,
    "cursorSize" : 100,
    "keyboard" : false,
    "keyboardCorner" : "bottomLeft",
    "keyboardSize" : 100,
    "spotlight" : false
  },
  "height" : 720,
  "keyboardCaptured" : false,
  "name" : "Recording",
  "segments" : [
    {
      "chunks" : [],
      "durationUs" : 1000000,
      "screen" : "sources/0001/screen.mp4",
      "screenOffsetUs" : 0
    }
  ],
  "version" : 1,
  "warnings" : [],
  "width" : 1280
})");

    RecordingProjectManifest full = empty;
    full.keyboardCaptured = true;
    // Both optionals are filled with their defaults. The empty hidden list is then written as [],
    // which keeps it apart from a list that is absent.
    full.defaults.camera.emplace().hidden.emplace();
    full.segments[0].camera = RecordingProjectLayout::camera(0);
    // A camera may start before the segment does, so a negative offset must survive the save and
    // the load.
    full.segments[0].cameraOffsetUs = -40;
    full.segments[0].chunks.push_back({0, 2'000'000, RecordingProjectLayout::chunk(0, 0)});
    // After the path come width, height and the two hotspot coordinates. They are doubles, so a
    // whole number is written with a fraction: 16 becomes 16.0, while integer members such as the
    // camera size stay 22.
    full.cursors["arrow"] = {"inputs/cursors/arrow.png", 16, 24.5, 1, 2};
    full.warnings.push_back("Camera dropped frames");
    ASSERT_TRUE(full.save(package.path()));
    EXPECT_EQ(testing::read_file(package.path() / "manifest.json"),
              R"({
  "cursors" : {
    "arrow" : {
      "height" : 24.5,
      "hotspotX" : 1.0,
      "hotspotY" : 2.0,
      "path" : "inputs/cursors/arrow.png",
      "width" : 16.0
    }
  },
  "defaults" : {
    "camera" : {
      "corner" : "bottomRight",
      "hidden" : [],
      "mirror" : false,
      "shape" : "rounded",
      "size" : 22,
      "visible" : true
    },
    "clicks" : true,
    "cursor" : true,
    "cursorSize" : 100,
    "keyboard" : false,
    "keyboardCorner" : "bottomLeft",
    "keyboardSize" : 100,
    "spotlight" : false
  },
  "height" : 720,
  "keyboardCaptured" : true,
  "name" : "Recording",
  "segments" : [
    {
      "camera" : "sources/0001/camera.mp4",
      "cameraOffsetUs" : -40,
      "chunks" : [
        {
          "endUs" : 2000000,
          "path" : "inputs/0001/0001.json",
          "startUs" : 0
        }
      ],
      "durationUs" : 1000000,
      "screen" : "sources/0001/screen.mp4",
      "screenOffsetUs" : 0
    }
  ],
  "version" : 1,
  "warnings" : [
    "Camera dropped frames"
  ],
  "width" : 1280
})");
    auto loaded = RecordingProjectManifest::load(package.path() / "manifest.json");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Loading must give back every member that was set above, including the empty hidden list and
    // the negative offset.
    EXPECT_EQ(*loaded, full);
    // Only the manifest is left: the temporary file became it.
    EXPECT_EQ(std::distance(fs::directory_iterator(package.path()), fs::directory_iterator()), 1);
}

// JSON has no form for NaN or infinity, so such a manifest cannot be written. The failure must
// leave the manifest saved earlier as it was.
TEST(RecordingProjectManifest, ANonFiniteNumberFailsTheSaveAndKeepsTheOldFile) {
    TempDir package;
    RecordingProjectManifest manifest = testing::validManifest();
    ASSERT_TRUE(manifest.save(package.path()));
    const std::string before = testing::read_file(package.path() / "manifest.json");
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        RecordingProjectManifest changed = manifest;
        // The name changes too, so a save that got as far as replacing the file would differ from
        // the old text.
        changed.name = "Changed";
        changed.cursors["arrow"] = {"inputs/cursors/arrow.png", bad, 24, 0, 0};
        EXPECT_FALSE(changed.save(package.path()));
    }
    EXPECT_EQ(testing::read_file(package.path() / "manifest.json"), before);
    // The save does not create the package folder; a manifest that is otherwise valid fails when
    // the folder is not there.
    EXPECT_FALSE(manifest.save(package.path() / "missing"));
}

// The manifest text of `validManifest` with `replace` applied to one of its members.
std::string manifestText(const std::string& from, const std::string& to) {
    std::string text = pimo_capture_core::json::write(testing::validManifest(),
                                                      pimo_capture_core::json::Layout::Compact)
                           .value();
    // An empty `from` returns the valid text unchanged. Otherwise `from` must occur in the compact
    // text exactly as written there, and only its first occurrence is replaced.
    if (!from.empty()) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    return text;
}

// Builds the segments member just as the compact writer does, with sorted keys and no spaces. That
// matters because the one-segment form also serves as the text to look for in the valid manifest;
// a different spacing or duration would not be found.
std::string segments(std::size_t count, std::int64_t durationUs) {
    std::string list = "\"segments\":[";
    for (std::size_t i = 0; i < count; ++i) {
        list += fmt::format(
            "{}{{\"chunks\":[],\"durationUs\":{},\"screen\":\"sources/0001/"
            "screen.mp4\",\"screenOffsetUs\":0}}",
            i == 0 ? "" : ",", durationUs);
    }
    return list + "]";
}

TEST(RecordingProjectManifest, LoadChecksInOrder) {
    const std::string kSize = "Invalid recording project size";
    const std::string kUnsupported = "Unsupported or incomplete recording project";
    const std::string oneSegment = segments(1, 1'000'000);
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: loads
    };
    const std::string valid = manifestText("", "");
    // Spaces after the document are still valid JSON, so this text is exactly 16 * 1024 * 1024
    // bytes long and differs from the valid one in size alone.
    const std::string padded = valid + std::string(16'777'216 - valid.size(), ' ');
    // Limits are tested on both sides, with the largest allowed value loading. The 10,000 short
    // segments last 10,000,000 us together, so only their count decides. In "sum too long" each
    // segment is within the limit, but 2 * 2,147,483,648,000 = 4,294,967,296,000 passes
    // 4,294,967,295,000. An empty file gets the size error and no parse error, since the size is
    // checked first.
    const Case cases[] = {
        {"valid", valid, ""},
        {"empty file", "", kSize},
        {"16 MiB", padded, ""},
        {"16 MiB and a byte", padded + " ", kSize},
        {"version 2", manifestText("\"version\":1", "\"version\":2"), kUnsupported},
        {"width 16384", manifestText("\"width\":1280", "\"width\":16384"), ""},
        {"width 16385", manifestText("\"width\":1280", "\"width\":16385"), kUnsupported},
        {"width 0", manifestText("\"width\":1280", "\"width\":0"), kUnsupported},
        {"height 16385", manifestText("\"height\":720", "\"height\":16385"), kUnsupported},
        {"no segments", manifestText(oneSegment, "\"segments\":[]"), kUnsupported},
        {"10,000 segments", manifestText(oneSegment, segments(10'000, 1'000)), ""},
        {"10,001 segments", manifestText(oneSegment, segments(10'001, 1'000)), kUnsupported},
        {"duration 0", manifestText(oneSegment, segments(1, 0)), kUnsupported},
        {"longest duration", manifestText(oneSegment, segments(1, 4'294'967'295'000)), ""},
        {"too long", manifestText(oneSegment, segments(1, 4'294'967'295'001)), kUnsupported},
        {"sum too long", manifestText(oneSegment, segments(2, 2'147'483'648'000)), kUnsupported},
        {"unknown key", manifestText("\"version\":1", "\"version\":1,\"extra\":[1]"), ""},
        {"bad defaults", manifestText("\"cursorSize\":100", "\"cursorSize\":49"),
         "Invalid recording layer size"},
        {"missing keyboardCaptured", manifestText("\"keyboardCaptured\":false,", ""),
         "missing field `keyboardCaptured` at line 1 column "},
        {"null name", manifestText("\"name\":\"Recording\"", "\"name\":null"),
         "invalid type: null, expected a string"},
    };
    TempDir package;
    const fs::path manifest = package.path() / "manifest.json";
    for (const auto& c : cases) {
        testing::write_file(manifest, c.text);
        auto loaded = RecordingProjectManifest::load(manifest);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the check fails, so error() is not asked
            // of a manifest that loaded.
            EXPECT_TRUE(loaded) << c.name << ": " << loaded.error().message;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            // Only the beginning is compared, because a parser message goes on with the position,
            // which depends on the length of the text.
            EXPECT_TRUE(loaded.error().message.starts_with(c.error))
                << c.name << ": " << loaded.error().message;
        }
    }
    auto missing = RecordingProjectManifest::load(package.path() / "none/manifest.json");
    ASSERT_FALSE(missing);
    // A missing file keeps the system's own error text instead of the size error.
    EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
    // A folder reports no size.
    fs::create_directory(package.path() / "folder");
    EXPECT_EQ(RecordingProjectManifest::load(package.path() / "folder").error().message, kSize);
}

TEST(RecordingAsset, ResolvesInsideThePackageOnly) {
    TempDir scratch;
    // Locations are compared as resolved, so the scratch folder is too.
    const fs::path place = fs::canonical(scratch.path());
    const fs::path root = place / "X.movo";
    fs::create_directories(root / "sources/0001");
    fs::create_directories(place / "outside");
    testing::write_file(place / "outside/secret.mp4", "secret");
    testing::write_file(root / "sources/0001/screen.mp4", "movie");
    // One link leads out of the package and the other stays within it. Links as such are allowed
    // here; where they end decides.
    fs::create_directory_symlink(place / "outside", root / "away");
    fs::create_directory_symlink(root / "sources", root / "alias");
    // The root reached through a link resolves like the root itself.
    fs::create_directory_symlink(root, place / "link.movo");

    const std::string kInvalid = "Invalid recording asset path";
    const std::string kOutside = "Recording asset lies outside the project";
    struct Case {
        std::string path;
        std::string expected;  // a location below root, or an error text
        bool isError;
    };
    // The target need not exist, as sources/0009 shows. Empty, absolute and ".." paths are refused
    // as invalid by their text, even a/../b, which would end inside; "a..b" is an ordinary name.
    // The paths "." and "./x" get the outside error, as does a link that ends outside, while
    // alias/ resolves to the real folder behind it.
    const Case cases[] = {
        {"sources/0001/screen.mp4", "sources/0001/screen.mp4", false},
        {"sources/0009/none.mp4", "sources/0009/none.mp4", false},
        {"sources//0001/screen.mp4/", "sources/0001/screen.mp4", false},
        {"a..b", "a..b", false},
        {"x/.", "x", false},
        {"alias/0001/screen.mp4", "sources/0001/screen.mp4", false},
        {"", kInvalid, true},
        {"/etc/passwd", kInvalid, true},
        {"a/../b", kInvalid, true},
        {"./x", kOutside, true},
        {".", kOutside, true},
        {"away/secret.mp4", kOutside, true},
    };
    for (const fs::path& base : {root, place / "link.movo"}) {
        for (const auto& c : cases) {
            auto location = recordingAsset(c.path, base);
            if (c.isError) {
                ASSERT_FALSE(location) << c.path;
                EXPECT_EQ(location.error().message, c.expected) << c.path;
            } else {
                ASSERT_TRUE(location) << c.path << ": " << location.error().message;
                // The expected location is below the real root for both bases, so a package opened
                // through a link gives the same locations.
                EXPECT_EQ(*location, root / c.expected) << c.path;
            }
        }
    }
}

// Resolving a path and opening it are separate steps, and the file may change between them. These
// cases check that the opening holds to the package by itself.
TEST(RecordingAsset, OpensBeneathThePackageWithoutFollowingLinks) {
    TempDir place;
    const fs::path root = place.path() / "X.movo";
    testing::write_file(root / "sources/0001/screen.mp4", "movie");
    testing::write_file(place.path() / "secret", "secret");

    auto opened = openRecordingAsset("sources/0001/screen.mp4", root);
    ASSERT_TRUE(opened) << opened.error().message;
    // Eight zeroed bytes leave a terminator after the five that are read, which the string
    // comparison needs.
    char content[8] = {};
    EXPECT_EQ(::read(opened->get(), content, sizeof content), 5);
    EXPECT_STREQ(content, "movie");

    // Nothing called away exists in this package, so the path passes the check and the opening
    // reports the missing file.
    EXPECT_EQ(openRecordingAsset("away/x", root).error().message.find("No such file") !=
                  std::string::npos,
              true);
    // A dangling link is not resolved by the check; opening it still refuses the link.
    fs::create_symlink(place.path() / "later", root / "dangling");
    auto dangling = openRecordingAsset("dangling", root);
    ASSERT_FALSE(dangling);
    // Now the link has a target outside the package. Refusing it must not depend on whether the
    // target exists.
    testing::write_file(place.path() / "later", "secret");
    EXPECT_FALSE(openRecordingAsset("dangling", root));
    // A path with ".." fails with the error of the path check, although the file it names exists.
    EXPECT_EQ(openRecordingAsset("../secret", root).error().message,
              "Invalid recording asset path");
}

}  // namespace
}  // namespace pimo_capture_native
