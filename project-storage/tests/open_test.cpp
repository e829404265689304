/*
 * Exercises opening a document through the store: which paths count as documents, when media is
 * extracted into a workspace folder, when that working copy is reused, and how the saved edit text
 * is read back. The fixture packs one small recording beside a store folder that does not exist
 * yet. The tests then alter the document's time, its working copy or its lock, and check the
 * returned path, the workspace record and the number of progress calls. A count of zero stands for
 * an opening that extracted nothing.
 */
#include <gtest/gtest.h>

#include "project-storage/src/archive.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

class OpenTest : public ::testing::Test {
  protected:
    // Runs after the member initializers below, so document_ already has its path and the file is
    // packed before a test body starts.
    OpenTest() { make_recording_document(document_); }

    fs::path workspace() const { return *workspace::workspace_dir(store_.root(), document_); }

    // The extraction folders of the document's workspace.
    std::vector<fs::path> extraction_folders() const {
        std::vector<fs::path> out;
        for (const auto& item : fs::directory_iterator(workspace()))
            if (item.is_directory())
                out.push_back(item.path());
        return out;
    }

    // The callback keeps a reference to calls, so the counter must outlive it. Returning true lets
    // the operation go on; false cancels it.
    archive::Progress counting(int& calls) {
        return [&calls](std::uint64_t, std::uint64_t) {
            ++calls;
            return true;
        };
    }

    // Declared first because document_ and store_ are built from it. Members are destroyed in
    // reverse, so the folder is removed after the store is gone.
    TempDir dir_;
    fs::path document_ = dir_ / "Demo.movo";
    DocumentStore store_{dir_ / "store"};
};

TEST_F(OpenTest, PassesPathsThatAreNoDocumentsThrough) {
    // None of these files exists: without the .movo extension a path comes back unchanged, even
    // when nothing is there.
    for (fs::path path : {dir_ / "movie.mp4", dir_ / "movie", dir_ / "missing.mov"}) {
        EXPECT_EQ(store_.media_source(path), path);
    }
    EXPECT_FALSE(fs::exists(store_.root()));
}

TEST_F(OpenTest, RefusesWhatIsNoRegularFile) {
    fs::create_directories(dir_ / "package.movo");
    // A directory and a missing file get the same message, as neither is a regular file.
    for (fs::path path : {dir_ / "package.movo", dir_ / "missing.movo"}) {
        auto opened = store_.media_source(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().message(), "Choose a MOVO archive file, not a directory");
    }
}

TEST_F(OpenTest, ExtractsOnceAndReusesTheWorkingCopyWhileTheDocumentIsUnchanged) {
    int calls = 0;
    auto first = store_.materialize(document_, counting(calls));
    ASSERT_TRUE(first) << first.error();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(first->filename(), "manifest.json");
    EXPECT_EQ(first->parent_path().filename(), "media.movo");
    // Three steps up from the manifest lead through media.movo and the extraction folder to the
    // workspace.
    EXPECT_EQ(first->parent_path().parent_path().parent_path(), workspace());
    EXPECT_EQ(read_file(first->parent_path() / "segments/0/screen.mov"), std::string(200'000, 's'));

    auto record = workspace::read_workspace(workspace());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->document, document_);
    EXPECT_EQ(record->source, *first);
    EXPECT_EQ(record->fingerprint, workspace::Fingerprint::of(document_));

    calls = 0;
    EXPECT_EQ(store_.materialize(document_, counting(calls)), first);
    EXPECT_EQ(calls, 0);

    // Capitals in the extension and another spelling reach the same working copy.
    fs::path upper = dir_ / "UPPER.MOVO";
    fs::create_symlink(document_, upper);
    EXPECT_EQ(store_.materialize(upper, counting(calls)), first);
    EXPECT_EQ(calls, 0);
}

TEST_F(OpenTest, ExtractsAgainWhenTheDocumentOrItsWorkingCopyChanged) {
    auto first = store_.media_source(document_);
    ASSERT_TRUE(first) << first.error();

    // Changes the time and leaves the bytes alone, which is enough to make the working copy stale.
    set_modified(document_, 1'600'000'000, 1);
    auto second = store_.media_source(document_);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(fs::exists(*first)) << "media handed out earlier stays for the run";

    // Removes just the manifest. The rest of the extraction remains, yet the copy no longer counts
    // as usable and a new folder is made.
    fs::remove(*second);
    auto third = store_.media_source(document_);
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(*third, *second);
    EXPECT_TRUE(fs::exists(*third));
}

TEST_F(OpenTest, AFailedOpeningLeavesThePreviousWorkingCopyInCharge) {
    auto first = store_.media_source(document_);
    ASSERT_TRUE(first) << first.error();
    // Makes the first working copy stale, so that both cases below start an extraction instead of
    // reusing it.
    set_modified(document_, 1'600'000'000);

    struct Case {
        const char* what;
        std::function<bool()> on_progress;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"cancelled at the first call", [] { return false; }, ErrorKind::Interrupted,
         "Project operation cancelled"},
        {"changed during extraction",
         [&] {
             // Moves the time from 1,600,000,000 to 1,600,000,100 seconds while the extraction
             // runs, so the document differs from the one the opening began with.
             set_modified(document_, 1'600'000'100);
             return true;
         },
         ErrorKind::InvalidData, "Project changed while opening"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = store_.materialize(
            document_, [&](std::uint64_t, std::uint64_t) { return c.on_progress(); });
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), c.kind);
        EXPECT_EQ(opened.error().message(), c.message);
        // The failed attempt has left no folder behind; the one that remains belongs to the first
        // opening.
        EXPECT_EQ(extraction_folders(), std::vector{first->parent_path().parent_path()});
        EXPECT_EQ(workspace::read_workspace(workspace())->source, *first);
    }
}

TEST_F(OpenTest, AnotherProcessHoldingTheDocumentMakesTheOpeningFailAtOnce) {
    std::optional<workspace::FileLock> held;
    HolderProcess holder([&] {
        auto lock = workspace::lock_document(document_);
        if (!lock)
            return false;
        // Moved out of the callback's local variable so that the lock outlives the callback. This
        // happens in the child's copy of memory after the fork, so held stays empty in the test's
        // own process.
        held.emplace(std::move(*lock));
        return true;
    });
    ASSERT_TRUE(holder.is_holding());
    auto opened = store_.media_source(document_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::WouldBlock);
    EXPECT_EQ(opened.error().message(),
              "Project is in use: lock acquisition failed because the operation would block");
}

TEST_F(OpenTest, LoadEditReturnsTheStoredTextAsItIs) {
    EXPECT_EQ(store_.load_edit(document_), std::nullopt);

    // The odd spacing, the line break and the key order would be lost if the text were parsed and
    // written out again.
    const std::string spaced = "{ \"b\": 1,\n  \"a\": [true] }";
    ASSERT_TRUE(archive::append_edit(document_, "edits/00000000000000000004.json", spaced));
    EXPECT_EQ(store_.load_edit(document_), spaced);
}

TEST_F(OpenTest, LoadEditRefusesAnEditFileBeyondTheLimit) {
    auto media = store_.media_source(document_);
    ASSERT_TRUE(media) << media.error();
    fs::path edit = media->parent_path() / "edit.json";
    // Two quotes around 8,388,606 letters make exactly 8,388,608 bytes, or 8 MiB, the largest size
    // accepted. The file goes straight into the working copy, which is reused because the document
    // itself has not changed.
    std::string largest = "\"" + std::string(8 * 1024 * 1024 - 2, 'x') + "\"";
    write_file(edit, largest);
    EXPECT_EQ(store_.load_edit(document_), largest);

    // One trailing space keeps the JSON valid, so the refusal can come from the size alone.
    write_file(edit, largest + " ");
    auto loaded = store_.load_edit(document_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Project metadata is too large");
}

}  // namespace
}  // namespace pimo_capture_project_storage
