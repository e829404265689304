/*
 * Checks the rules for a document's metadata: which paths are portable, which assets a manifest
 * names, how the descriptor is written and parsed, and how much JSON is read from a file. The
 * larger tests are tables that pair an input with the expected message. They pass results through
 * outcome(), which turns success into an empty string, so accepted and refused inputs share one
 * comparison. Many rows sit in pairs on both sides of a limit.
 */
#include "project-storage/src/format.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "project-storage/src/files.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::format {
namespace {

using namespace testing_support;

// The message of a failure, or "" for success.
template <typename T>
std::string outcome(const IoResult<T>& result) {
    if (result)
        return "";
    // Checking the kind here covers the tables without a column for it. It is an EXPECT because
    // ASSERT returns without a value and would not compile in a function that returns a string.
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidData) << result.error();
    return result.error().message();
}

TEST(CheckPath, AppliesThePathRules) {
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string invalid = "Invalid project path";
    const std::string not_portable = "Project path is not portable";
    // An empty or overlong path, a backslash, a colon or a NUL is invalid; the other refusals are
    // about portability. The NUL row gives its length, since a plain literal would end at "a".
    // U+0085 is a control character and refused, while U+00A0 passes. Device names count in either
    // case and up to the first dot: "com1.tar.gz" is refused for "com1", but "x.con" starts with
    // "x" and ".con" with nothing. "COM10" and "CONSOLE" are merely longer names.
    const Case cases[] = {
        {std::string(1024, 'a'), ""},
        {std::string(1025, 'a'), invalid},
        {"", invalid},
        {"a\\b", invalid},
        {"a:b", invalid},
        {std::string("a\0b", 3), invalid},
        {"/a", not_portable},
        {"a/", not_portable},
        {"a//b", not_portable},
        {"a/./b", not_portable},
        {"../a", not_portable},
        {"a /b", not_portable},
        {"a./b", not_portable},
        {"a\tb", not_portable},
        {"a\x7f", not_portable},
        {"a\u0085", not_portable},
        {"a<b", not_portable},
        {"a*", not_portable},
        {"con", not_portable},
        {"x/Con.txt", not_portable},
        {"lpt9.log", not_portable},
        {"com1.tar.gz", not_portable},
        {"COM0", ""},
        {"COM10", ""},
        {"CONSOLE", ""},
        {"x.con", ""},
        {".con", ""},
        {"caf\u00e9/\u00a0x", ""},
        {"segments/0/screen.mov", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(outcome(check_path(c.path)), c.message);
    }
}

// `more` is pasted straight after the segments value, so it must be empty or start with a comma.
// Passing "[]" alone gives {"version":1,"segments":[]}.
std::string segments_manifest(const std::string& segments, const std::string& more = "") {
    return R"({"version":1,"segments":)" + segments + more + "}";
}

TEST(ManifestAssets, BuildsTheSortedAssetSetOfARecording) {
    // Seven paths are named, but both segments share one screen, which leaves six; manifest.json
    // itself makes seven again. A null camera, chunks that are not a list and an unknown key add
    // nothing and are no error.
    auto assets = manifest_assets(segments_manifest(
        R"([{"screen":"segments/0/screen.mov","camera":"segments/0/camera.mov",)"
        R"("chunks":[{"path":"inputs/0.bin"},{"path":"inputs/1.bin"}]},)"
        R"({"screen":"segments/0/screen.mov","camera":null,"chunks":"none"}])",
        R"(,"cursors":{"b":{"path":"cursors/b.png"},"a":{"path":"cursors/a.png"}},"other":7)"));
    ASSERT_TRUE(assets) << assets.error();
    EXPECT_EQ(*assets,
              (AssetSet{"cursors/a.png", "cursors/b.png", "inputs/0.bin", "inputs/1.bin",
                        "manifest.json", "segments/0/camera.mov", "segments/0/screen.mov"}));
}

TEST(ManifestAssets, RefusesManifestsItCannotTrust) {
    struct Case {
        const char* what;
        std::string manifest;
        std::string message;
    };
    // A segment list that is valid by itself, so that a row using it is refused for the part it
    // adds.
    const std::string one_segment = R"([{"screen":"s.mov"}])";
    // The version must be the integer 1: 1.0 is refused. It is also checked before the assets, as
    // the version 2 image lacks both pictures yet gets the version message. The kind is matched
    // exactly, so "Video" fails, while null passes. Once chunks is a list, an entry without a path
    // is an error, unlike the string "none" above. Image assets must lie under sources/ and be PNG
    // by name.
    const Case cases[] = {
        {"version 1.0", R"({"version":1.0,"segments":[{"screen":"s.mov"}]})",
         "Unsupported recording manifest"},
        {"no version", R"({"segments":[{"screen":"s.mov"}]})", "Unsupported recording manifest"},
        {"image with version 2", R"({"version":2,"kind":"image"})",
         "Unsupported recording manifest"},
        {"kind Video", segments_manifest(one_segment, R"(,"kind":"Video")"),
         "Unsupported project media kind"},
        {"kind 3", segments_manifest(one_segment, R"(,"kind":3)"),
         "Unsupported project media kind"},
        {"kind video", segments_manifest(one_segment, R"(,"kind":"video")"), ""},
        {"kind null", segments_manifest(one_segment, R"(,"kind":null)"), ""},
        {"no segments", segments_manifest("[]"), "Recording has no valid segments"},
        {"segments not an array", segments_manifest("{}"), "Recording has no valid segments"},
        {"a camera of 5", segments_manifest(R"([{"screen":"s.mov","camera":5}])"),
         "Missing recording asset path"},
        {"a segment that is no object", segments_manifest("[7]"), "Missing recording asset path"},
        {"a chunk without path", segments_manifest(R"([{"screen":"s.mov","chunks":[{}]}])"),
         "Missing recording asset path"},
        {"a cursor without path",
         segments_manifest(one_segment, R"(,"cursors":{"a":{"path":null}})"),
         "Missing recording asset path"},
        {"edit.json as an asset", segments_manifest(R"([{"screen":"edit.json"}])"),
         "Asset uses a reserved document path"},
        {"an asset under edits/", segments_manifest(R"([{"screen":"edits/1.json"}])"),
         "Asset uses a reserved document path"},
        {"an asset escaping the package", segments_manifest(R"([{"screen":"../x.mov"}])"),
         "Project path is not portable"},
        {"an image without preview", R"({"version":1,"kind":"image","source":"sources/a.png"})",
         "Missing image asset"},
        {"an image outside sources/",
         R"({"version":1,"kind":"image","source":"a.png","preview":"sources/p.png"})",
         "Invalid image asset path"},
        {"an image that is no PNG",
         R"({"version":1,"kind":"image","source":"sources/a.png","preview":"sources/p.jpg"})",
         "Invalid image asset path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(manifest_assets(c.manifest)), c.message);
    }
}

TEST(ManifestAssets, ImagePreviewEqualToItsSourceIsOneAsset) {
    auto assets = manifest_assets(
        R"({"version":1,"kind":"image","source":"sources/a.png","preview":"sources/a.png"})");
    ASSERT_TRUE(assets) << assets.error();
    EXPECT_EQ(*assets, (AssetSet{"manifest.json", "sources/a.png"}));
}

TEST(ManifestAssets, LimitsSegmentsAndAssets) {
    // The segments all name the same file, so the asset set stays at two entries and the number of
    // segments alone can cause the refusal.
    auto segments = [](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i)
            list += std::string(i ? "," : "") + R"({"screen":"s.mov"})";
        return segments_manifest(list + "]");
    };
    EXPECT_EQ(outcome(manifest_assets(segments(10'000))), "");
    EXPECT_EQ(outcome(manifest_assets(segments(10'001))), "Recording has no valid segments");

    // One screen and N chunks, plus the manifest itself.
    auto chunks = [](std::size_t count) {
        std::string list;
        for (std::size_t i = 0; i < count; ++i)
            list += std::string(i ? "," : "") + R"({"path":"c/)" + std::to_string(i) + R"("})";
        return segments_manifest(R"([{"screen":"s.mov","chunks":[)" + list + "]}]");
    };
    // With the screen and the manifest, 99,996 chunks make 99,998 assets, which pass; one more
    // makes 99,999 and is refused.
    EXPECT_EQ(outcome(manifest_assets(chunks(99'996))), "");
    EXPECT_EQ(outcome(manifest_assets(chunks(99'997))), "Too many recording assets");
}

TEST(Descriptor, WritesItsCompactTextAndReadsItBack) {
    // The text is compared exactly, so key order, the lack of spaces and the explicit null are
    // part of the format.
    EXPECT_EQ(Descriptor::create(std::nullopt).json(),
              R"({"format":"pimo-capture","version":1,"edit":null})");
    auto named = Descriptor::create("edits/00000000000000000001.json");
    EXPECT_EQ(named.json(),
              R"({"format":"pimo-capture","version":1,"edit":"edits/00000000000000000001.json"})");
    EXPECT_EQ(Descriptor::parse(named.json()), named);
}

TEST(Descriptor, ParseAppliesItsRules) {
    struct Case {
        std::string text;
        std::string message;  // "" for success; "*" for any JSON reader message
    };
    // A missing edit is allowed, but an unknown or repeated key is not. A version of "1" or -1
    // fails while the JSON is being read, whereas 2 is a well-formed number that fails the later
    // version check. A snapshot must lie under edits/ and end in .json, and "edits/" already fails
    // the path rules for its trailing slash.
    const Case cases[] = {
        {R"({"format":"pimo-capture","version":1})", ""},
        {R"({"format":"pimo-capture","version":1,"edit":"edits/x.json"})", ""},
        {R"({"format":"pimo-capture","version":1,"edit":null,"more":1})", "*"},
        {R"({"format":"pimo-capture","version":1,"version":1})", "*"},
        {R"({"version":1})", "*"},
        {R"({"format":"pimo-capture","version":"1"})", "*"},
        {R"({"format":"pimo-capture","version":-1})", "*"},
        {"", "*"},
        {R"({"format":"other","version":1})", "Unsupported MOVO document version"},
        {R"({"format":"pimo-capture","version":2})", "Unsupported MOVO document version"},
        {R"({"format":"pimo-capture","version":1,"edit":"edits/x.txt"})",
         "Invalid edit snapshot reference"},
        {R"({"format":"pimo-capture","version":1,"edit":"edit.json"})",
         "Invalid edit snapshot reference"},
        {R"({"format":"pimo-capture","version":1,"edit":"edits/"})",
         "Project path is not portable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string message = outcome(Descriptor::parse(c.text));
        // These rows do not fix the reader's wording. Excluding the version message makes sure
        // that the reader refused the text, not the later check.
        if (c.message == "*") {
            EXPECT_FALSE(message.empty());
            EXPECT_NE(message, "Unsupported MOVO document version");
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    // A key left out reads as no edit instead of an empty name.
    EXPECT_EQ(Descriptor::parse(R"({"format":"pimo-capture","version":1})")->edit, std::nullopt);
}

TEST(ReadJsonFile, ReadsUpToItsLimitOfOneJsonValue) {
    struct Case {
        std::string bytes;
        std::string message;  // "" for success; "*" for any JSON reader message
    };
    // 4,094 letters and two quotes make 4,096 bytes, the most that kDescriptorLimit lets through.
    // The next row adds a space, which is still valid JSON, so size is the sole reason to refuse
    // its 4,097 bytes.
    std::string exactly = "\"" + std::string(4094, 'x') + "\"";
    const Case cases[] = {
        {exactly, ""},     {exactly + " ", "Project metadata is too large"},
        {"{} \t\r\n", ""}, {"{} x", "*"},
        {"{}{}", "*"},     {"", "*"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Cut short so that a failure does not print the 4 KB row.
        SCOPED_TRACE(c.bytes.substr(0, 10));
        write_file(dir / "m.json", c.bytes);
        auto file = files::File::open(dir / "m.json", O_RDONLY);
        auto bytes = read_json_file(file->fd(), kDescriptorLimit);
        std::string message = outcome(bytes);
        if (c.message == "*") {
            EXPECT_FALSE(message.empty());
        } else {
            EXPECT_EQ(message, c.message);
        }
        // The bytes come back as they were in the file, white space after the value included, and
        // are not written anew.
        if (bytes) {
            EXPECT_EQ(*bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace pimo_capture_project_storage::format
