/*
 * Checks how a finished recording becomes a document. The store hands out a fresh capture folder,
 * a package is built in it, and sealing packs that package into the document's path. If the
 * package can be moved, it becomes the working copy and the capture folder disappears; if the move
 * fails, the document is still saved and the first opening extracts it. If the document's path is
 * taken, sealing fails and leaves both the file and the package where they are.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage {
namespace {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using namespace testing_support;

// Sorted because directory iteration has no defined order, and the result is compared with fixed
// lists.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A recording as the recorder leaves it: its package inside a fresh capture folder.
fs::path record(DocumentStore& store, const fs::path& document) {
    auto destination = store.capture_destination(document);
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(destination) << destination.error();
    fs::path package = destination->parent_path() / "package";
    make_recording_package(package);
    return package / "manifest.json";
}

TEST(CaptureDestination, IsAMovieNamedAfterTheDocumentInAFreshCaptureFolder) {
    TempDir dir;
    DocumentStore store(dir / "store");
    struct Case {
        const char* document;
        const char* movie;
    };
    // The .movo ending is replaced and earlier dots stay, so a.b.movo gives a.b.mp4; Clip has no
    // extension and simply gains .mp4.
    const Case cases[] = {{"Screen Recording 12.movo", "Screen Recording 12.mp4"},
                          {"Clip", "Clip.mp4"},
                          {"a.b.movo", "a.b.mp4"}};
    std::set<fs::path> folders;
    for (const Case& c : cases) {
        auto destination = store.capture_destination(dir / c.document);
        ASSERT_TRUE(destination) << destination.error();
        EXPECT_EQ(destination->filename(), c.movie);
        fs::path folder = destination->parent_path();
        EXPECT_EQ(folder.parent_path(), dir / "store/captures");
        EXPECT_TRUE(folder.filename().string().starts_with("capture-"));
        // The prefix takes 8 of the 14 characters, leaving 6 to tell one capture folder from
        // another.
        EXPECT_EQ(folder.filename().string().size(), 14u);
        EXPECT_TRUE(fs::is_directory(folder));
        folders.insert(folder);
    }
    // A set drops duplicates, so equal sizes show that each call made its own folder.
    EXPECT_EQ(folders.size(), std::size(cases));

    // The root path has no file name from which a movie name could be derived.
    auto nameless = store.capture_destination("/");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().message(), "Missing recording name");
}

TEST(SealCapture, PacksTheRecordingAndAdoptsItsPackageAsTheWorkingCopy) {
    TempDir dir;
    DocumentStore store(dir / "store");
    fs::path document = dir / "Demo.movo";
    fs::path manifest = record(store, document);
    // The manifest lies in package, and package lies in the capture folder, hence two steps up.
    fs::path capture_folder = manifest.parent_path().parent_path();

    ASSERT_TRUE(store.seal_capture(manifest, document));

    EXPECT_FALSE(fs::exists(capture_folder));
    // Nothing else may remain beside the document, such as a temporary file from packing.
    EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"Demo.movo", "store"}));
    // A separate ZIP tool tests the archive, so an error shared by the project's own reader and
    // writer would still show.
    EXPECT_EQ(run("unzip -tq " + quoted(document)).status, 0);
    int calls = 0;
    auto media = store.materialize(document, [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return true;
    });
    ASSERT_TRUE(media) << media.error();
    // The first opening extracts nothing, because sealing has already put the package in place as
    // the working copy.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(media->parent_path().filename(), "media.movo");
    EXPECT_EQ(read_file(media->parent_path() / "inputs/0.bin"), "events");
}

TEST(SealCapture, NeverReplacesAnExistingFile) {
    TempDir dir;
    DocumentStore store(dir / "store");
    fs::path document = dir / "Demo.movo";
    fs::path manifest = record(store, document);
    // Written after the capture folder was handed out, so the name becomes taken between recording
    // and sealing.
    write_file(document, "the user's file");

    auto sealed = store.seal_capture(manifest, document);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().kind(), ErrorKind::AlreadyExists);
    EXPECT_EQ(read_file(document), "the user's file");
    EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"Demo.movo", "store"}));
    EXPECT_TRUE(fs::exists(manifest)) << "the package stays in its capture folder";

    // Neither path leads to a manifest inside a package folder, so sealing stops before it packs
    // anything.
    for (const char* nowhere : {"/", ""}) {
        auto missing = store.seal_capture(nowhere, dir / "Other.movo");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "Missing capture sources");
    }
}

TEST(SealCapture, SucceedsWhenThePackageCannotMoveAndTheFirstOpeningExtracts) {
    // The store on another file system than the recording: the package cannot be renamed over.
    struct ShmFolder {
        fs::path path = fs::path("/dev/shm") / ("pimo-store-" + files::random_name_part());
        // The variable is declared before the store, so this runs after the store is destroyed. It
        // also runs when the test is skipped, where removing a folder that was never made does
        // nothing.
        ~ShmFolder() { fs::remove_all(path); }
    } shm;
    TempDir dir;
    struct stat here, there;
    // Equal device numbers mean one file system, on which the rename would succeed and the
    // fallback would go untested.
    if (::stat("/dev/shm", &there) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "needs a second file system";
    DocumentStore store(shm.path);
    fs::path document = dir / "Demo.movo";
    // Built next to the document rather than with record(), which would place the package inside
    // the store and so on the same file system as its target.
    fs::path manifest = make_recording_package(dir / "package") / "manifest.json";

    // Installed before sealing so that it catches the one message sealing logs.
    log::Capture capture;
    EXPECT_TRUE(store.seal_capture(manifest, document));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(
        capture.records()[0].message,
        "the recording was saved; its media stays to be extracted: Invalid cross-device link");
    // The package stays where it was, as a failed move must not cost the recorded files.
    EXPECT_TRUE(fs::exists(manifest));

    int calls = 0;
    auto media = store.materialize(document, [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return true;
    });
    EXPECT_TRUE(media) << media.error();
    EXPECT_GT(calls, 0);
}

}  // namespace
}  // namespace pimo_capture_project_storage
