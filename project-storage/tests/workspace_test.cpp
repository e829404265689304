/*
 * Exercises the life of a document's workspace: mapping a path to its folder, locking folder and
 * document against other processes, writing and reading the record, and deleting folders that have
 * been idle too long. Paths go through `workspace_dir`, which answers the folder that
 * `lock_workspace`, `write_json` and `read_workspace` then work on. `SweepTest` builds folders
 * with chosen record times and passes `sweep` a fixed instant, so its results don't depend on the
 * clock. `DocumentStore::prune` is tested on top, with a record old enough for a real clock.
 */
#include "project-storage/src/workspace.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::workspace {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// In `std::filesystem` terms a name that merely starts with a dot is all stem, so ".movo" has no
// extension and is refused, as is "movo".
TEST(IsDocument, LooksOnlyAtTheLastExtensionIgnoringAsciiCase) {
    struct Case {
        const char* path;
        bool is_document;
    };
    const Case cases[] = {
        {"a.movo", true}, {"a.MoVo", true}, {"dir/A.MOVO", true}, {"a.movo.zip", false},
        {"movo", false},  {"a.mov", false}, {".movo", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_document(c.path), c.is_document) << c.path;
}

TEST(WorkspaceDir, GivesOneWorkspaceForEverySpellingOfADocument) {
    TempDir dir;
    // The store root isn't created here: `workspace_dir` has to make the whole folder chain
    // itself, which the `is_directory` check below confirms.
    fs::path root = dir / "store";
    fs::create_directories(dir / "projects/sub");
    write_file(dir / "projects/a.movo", "document");
    fs::create_symlink(dir / "projects/a.movo", dir / "link.movo");
    fs::create_directory_symlink(dir / "projects", dir / "linked-folder");

    auto direct = workspace_dir(root, dir / "projects/a.movo");
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->parent_path(), root / "documents");
    std::string key = direct->filename().string();
    // The folder name is a key of 64 lowercase hex digits, so it holds no separators or other
    // characters from the document's path.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(*direct));

    // This spelling is valid only from the current directory, so the test must not change
    // directory before the loop has used it.
    fs::path relative = fs::relative(dir / "projects/sub/../a.movo", fs::current_path());
    for (const fs::path& spelling : {dir / "link.movo", dir / "linked-folder/a.movo", relative}) {
        EXPECT_EQ(workspace_dir(root, spelling), direct) << spelling;
    }

    // A document not there yet is keyed by its canonical folder and its name.
    auto fresh = workspace_dir(root, dir / "linked-folder/new.movo");
    // new.movo is never written. The linked folder and the real one must still give one key,
    // otherwise a document would change workspace depending on how it was first reached.
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(workspace_dir(root, dir / "projects/new.movo"), fresh);
    EXPECT_NE(*fresh, *direct);

    // The folder has to exist even when the document doesn't, because there is no canonical folder
    // to build the key from; the caller gets `NotFound`.
    auto missing_folder = workspace_dir(root, dir / "nowhere/new.movo");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().kind(), ErrorKind::NotFound);
}

TEST(Locks, AnotherProcessHoldingALockMakesTheNextOneFailAtOnce) {
    TempDir dir;
    fs::path document = dir / "a.movo";
    write_file(document, "document");
    fs::path workspace = dir / "workspace";
    fs::create_directories(workspace);

    // The holder's callback moves its locks out into these. Left in `w` and `d` they would be let
    // go as soon as the callback returns, and the attempts below would succeed.
    std::optional<FileLock> held_workspace;
    std::optional<FileLock> held_document;
    HolderProcess holder([&] {
        auto w = lock_workspace(workspace);
        auto d = lock_document(document);
        if (!w || !d)
            return false;
        held_workspace.emplace(std::move(*w));
        held_document.emplace(std::move(*d));
        return true;
    });
    // Without this check a holder that failed to take its locks would look like a locking fault in
    // the loop below.
    ASSERT_TRUE(holder.is_holding());

    const std::string busy =
        "Project is in use: lock acquisition failed because the operation would block";
    // Both kinds of lock must report contention alike, with the same kind and the same text, and
    // without waiting for the holder.
    for (bool is_workspace : {true, false}) {
        auto attempt = is_workspace ? lock_workspace(workspace) : lock_document(document);
        ASSERT_FALSE(attempt);
        EXPECT_EQ(attempt.error().kind(), ErrorKind::WouldBlock);
        EXPECT_EQ(attempt.error().message(), busy);
    }

    holder.release();
    EXPECT_TRUE(lock_workspace(workspace));
    EXPECT_TRUE(lock_document(document));
}

// A child process being started copies every descriptor until it runs its program; a lock let
// go meanwhile is free at once for the next holder.
TEST(Locks, ALockLetGoIsFreeWhileAChildStillHoldsACopyOfItsDescriptor) {
    TempDir dir;
    fs::path document = dir / "a.movo";
    write_file(document, "document");
    // An optional lets the test drop the lock at a chosen moment, between the fork and the child's
    // exit.
    std::optional<FileLock> held;
    {
        auto taken = lock_document(document);
        ASSERT_TRUE(taken);
        held.emplace(std::move(*taken));
    }
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char ignored;
        // The child must close its own copy of the write end. Otherwise its read would never see
        // end of file and the parent's `waitpid` would hang.
        close(hold[1]);
        [[maybe_unused]] auto got = read(hold[0], &ignored, 1);
        // `_exit` skips destructors, so the child doesn't delete the parent's temporary folder or
        // touch the lock on its way out.
        _exit(0);
    }
    close(hold[0]);
    // The child still has the descriptor open here, so the reset has to free the lock itself;
    // closing the parent's copy is not the last close.
    held.reset();
    EXPECT_TRUE(lock_document(document));
    // Closing the write end ends the child's read. Waiting before this close would block forever.
    close(hold[1]);
    waitpid(child, nullptr, 0);
}

TEST(Records, WorkspaceJsonIsCompactWithTheFieldsInOrder) {
    TempDir dir;
    // 2^100 doesn't fit in 64 bits, nor in a double with every digit checked here, so the expected
    // text proves the time is written as a full 128-bit decimal.
    Workspace record{.document = "/p/a.movo",
                     .source = "/s/.tmpABCDEF/media.movo/manifest.json",
                     .fingerprint = {.size = 12, .modified_ns = u128{1} << 100}};
    ASSERT_TRUE(write_json(dir / "workspace.json", record));
    EXPECT_EQ(read_file(dir / "workspace.json"),
              R"({"document":"/p/a.movo","source":"/s/.tmpABCDEF/media.movo/manifest.json",)"
              R"("fingerprint":{"size":12,"modified_ns":1267650600228229401496703205376}})");
    EXPECT_EQ(read_workspace(dir.path()), record);

    // The byte 0xFF cannot occur in UTF-8. Such a path is an error rather than being written with
    // a replacement character, which would name another document.
    auto invalid = write_json(dir / "workspace.json", Workspace{.document = "/p/\xff.movo"});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "path contains invalid UTF-8 characters");

    // Empty, incomplete, malformed and duplicate-key records all read as no record at all, so a
    // caller handles them the same way.
    for (const char* text : {"", "{}", R"({"document":"a","source":"b"})", "not json",
                             R"({"document":"a","document":"a","source":"b",)"
                             R"("fingerprint":{"size":1,"modified_ns":2}})"}) {
        write_file(dir / "workspace.json", text);
        EXPECT_EQ(read_workspace(dir.path()), std::nullopt) << text;
    }
}

TEST(SiblingTempFile, TakesTheDocumentsPermissions) {
    TempDir dir;
    write_file(dir / "a.movo", "old");
    // 0640 differs from both the 0600 of `mkstemp` and the 0644 of a usual umask, so a match shows
    // the mode was copied.
    fs::permissions(dir / "a.movo", fs::perms(0640));
    auto temp = sibling_temp_file(dir / "a.movo");
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->path().parent_path(), dir.path());
    EXPECT_TRUE(files::is_own_temporary(temp->path().filename().string()));
    EXPECT_EQ(fs::status(temp->path()).permissions(), fs::perms(0640));
}

// Sweep cases, all judged at one fixed instant.
constexpr std::int64_t kNow = 1'700'000'000;
// Seven days of 86,400 seconds.
constexpr std::int64_t kWeek = 604'800;

class SweepTest : public ::testing::Test {
  protected:
    // A workspace with the extraction folder its record names, a stale one, set-aside journals
    // and a stray file; its record last written at `seconds` + `nanoseconds`.
    fs::path make_workspace(std::string_view key, std::int64_t seconds,
                            std::int64_t nanoseconds = 0) {
        fs::path workspace = root_ / "documents" / key;
        write_file(workspace / ".tmpINUSE/media.movo/manifest.json", "{}");
        write_file(workspace / ".tmpSTALE/media.movo/manifest.json", "{}");
        write_file(workspace / "abandoned-recovery/1.json", "{}");
        // Carries the temporary prefix but is a plain file; the sweep removes only folders with
        // such names.
        write_file(workspace / ".tmpSTRAY", "");
        Workspace record{.document = "/a.movo",
                         .source = workspace / ".tmpINUSE/media.movo/manifest.json"};
        EXPECT_TRUE(write_json(workspace / "workspace.json", record));
        // Must come after the write, which would set the time to now.
        set_modified(workspace / "workspace.json", seconds, nanoseconds);
        return workspace;
    }

    void sweep_now() { sweep(root_, u128(kNow) * 1'000'000'000); }

    // Declared before `root_`, whose initializer uses it; members are initialized in this order.
    TempDir dir_;
    fs::path root_ = dir_ / "store";
};

TEST_F(SweepTest, RemovesWorkspacesIdleForMoreThanSevenDaysAndCleansTheOthers) {
    struct Case {
        const char* what;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        bool is_removed;
    };
    // The limit is strict and counts fractions. The third record is 604,801 - 0.5 = 604,800.5 s
    // old and goes, while one of exactly 604,800 s stays. A time in the future must not wrap round
    // to a huge age.
    const Case cases[] = {
        {"604,801 s old", kNow - kWeek - 1, 0, true},
        {"exactly 604,800 s old", kNow - kWeek, 0, false},
        {"604,800 s and a fraction old", kNow - kWeek - 1, 500'000'000, true},
        {"a day old", kNow - 86'400, 0, false},
        {"from the future", kNow + 60, 0, false},
    };
    std::vector<fs::path> workspaces;
    for (const Case& c : cases)
        workspaces.push_back(make_workspace(c.what, c.seconds, c.nanoseconds));
    // Its record is deleted below, so there is neither an age to judge nor a folder in use; the
    // workspace stays but is cleaned.
    fs::path unrecorded = make_workspace("no record", kNow);
    fs::remove(unrecorded / "workspace.json");

    sweep_now();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const fs::path& w = workspaces[i];
        EXPECT_EQ(fs::exists(w), !cases[i].is_removed);
        if (cases[i].is_removed)
            continue;
        EXPECT_TRUE(fs::exists(w / ".tmpINUSE/media.movo/manifest.json"));
        EXPECT_FALSE(fs::exists(w / ".tmpSTALE"));
        EXPECT_TRUE(fs::exists(w / "abandoned-recovery/1.json"));
        EXPECT_TRUE(fs::exists(w / ".tmpSTRAY"));
        EXPECT_TRUE(fs::exists(w / "workspace.json"));
    }
    // Without a record every extraction folder is stale.
    EXPECT_FALSE(fs::exists(unrecorded / ".tmpINUSE"));
    EXPECT_FALSE(fs::exists(unrecorded / ".tmpSTALE"));
    EXPECT_TRUE(fs::exists(unrecorded / "abandoned-recovery"));
}

TEST_F(SweepTest, LeavesWorkspacesWithAJournalOrAForeignLockUntouched) {
    // Ten weeks is far past the limit, so only the journal or the lock can keep these folders. The
    // fresh one would not be deleted anyway, but would lose its stale extraction folder.
    fs::path journaled = make_workspace("journal", kNow - 10 * kWeek);
    write_file(journaled / "transaction.json", "{}");
    fs::path locked = make_workspace("locked", kNow - 10 * kWeek);
    fs::path fresh_locked = make_workspace("locked and fresh", kNow);

    std::vector<FileLock> held;
    HolderProcess holder([&] {
        for (const fs::path& w : {locked, fresh_locked}) {
            auto lock = lock_workspace(w);
            if (!lock)
                return false;
            held.push_back(std::move(*lock));
        }
        return true;
    });
    ASSERT_TRUE(holder.is_holding());

    sweep_now();

    // The surviving .tmpSTALE is the telling part: the sweep skipped cleaning as well as deletion.
    for (const fs::path& w : {journaled, locked, fresh_locked}) {
        SCOPED_TRACE(w.filename().string());
        EXPECT_TRUE(fs::exists(w / ".tmpSTALE/media.movo/manifest.json"));
        EXPECT_TRUE(fs::exists(w / ".tmpINUSE/media.movo/manifest.json"));
    }
}

TEST(Prune, SweepsOncePerStore) {
    TempDir dir;
    DocumentStore store(dir / "store");
    store.prune();
    EXPECT_FALSE(fs::exists(dir / "store")) << "an empty store creates nothing";

    fs::path old = dir / "store/documents/old";
    write_file(old / "workspace.json", "{}");
    // This time lies in 2001, more than a week ago for a real clock. The record's text is
    // incomplete, yet the folder is removed later, so age comes from the file time.
    set_modified(old / "workspace.json", 1'000'000'000);
    // The first call found nothing to do but still used up this store's one sweep.
    store.prune();
    EXPECT_TRUE(fs::exists(old));

    // A new object on the same path sweeps again, so the limit belongs to the object and not to
    // the folder.
    DocumentStore next_run(dir / "store");
    next_run.prune();
    EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace pimo_capture_project_storage::workspace
