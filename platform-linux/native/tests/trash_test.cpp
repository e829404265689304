/*
 * Moves real files to a Trash inside a temporary home and checks both where they land and what
 * stays behind. `trashThroughBridge` makes the C call on another thread and turns its error buffer
 * into an optional text; the timeout test calls the C++ function directly to set a short limit.
 * Before a move, registered media-release hooks are told which path to let go of, and one that
 * doesn't finish in time stops the move. The environment and the Trash are shared by the whole
 * suite, while the items to be moved sit in a folder per test.
 */
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"
#include "platform-linux/native/src/system/Trash.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// HOME and XDG_DATA_HOME in a temporary folder beside the items, set before GLib first reads them
// (it keeps them for the process's life), so GIO picks the home Trash under it.
class TrashTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The final 1 in each `setenv` overwrites the
    // user's own value, without which the tests would fill the real Trash.
    static void SetUpTestSuite() {
        std::string pattern = fs::temp_directory_path() / "pimo-trash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = new fs::path(pattern);
        fs::create_directories(*root_ / "home/.local/share");
        setenv("HOME", (*root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (*root_ / "home/.local/share").c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*root_, ignored);
        delete root_;
    }
    // Only the source folder is separate for each test. The Trash is common, so item names must be
    // unique across the suite: GIO renames an item whose name is already taken there, and
    // `trashed` would then look for the wrong file.
    void SetUp() override {
        items_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(items_);
    }

    static fs::path trashed(const std::string& name) {
        return *root_ / "home/.local/share/Trash/files" / name;
    }
    // The Trash keeps a record beside the content: "clip.mp4" in `files` is paired with
    // "clip.mp4.trashinfo" in `info`.
    static fs::path trashInfo(const std::string& name) {
        return *root_ / "home/.local/share/Trash/info" / (name + ".trashinfo");
    }
    fs::path make(const std::string& relative) {
        auto path = items_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "content of " << relative;
        return path;
    }

    static inline fs::path* root_ = nullptr;
    fs::path items_;
};

// Runs `call` off the main thread, where blocking bridge calls belong.
template <typename Call>
auto offMain(Call call) {
    return std::async(std::launch::async, std::move(call)).get();
}

// Calls the bridge and answers the error reply's text; none on success.
std::optional<std::string> trashThroughBridge(const fs::path& document, const fs::path& media) {
    // A recognisable non-null value that is never dereferenced. It shows that the bridge sets the
    // error pointer on both outcomes, to null on success, rather than leaving the caller's value.
    auto* dirty = reinterpret_cast<vq_buffer*>(0x1);
    vq_buffer* error = dirty;
    bool moved = offMain([&] { return vq_trash_file(document.c_str(), media.c_str(), &error); });
    EXPECT_NE(error, dirty);
    if (error == nullptr) {
        EXPECT_TRUE(moved);
        return std::nullopt;
    }
    EXPECT_FALSE(moved);
    // The text is copied out before the buffer is released; the caller owns the error reply and
    // frees it with `vq_buffer_free`.
    std::string text(ByteBuffer::from(error).bytes());
    vq_buffer_free(error);
    return text;
}

// What moves depends on the parent folder: a manifest inside a folder with the project extension,
// in any case, takes the whole folder along, while one in a plain folder goes alone and its
// neighbour stays.
TEST_F(TrashTest, FilesAndWholePackagesLandInTheTrashWithTheirInfo) {
    struct Case {
        std::string document;  // relative to the test's folder
        std::string moved;     // the item that leaves it
        std::string stays;     // what is left in place, if anything
    };
    const Case cases[] = {
        {"clip.mp4", "clip.mp4", ""},
        {"Session.MOVO/manifest.json", "Session.MOVO", ""},
        {"plain/manifest.json", "manifest.json", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        auto document = make(c.document);
        // Adds a second file next to the document, so that the folder cases can tell a
        // whole-folder move from a single-file one.
        if (c.document.find('/') != std::string::npos)
            make(fs::path(c.document).parent_path() / "segment.mp4");
        EXPECT_EQ(trashThroughBridge(document, document), std::nullopt);
        EXPECT_FALSE(fs::exists(document));
        EXPECT_TRUE(fs::exists(trashed(c.moved)));
        EXPECT_TRUE(fs::exists(trashInfo(c.moved)));
        if (c.moved == "Session.MOVO") {
            EXPECT_TRUE(fs::exists(trashed(c.moved) / "segment.mp4"));
        }
        if (!c.stays.empty()) {
            EXPECT_TRUE(fs::exists(items_ / c.stays / "segment.mp4"));
        }
    }
}

TEST_F(TrashTest, ReleasesTheMediaPathThenMovesTheDocument) {
    auto document = make("Archive.movo");
    // Never created, and different from the document: the hook must be given this path, while the
    // document is the item that moves.
    auto media = items_ / "work/manifest.json";
    fs::path released;
    auto hook = hooks::addMediaRelease(
        [&](const fs::path& path, const std::stop_token&) { released = path; });
    EXPECT_EQ(trashThroughBridge(document, media), std::nullopt);
    hooks::removeMediaRelease(hook);
    EXPECT_EQ(released, media);
    EXPECT_TRUE(fs::exists(trashed("Archive.movo")));
}

TEST_F(TrashTest, AReleaseThatNeverEndsMovesNothing) {
    auto document = make("busy.mp4");
    std::mutex mutex;
    std::condition_variable_any stopped;
    // Holds on until the call gives up on it.
    auto hook = hooks::addMediaRelease([&](const fs::path&, const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        // The predicate is always false, so only a stop request ends this wait. If the call gave
        // up without requesting a stop, the hook would hang.
        stopped.wait(lock, stop, [] { return false; });
    });
    auto moved = offMain([&] { return trash::trashFile(document, document, 200ms); });
    // Removed before the assertions, because the hook refers to the local mutex and condition
    // variable.
    hooks::removeMediaRelease(hook);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "The video is still in use");
    EXPECT_TRUE(fs::exists(document));
    EXPECT_FALSE(fs::exists(trashed("busy.mp4")));
}

TEST_F(TrashTest, AMissingPathFailsWithGiosText) {
    auto missing = items_ / "gone.mp4";
    auto text = trashThroughBridge(missing, missing);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("No such file or directory"), std::string::npos) << *text;
}

}  // namespace
}  // namespace pimo_capture_native
