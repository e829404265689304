/*
 * Exercises saving edits through DocumentStore on real documents. A test packs a recording, opens
 * it with media_source, which sets up the working copy that saving requires, and then saves. The
 * results are read back both through the store and straight from the document's archive, so that
 * the two cannot drift apart unnoticed. Later tests cover the points where a save rewrites the
 * whole document instead of appending, and saves cut off partway, first by a failing write and
 * then by a process that ends during the append.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "project-storage/src/archive.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Pads to 20 digits, so byte order of the names is also numeric order: 4 becomes nineteen zeros
// and a 4. The largest 64-bit number has exactly 20 digits, so the subtraction cannot wrap.
std::string snapshot_name(std::uint64_t revision) {
    std::string digits = std::to_string(revision);
    return "edits/" + std::string(20 - digits.size(), '0') + digits + ".json";
}

std::vector<std::string> snapshots(const fs::path& document) {
    auto archive = archive::open(document);
    EXPECT_TRUE(archive) << archive.error();
    return archive::edit_snapshot_names(archive->entries());
}

// The outer result is unwrapped here; the optional that remains is empty when the document has no
// edit.
std::optional<std::string> current_edit(const fs::path& document) {
    auto archive = archive::open(document);
    EXPECT_TRUE(archive) << archive.error();
    return *archive::read_current_edit(*archive);
}

// Whole nanoseconds, so that a rewrite within the same second still shows as a change.
std::int64_t modified_ns(const fs::path& path) {
    struct stat info;
    ::stat(path.c_str(), &info);
    return info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// A freshly packed recording (four entries), opened once through the store.
class SaveTest : public ::testing::Test {
  protected:
    // Packs the document but does not open it. Tests call open() themselves, since saving before
    // opening is one of the cases.
    SaveTest() { make_recording_document(document_); }

    // media_source creates the working copy and records the document's fingerprint, both of which
    // a later save relies on.
    void open() {
        auto opened = store_.media_source(document_);
        ASSERT_TRUE(opened) << opened.error();
    }

    void expect_failure(const IoResult<void>& result, std::string_view message) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), message);
    }

    // Declared first because the two members below are built from it, and so destroyed last, after
    // the store that lives inside it.
    TempDir dir_;
    fs::path document_ = dir_ / "Demo.movo";
    DocumentStore store_{dir_ / "store"};
};

// The numbers expected match the count of entries before each save: four in a fresh recording, so
// 4, and then 5.
TEST_F(SaveTest, AppendsCompactSnapshotsWithRisingRevisionsAndTheWorkingCopyFollows) {
    open();
    // The blanks and the key order are chosen to differ from the compact form with sorted keys
    // that is expected in the snapshot below.
    ASSERT_TRUE(store_.save_edit(document_, R"({ "b": [1, 2.5], "a": "x" })"));
    ASSERT_TRUE(store_.save_edit(document_, R"({"a":"y"})"));

    EXPECT_EQ(snapshots(document_), (std::vector{snapshot_name(4), snapshot_name(5)}));
    EXPECT_EQ(current_edit(document_), R"({"a":"y"})");
    // Reads the first snapshot after the second save, which shows that a newer edit leaves the
    // older one in the archive.
    EXPECT_EQ(run("unzip -p " + quoted(document_) + " " + snapshot_name(4)).output,
              R"({"a":"x","b":[1,2.5]})");
    EXPECT_EQ(run("unzip -tq " + quoted(document_)).status, 0);

    auto workspace = *workspace::workspace_dir(store_.root(), document_);
    // The save's journal files have to be gone once it succeeds; a journal left behind is taken as
    // an interrupted save at the next opening.
    EXPECT_FALSE(fs::exists(workspace / "transaction.json"));
    EXPECT_FALSE(fs::exists(workspace / "previous-index.bin"));
    // The save changes the document, so it must also renew the recorded fingerprint. Otherwise its
    // own change would look like one made from outside.
    EXPECT_EQ(workspace::read_workspace(workspace)->fingerprint,
              workspace::Fingerprint::of(document_));
    // Extraction reports progress, so a count of zero shows that the existing working copy was
    // used.
    int calls = 0;
    auto media = store_.materialize(document_, [&](std::uint64_t, std::uint64_t) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0) << "the saved document needs no extraction";
    EXPECT_EQ(store_.load_edit(document_), R"({"a":"y"})");
}

TEST_F(SaveTest, WritesNothingForAnEqualEdit) {
    open();
    // Nothing into a document without an edit.
    std::int64_t before = modified_ns(document_);
    // An absent edit and the text null mean the same, and the document already has no edit, so
    // neither call adds a snapshot.
    ASSERT_TRUE(store_.save_edit(document_, std::nullopt));
    ASSERT_TRUE(store_.save_edit(document_, " null "));
    EXPECT_TRUE(snapshots(document_).empty());

    ASSERT_TRUE(store_.save_edit(document_, R"({"b":1,"a":[1.0,-2]})"));
    std::string saved = read_file(document_);
    before = modified_ns(document_);
    // The same value with other blanks and another key order. Equality is judged on the parsed
    // content, not on the text.
    ASSERT_TRUE(store_.save_edit(document_, "{\n \"a\": [1.0, -2],\n \"b\": 1 }"));
    EXPECT_EQ(read_file(document_), saved);
    // Equal bytes would also result from rewriting the same content; the unchanged time rules that
    // out.
    EXPECT_EQ(modified_ns(document_), before);

    // An integer and a float are different values.
    ASSERT_TRUE(store_.save_edit(document_, R"({"b":1.0,"a":[1.0,-2]})"));
    EXPECT_EQ(snapshots(document_).size(), 2u);
}

// Removing an edit is itself an append: a snapshot of null becomes the current one, and the old
// snapshot stays in the archive.
TEST_F(SaveTest, NothingRemovesTheEdit) {
    open();
    ASSERT_TRUE(store_.save_edit(document_, "[1]"));
    auto media = *store_.media_source(document_);
    EXPECT_TRUE(fs::exists(media.parent_path() / "edit.json"));

    ASSERT_TRUE(store_.save_edit(document_, std::nullopt));
    EXPECT_EQ(snapshots(document_).size(), 2u);
    EXPECT_EQ(run("unzip -p " + quoted(document_) + " " + snapshot_name(5)).output, "null");
    EXPECT_EQ(current_edit(document_), std::nullopt);
    // The working copy has to follow, or its edit.json would bring the removed edit back.
    EXPECT_FALSE(fs::exists(media.parent_path() / "edit.json"));
    EXPECT_EQ(store_.load_edit(document_), std::nullopt);
}

TEST_F(SaveTest, RefusesWhatItCannotSaveWithoutWritingAnything) {
    // Two quotes and 8,388,606 letters make exactly 8 MiB, the largest edit accepted, as the last
    // save in this test shows.
    std::string largest = "\"" + std::string(8 * 1024 * 1024 - 2, 'x') + "\"";
    // One blank past the limit. It would vanish in the compact form, so the limit applies to the
    // text as given.
    expect_failure(store_.save_edit(document_, largest + " "), "Project edit is too large");
    // Column 4 is the second opening brace. This check and the one before it come ahead of the
    // question whether the project is open.
    expect_failure(store_.save_edit(document_, "{} {}"), "trailing characters at line 1 column 4");
    // Valid JSON, but the store has no working copy for this document yet.
    expect_failure(store_.save_edit(document_, "1"), "Reopen the project to keep saving it");

    open();
    // The bytes stay the same; the new modification time is enough for the fingerprint to differ.
    set_modified(document_, 1'600'000'000);
    std::string untouched = read_file(document_);
    expect_failure(store_.save_edit(document_, "1"),
                   "Project changed outside Pimo; reopen it before saving");
    EXPECT_EQ(read_file(document_), untouched);

    // Opening again takes in the document as it now is, and saving works once more.
    open();
    ASSERT_TRUE(store_.save_edit(document_, largest));
    EXPECT_EQ(store_.load_edit(document_), largest);
}

TEST_F(SaveTest, RewritesTheDocumentWholeOnceTheSnapshotsGrowTooMany) {
    // Appended directly to the archive, past the store: numbers 4 to 258, which no save has
    // checked against the limit.
    for (std::uint64_t i = 0; i < 255; ++i)
        ASSERT_TRUE(archive::append_edit(document_, snapshot_name(4 + i), std::to_string(i)));
    open();
    ASSERT_TRUE(store_.save_edit(document_, "\"255th\""));
    EXPECT_EQ(snapshots(document_).size(), 256u) << "255 snapshots still take an append";

    // The document now holds 256 snapshots, so this save rewrites it with a single one, numbered
    // 0.
    ASSERT_TRUE(store_.save_edit(document_, "\"256th\""));
    EXPECT_EQ(snapshots(document_), std::vector{snapshot_name(0)});
    EXPECT_EQ(current_edit(document_), "\"256th\"");
    EXPECT_EQ(run("unzip -tq " + quoted(document_)).status, 0);

    ASSERT_TRUE(store_.save_edit(document_, "\"next\""));
    // The rewritten document has five entries, the four of the recording and snapshot 0, so the
    // next number is 5.
    EXPECT_EQ(snapshots(document_), (std::vector{snapshot_name(0), snapshot_name(5)}));
    // With the working copies gone, the edit can come from nowhere but the document.
    fs::remove_all(store_.root());
    EXPECT_EQ(store_.load_edit(document_), "\"next\"");
}

TEST_F(SaveTest, RewritesTheDocumentWholeOnceTheSnapshotsGrowTooLarge) {
    // Two large snapshots and a small current one, 16,777,215 bytes and then one more.
    const std::uint64_t limit = 16 * 1024 * 1024;
    const std::string small = "0";
    // `size` includes the two quotes, so it must be at least 2.
    auto text_of = [](std::uint64_t size) { return "\"" + std::string(size - 2, 'x') + "\""; };
    std::string first = text_of(8 * 1024 * 1024);
    // The second snapshot fills up the total: 16,777,215 - 8,388,608 - 1 gives 8,388,606 bytes,
    // and one byte more in the second round.
    for (std::uint64_t total : {limit - 1, limit}) {
        SCOPED_TRACE(total);
        TempDir dir;
        fs::path document = dir / "Big.movo";
        make_recording_document(document);
        ASSERT_TRUE(archive::append_edit(document, snapshot_name(4), first));
        ASSERT_TRUE(archive::append_edit(document, snapshot_name(5),
                                         text_of(total - first.size() - small.size())));
        // The current edit is a single byte, so what triggers the rewrite is the sum of all
        // snapshots, not the size of the current one.
        ASSERT_TRUE(archive::append_edit(document, snapshot_name(6), small));
        DocumentStore store(dir / "store");
        ASSERT_TRUE(store.media_source(document));
        ASSERT_TRUE(store.save_edit(document, "1"));
        // Below the limit the save appends a fourth snapshot; at the limit it rewrites. The edit
        // being saved is not counted, or its one byte would tip the first round over too.
        EXPECT_EQ(snapshots(document).size(), total < limit ? 4u : 1u);
    }
}

// With the foreign snapshot the document has five entries, but number 5 is taken, so the save
// moves on to 6. At six entries the same happens again and gives 7.
TEST_F(SaveTest, TakesTheNextFreeNumberWhenAForeignArchiveHoldsTheRevision) {
    ASSERT_TRUE(archive::append_edit(document_, snapshot_name(5), "1"));
    open();
    ASSERT_TRUE(store_.save_edit(document_, "2"));
    ASSERT_TRUE(store_.save_edit(document_, "3"));
    EXPECT_EQ(snapshots(document_),
              (std::vector{snapshot_name(5), snapshot_name(6), snapshot_name(7)}));
}

TEST(SaveEdit, NeverTakesADocumentPastTheEntriesOpeningAccepts) {
    // The most a recording can hold: document.json and 99,998 assets. Saves do not read the
    // assets, so empty entries stand in for them.
    TempDir dir;
    fs::path document = dir / "Large.movo";
    {
        // The block closes the file before the store works on the document.
        auto file = files::File::open(document, O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(file);
        auto writer = zip::Writer::create(file->fd());
        std::string descriptor = format::Descriptor::create(std::nullopt).json();
        ASSERT_TRUE(writer.set_comment(descriptor));
        ASSERT_TRUE(writer.start_stored("document.json", descriptor.size()));
        ASSERT_TRUE(writer.write(files::as_bytes(descriptor)));
        ASSERT_TRUE(writer.finish_entry());
        // Together with document.json this makes 99,999 entries, one below the limit.
        for (int i = 0; i < 99'998; ++i) {
            ASSERT_TRUE(writer.start_stored("cursors/" + std::to_string(i) + ".png", 0));
            ASSERT_TRUE(writer.finish_entry());
        }
        ASSERT_TRUE(writer.finish());
    }
    // Its working copy, as sealing would have left it.
    DocumentStore store(dir / "store");
    // A small package stands in for the working copy, which spares extracting the 99,998 assets.
    fs::path package = make_recording_package(dir / "package");
    auto workspace = workspace::workspace_dir(store.root(), document);
    ASSERT_TRUE(workspace::record_workspace(document, package / "manifest.json", *workspace));

    // Takes the last free place, and the document can still be opened.
    ASSERT_TRUE(store.save_edit(document, "1"));
    EXPECT_EQ(archive::open(document)->entries().size(), format::kMaxArchiveEntries);
    ASSERT_TRUE(store.save_edit(document, "2"));
    // Another append would pass the limit, so the document is packed anew from the working copy:
    // the small package's four entries and one snapshot make five.
    EXPECT_EQ(snapshots(document), std::vector{snapshot_name(0)});
    EXPECT_EQ(archive::open(document)->entries().size(), 5u);
}

// A recording holding the edit {"v":1}, for the scenes of interrupted saves, and how many bytes
// the save of {"v":2} appends to it.
struct Reference {
    fs::path document;
    std::string bytes;
    std::uint64_t appended_bytes = 0;

    // Uses EXPECT because ASSERT cannot be used in a constructor. The document lies in `dir`,
    // which has to outlive this object.
    explicit Reference(const TempDir& dir) : document(dir / "reference.movo") {
        make_recording_document(document);
        EXPECT_TRUE(archive::append_edit(document, snapshot_name(4), R"({"v":1})"));
        // The append begins here, so the distance from this offset to the end of the saved file is
        // the length of what it writes.
        const std::uint64_t start = *archive::central_directory_start(*archive::open(document));
        bytes = read_file(document);
        // The measuring save runs on a copy, so `document` keeps the edit {"v":1} for the scenes
        // to start from.
        TempDir full;
        fs::copy_file(document, full / "a.movo");
        DocumentStore store(full / "store");
        EXPECT_TRUE(store.media_source(full / "a.movo"));
        EXPECT_TRUE(store.save_edit(full / "a.movo", R"({"v":2})"));
        appended_bytes = fs::file_size(full / "a.movo") - start;
    }
};

TEST(SaveEdit, AnAppendCutAnywhereLeavesTheOldOrTheNewEditAndTheNextSaveWorks) {
    TempDir dir;
    const Reference reference(dir);
    const std::string& original = reference.bytes;
    const std::uint64_t appended_bytes = reference.appended_bytes;

    // Each cut lies below the full length, so no save can finish. The first, at 0, fails before
    // any byte is written.
    for (std::uint64_t cut = 0; cut < appended_bytes; cut += 13) {
        SCOPED_TRACE(cut);
        TempDir scene;
        fs::path document = scene / "a.movo";
        fs::copy_file(reference.document, document);
        DocumentStore store(scene / "store");
        ASSERT_TRUE(store.media_source(document));

        // The write fails but the process lives on, so the save itself has to put the old index
        // back before it returns.
        auto saved = store.save_edit(document, R"({"v":2})", archive::WriteFault{cut});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), ErrorKind::StorageFull);
        EXPECT_EQ(read_file(document), original) << "rolled back byte for byte";
        EXPECT_FALSE(
            fs::exists(*workspace::workspace_dir(store.root(), document) / "transaction.json"));
        EXPECT_EQ(store.load_edit(document), R"({"v":1})");

        // Runs without a fault, to show that the rollback left the working copy and its
        // fingerprint in step with the document.
        ASSERT_TRUE(store.save_edit(document, R"({"v":3})")) << "the next save works";
        EXPECT_EQ(store.load_edit(document), R"({"v":3})");
    }
}

// A save killed in its append (a forked child ends itself at the cut, as a killed process would)
// leaves the document's index torn and the journal behind. Whichever way the project is opened
// next, the journal's recovery comes first and the document is the one from before the save.
TEST(SaveEdit, ASaveKilledInItsAppendOpensAsBeforeWhicheverWayItIsOpened) {
    TempDir dir;
    const Reference reference(dir);
    const std::string& original = reference.bytes;
    const std::uint64_t appended_bytes = reference.appended_bytes;

    struct Way {
        const char* name;
        // Returns whether this way of opening gave the answer expected of the document as it was
        // before the save.
        std::function<bool(DocumentStore&, const fs::path&)> open;
    };
    const Way ways[] = {
        {"by its kind (the file manager, a launch, the project picker)",
         [](DocumentStore& store, const fs::path& document) {
             return store.project_kind(document) == image::ProjectKind::Video;
         }},
        {"into its working copy (the editors, Recent)",
         [](DocumentStore& store, const fs::path& document) {
             return store.media_source(document).has_value();
         }},
        {"for its edit (a saved video project)",
         [](DocumentStore& store, const fs::path& document) {
             return store.load_edit(document) == R"({"v":1})";
         }},
    };
    // Cuts 17 bytes apart fall inside each of the append's writes (its header, data, index and
    // end record); the ways of opening take turns.
    std::size_t turn = 0;
    for (std::uint64_t cut = 0; cut < appended_bytes; cut += 17) {
        // A cut at 0 is opened by kind, 17 through the working copy, 34 for its edit, and 51 by
        // kind again.
        const Way& way = ways[turn++ % std::size(ways)];
        SCOPED_TRACE(fmt::format("killed after {} bytes, opened {}", cut, way.name));
        TempDir scene;
        fs::path document = scene / "a.movo";
        fs::copy_file(reference.document, document);
        DocumentStore store(scene / "store");
        // Has to come before the fork, so that the child has a working copy to save against.
        ASSERT_TRUE(store.media_source(document));
        fs::path journal = *workspace::workspace_dir(store.root(), document) / "transaction.json";

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it runs no destructors on its copies of the parent's
        // objects, such as `scene`. It ends with 0 inside the cut's callback; a status of 1 means
        // that the save returned instead.
        if (child == 0) {
            (void)store.save_edit(document, R"({"v":2})",
                                  archive::WriteFault{cut, [] { ::_exit(0); }});
            ::_exit(1);
        }
        int status = 0;
        // The child must have ended before the parent looks at the files it leaves behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "killed at the cut";
        // Nothing could clean up in the killed process, so the journal must still be there for the
        // next opening to find.
        ASSERT_TRUE(fs::exists(journal));

        // The first use of the document after the kill, so that this way of opening is the one
        // that has to run the recovery.
        EXPECT_TRUE(way.open(store, document));
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(read_file(document), original) << "rolled back byte for byte";
        EXPECT_EQ(store.load_edit(document), R"({"v":1})");
        ASSERT_TRUE(store.save_edit(document, R"({"v":3})")) << "and saved again";
        EXPECT_EQ(store.load_edit(document), R"({"v":3})");
    }
}

}  // namespace
}  // namespace pimo_capture_project_storage
