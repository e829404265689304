/*
 * Checks image projects from manifest to export: which dimensions are accepted, what a created
 * document holds, and how an exported picture replaces a file. The manifest tests work on values
 * and one small file. CreateImageTest goes through the store, then compares the archive's entries,
 * the working copy and the folder around them. Its refusal cases also look for files or folders
 * left behind. The remaining tests tell project kinds apart and replace an export in place.
 */
#include "project-storage/src/image.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "project-storage/src/archive.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::image {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The span borrows the text, so it must be used while that text is alive, as the calls here do by
// passing it straight on.
std::span<const std::byte> bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The names stay in archive order, unsorted, so comparing them also checks the order in which
// entries are stored.
std::vector<std::string> entry_names(const fs::path& document) {
    auto archive = archive::open(document);
    EXPECT_TRUE(archive) << archive.error();
    std::vector<std::string> names;
    for (const auto& entry : archive->entries())
        names.push_back(entry.name);
    return names;
}

TEST(ImageManifest, AcceptsOnlyDimensionsOfARealImage) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t width, height;
        double logical_width, logical_height;
        bool is_valid;
    };
    // A side may be up to 32,768 pixels, and the first two rows lie on both sides of the limit on
    // total pixels. 32,769 by 1 has few pixels, so its side alone is refused. Logical sizes must
    // be above zero and at most 32,768, fractions allowed. NaN compares false with every number,
    // so a check that only looks for values out of range would let it through.
    const Case cases[] = {
        {32'768, 1'525, 100, 100, true},   // 49,971,200 pixels
        {32'768, 1'526, 100, 100, false},  // 50,003,968 pixels
        {0, 10, 100, 100, false},
        {32'769, 1, 100, 100, false},
        {1, 1, 32'768.0, 4.9e-324, true},  // a subnormal is above zero
        {1, 1, 0, 100, false},
        {1, 1, -1, 100, false},
        {1, 1, kInfinity, 100, false},
        {1, 1, std::nan(""), 100, false},
        {1, 1, 32'768.5, 100, false},
        {1, 1, 100, 0, false},
    };
    for (const Case& c : cases) {
        auto manifest = ImageManifest::create(c.width, c.height, c.logical_width, c.logical_height);
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << c.logical_width
                                          << "x" << c.logical_height);
        ASSERT_EQ(manifest.has_value(), c.is_valid);
        if (!c.is_valid) {
            EXPECT_EQ(manifest.error().message(), "Invalid image project dimensions");
        }
    }
    // Logical sizes are written as floating-point numbers, so 320 becomes 320.0, while the pixel
    // sizes stay integers.
    auto manifest = *ImageManifest::create(640, 480, 320, 240.5);
    EXPECT_EQ(manifest.json(), R"({"version":1,"kind":"image","source":"sources/image.png",)"
                               R"("preview":"sources/preview.png","width":640,"height":480,)"
                               R"("logicalWidth":320.0,"logicalHeight":240.5})");
    // The fields can be changed after create() has checked them, so validate() must find the
    // problem by itself.
    manifest.kind = "video";
    EXPECT_EQ(manifest.validate().error().message(), "Choose an image project");
}

TEST(ImageManifest, ReadsTheManifestOfAnImageProjectOnly) {
    TempDir dir;
    // Ends in a comma, so a row must add another key after it. Both paths are the same, which the
    // check on success relies on.
    const std::string assets = R"("source":"sources/image.png","preview":"sources/image.png",)";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // The version 2 row lacks a height and logical sizes, yet gets the version message, so that
    // check comes before the fields are read. A recording's manifest passes the general rules and
    // fails for its missing kind; this is known only at the closing brace, character 45 of the
    // text. The PNG fails at its first byte, which cannot start a JSON value.
    const Case cases[] = {
        {"an image manifest",
         R"({"version":1,"kind":"image",)" + assets +
             R"("width":2,"height":3,"logicalWidth":1,"logicalHeight":1.5,"extra":true})",
         ""},
        {"version 2", R"({"version":2,"kind":"image",)" + assets + R"("width":2})",
         "Unsupported recording manifest"},
        {"a zero logical height",
         R"({"version":1,"kind":"image",)" + assets +
             R"("width":2,"height":3,"logicalWidth":1,"logicalHeight":0})",
         "Invalid image project dimensions"},
        {"a recording manifest", R"({"version":1,"segments":[{"screen":"s.mov"}]})",
         "missing field `kind` at line 1 column 45"},
        {"a PNG", "\x89PNG\r\n", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "manifest.json", c.text);
        auto manifest = ImageManifest::read(dir / "manifest.json");
        if (c.error.empty()) {
            ASSERT_TRUE(manifest) << manifest.error();
            EXPECT_EQ(manifest->preview, manifest->source);
            EXPECT_EQ(manifest->logical_height, 1.5);
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error().message(), c.error);
        }
    }
}

// Gives each test a fresh folder with a document path and a store in it. The pictures are short
// texts such as "source png", as creating a document does not need them to be real images. The
// default manifest has separate paths for source and preview.
class CreateImageTest : public ::testing::Test {
  protected:
    IoResult<void> create(std::string_view source, std::string_view preview,
                          std::string_view edit = R"({"version":1,"annotations":[]})",
                          const ImageManifest& manifest = *ImageManifest::create(4, 3, 4, 3)) {
        return store_.create_image(document_, manifest, bytes(source), bytes(preview), edit);
    }

    // What the document's folder holds besides the store, to see stray temporary files.
    std::vector<fs::path> folder_listing() const {
        // Left unsorted, as the tests expect at most one name.
        std::vector<fs::path> names;
        for (const auto& item : fs::directory_iterator(dir_.path()))
            if (item.path().filename() != "store")
                names.push_back(item.path().filename());
        return names;
    }

    // Must stay the first member: the two below are built from its path, and it is destroyed after
    // them.
    TempDir dir_;
    fs::path document_ = dir_ / "Shot.movo";
    DocumentStore store_{dir_ / "store"};
};

TEST_F(CreateImageTest, WritesTheDocumentAndAWorkingCopyReadyToOpen) {
    // The spaces are deliberate: load_edit() must return this very text, which shows that creation
    // stores the edit unchanged.
    const std::string edit = R"({ "version": 1, "annotations": [] })";
    ASSERT_TRUE(create("source png", "preview png", edit));

    EXPECT_EQ(entry_names(document_),
              (std::vector<std::string>{"document.json", "manifest.json", "sources/image.png",
                                        "sources/preview.png", "edits/00000000000000000000.json"}));
    // An independent tool checks that the archive is readable and its checksums match.
    EXPECT_EQ(run("unzip -tq " + quoted(document_)).status, 0);
    EXPECT_EQ(project_kind(document_), ProjectKind::Image);

    // Counts progress calls. None may come, because create_image() has already made the working
    // copy and materialize() finds it.
    int calls = 0;
    auto media = store_.materialize(document_, [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return true;
    });
    ASSERT_TRUE(media) << media.error();
    EXPECT_EQ(calls, 0) << "the working copy is recorded";
    EXPECT_EQ(ImageManifest::read(*media), ImageManifest::create(4, 3, 4, 3));
    // `media` is the path of the manifest, so its parent is the root of the working copy.
    EXPECT_EQ(read_file(media->parent_path() / "sources/preview.png"), "preview png");
    EXPECT_EQ(store_.load_edit(document_), edit);

    ASSERT_TRUE(store_.save_edit(document_, R"({"version":1,"annotations":[1]})"));
    // Unlike creation, saving writes the edit anew: "annotations" now comes before "version".
    EXPECT_EQ(store_.load_edit(document_), R"({"annotations":[1],"version":1})");
}

TEST_F(CreateImageTest, StoresOnePictureWhenSourceAndPreviewAreTheSame) {
    // The manifest passed in still names two paths. With equal bytes one picture is stored, and
    // the written manifest points the preview at the source.
    ASSERT_TRUE(create("same png", "same png"));
    EXPECT_EQ(entry_names(document_),
              (std::vector<std::string>{"document.json", "manifest.json", "sources/image.png",
                                        "edits/00000000000000000000.json"}));
    auto manifest = ImageManifest::read(*store_.media_source(document_));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->preview, "sources/image.png");
}

TEST_F(CreateImageTest, RefusesWithoutLeavingAnythingBehind) {
    ImageManifest one_path = *ImageManifest::create(4, 3, 4, 3);
    one_path.preview = one_path.source;
    ImageManifest deep = *ImageManifest::create(4, 3, 4, 3);
    deep.source = "sources/deep/image.png";
    // Two quotes and 8,388,606 letters make exactly 8 MiB. The row below adds a space, which keeps
    // the JSON valid and goes one byte over the limit.
    std::string largest = "\"" + std::string(8 * 1024 * 1024 - 2, 'x') + "\"";
    struct Case {
        const char* what;
        std::function<IoResult<void>()> create;
        std::string error;
    };
    // Each creation is wrapped in a function so that it runs inside the loop, not while the table
    // is built. The existing file has to come last, because it stays in place and would get in the
    // way of the other cases.
    const Case cases[] = {
        {"different pictures, one path", [&] { return create("a", "b", "{}", one_path); },
         "Different image assets need separate paths"},
        {"an edit too large", [&] { return create("a", "b", largest + " "); },
         "Image edit is too large"},
        {"an edit that is no JSON", [&] { return create("a", "b", "{"); },
         "EOF while parsing an object at line 1 column 1"},
        {"an image in a deeper folder", [&] { return create("a", "b", "{}", deep); },
         "No such file or directory"},
        {"an existing file",
         [&] {
             write_file(document_, "the user's file");
             return create("a", "b");
         },
         "File exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto created = c.create();
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), c.error);
        // Before the last case the folder must be empty apart from the store; after it, the user's
        // file alone may be there.
        EXPECT_EQ(folder_listing(), fs::exists(document_) ? std::vector<fs::path>{"Shot.movo"}
                                                          : std::vector<fs::path>{});
        // A refusal can come before the store has made this folder.
        if (fs::exists(dir_ / "store/documents")) {
            // Plain files may remain in a workspace, but a folder there would be a working copy
            // that was not cleared away.
            for (const auto& workspace : fs::directory_iterator(dir_ / "store/documents"))
                for (const auto& item : fs::directory_iterator(workspace))
                    EXPECT_FALSE(item.is_directory()) << item.path();
        }
    }
    EXPECT_EQ(read_file(document_), "the user's file");
}

TEST(ProjectKind, TellsRecordingsFromImagesAndRefusesOtherFiles) {
    TempDir dir;
    make_recording_document(dir / "rec.movo");
    EXPECT_EQ(project_kind(dir / "rec.movo"), ProjectKind::Video);

    // Changing the folder first stores the entry as plain "manifest.json", without leading
    // folders. The archive is then a valid zip that lacks just the descriptor.
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && echo x > manifest.json && zip -q plain.zip " +
                  "manifest.json")
                  .status,
              0);
    auto plain = project_kind(dir / "plain.zip");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "no entry named \"document.json\" in the archive");
}

TEST(WriteImageExport, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    fs::path destination = dir / "shot.png";
    write_file(destination, "old");
    // 0640 differs from the owner-only 0600 of replace_file_atomically(), so the check below shows
    // that the old file's mode was carried over.
    fs::permissions(destination, fs::perms(0640));
    ASSERT_TRUE(write_image_export(destination, bytes("new bytes")));
    EXPECT_EQ(read_file(destination), "new bytes");
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640));

    fs::create_directory(dir / "folder.png");
    EXPECT_FALSE(write_image_export(dir / "folder.png", bytes("x")));
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
    // The two entries are shot.png and folder.png, so neither the successful export nor the failed
    // one left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    auto nowhere = write_image_export("/", bytes("x"));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "Missing output folder");
}

}  // namespace
}  // namespace pimo_capture_project_storage::image
