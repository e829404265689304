/*
 * Tests the journal that lets an interrupted in-place save be finished or undone. Each scene
 * prepares a second save up to the point where the document would be touched; a test then damages
 * the document or the recovery files and opens the document again. Recovery has to end with the
 * old edit, the new one, or a reported error, and it must not overwrite a document that has moved
 * on. The last tests fix the two hashes by which the journal recognises edits and the document.
 */
#include "project-storage/src/transaction.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "project-storage/src/digest.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::transaction {
namespace {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using namespace testing_support;

const std::string kSaved = R"({"v":1})";
const std::string kDesired = R"({"v":2})";
const std::string kRevision = "edits/00000000000000000005.json";

// A document with a saved edit, opened once, and the journal of a second save prepared: the
// moment before the in-place append starts.
struct Scene {
    // The order matters: the first edit must be in the document before its bytes are kept as
    // original, and the opening comes before the save is prepared in the workspace.
    Scene() {
        make_recording_document(document);
        EXPECT_TRUE(archive::append_edit(document, "edits/00000000000000000004.json", kSaved));
        EXPECT_TRUE(store.media_source(document));
        // The member hides the namespace of the same name, but before :: the compiler considers
        // only namespaces, types and templates, so both uses work.
        workspace = *workspace::workspace_dir(store.root(), document);
        original = read_file(document);
        auto prepared = save_in_place(document, workspace, kRevision, kDesired);
        EXPECT_TRUE(prepared) << prepared.error();
    }

    // With a fault the append has to report failure, and without one it has to succeed.
    void append(std::optional<archive::WriteFault> fault = std::nullopt) {
        auto appended = archive::append_edit(document, kRevision, kDesired, fault);
        EXPECT_EQ(appended.has_value(), !fault);
    }

    fs::path journal() const { return workspace / "transaction.json"; }
    fs::path index() const { return workspace / "previous-index.bin"; }
    std::size_t set_aside_files() const {
        fs::path folder = workspace / "abandoned-recovery";
        // Iterating over a missing folder would throw, and the folder is absent when nothing was
        // set aside.
        if (!fs::exists(folder))
            return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    TempDir dir;
    fs::path document = dir / "Demo.movo";
    DocumentStore store{dir / "store"};
    fs::path workspace;
    std::string original;
};

TEST(Journal, IsWrittenBeforeTheDocumentIsTouched) {
    Scene scene;
    EXPECT_EQ(read_file(scene.document), scene.original);
    auto opened = archive::open(scene.document);
    // From here to the end of the file lie the central directory and the end record, the part an
    // append overwrites and the saved index must restore.
    std::uint64_t offset = *archive::central_directory_start(*opened);
    EXPECT_EQ(read_file(scene.index()), scene.original.substr(offset));
    // Compared as exact text, so field order and the lack of spaces count too. The length is that
    // of the whole document before the save.
    EXPECT_EQ(read_file(scene.journal()),
              R"({"offset":)" + std::to_string(offset) + R"(,"length":)" +
                  std::to_string(scene.original.size()) + R"(,"prefix_hash":")" +
                  *prefix_hash(files::File::open(scene.document, 0)->fd(), offset) +
                  R"(","revision":")" + kRevision +
                  R"(","previous_revision":"edits/00000000000000000004.json","previous_hash":")" +
                  *edit_hash(kSaved) + R"(","desired_hash":")" + *edit_hash(kDesired) + "\"}");
}

TEST(Recover, EndsEveryInterruptedSaveWithTheOldOrTheNewEdit) {
    const std::string set_aside = "set aside an interrupted save's recovery: ";
    const std::string replaced = set_aside + "the project was replaced after an interrupted save";
    const std::string elsewhere = set_aside + "another save was committed after an interrupted one";
    struct Case {
        const char* what;
        // Acts on a scene whose journal and index are already written but whose document is still
        // untouched.
        std::function<void(Scene&)> crash;
        // The edit the next opening finds, or the message it fails with.
        std::optional<std::string> edit{};
        std::string error{};
        bool keeps_journal = false;
        // Two means the journal and the index were both moved away; one means the index was
        // already gone.
        std::size_t set_aside_files = 0;
        std::string warning{};
    };
    // The fault numbers place the cut: 0 before the first byte, 20 in the new entry's header, 150
    // in the index and 420 in the end record. The last two depend on the names and number of
    // entries, so a change to the test package can shift them into another part.
    const Case cases[] = {
        {"journal only, read-only document",
         [](Scene& s) { fs::permissions(s.document, fs::perms(0444)); }, kSaved},
        {"cut before the first byte", [](Scene& s) { s.append(archive::WriteFault{0}); }, kSaved},
        {"garbled tail, cut in the header", [](Scene& s) { s.append(archive::WriteFault{20}); },
         kSaved},
        {"garbled tail, cut in the index", [](Scene& s) { s.append(archive::WriteFault{150}); },
         kSaved},
        {"garbled tail, cut in the end record",
         [](Scene& s) { s.append(archive::WriteFault{420}); }, kSaved},
        {"complete append", [](Scene& s) { s.append(); }, kDesired},
        {"replaced file",
         [](Scene& s) {
             // The new document comes from a different package and has no edits. Restoring the old
             // index into it would ruin it, so the recovery files are set aside.
             fs::remove(s.document);
             write_file(s.dir / "other/manifest.json",
                        R"({"version":1,"segments":[{"screen":"other.mov"}]})");
             write_file(s.dir / "other/other.mov", "other");
             make_recording_document(s.document, s.dir / "other");
         },
         std::nullopt, "", false, 2, replaced},
        {"another save committed",
         [](Scene& s) {
             // Revision 9 is neither the journal's previous revision 4 nor its planned revision 5,
             // so this newer edit wins.
             ASSERT_TRUE(
                 archive::append_edit(s.document, "edits/00000000000000000009.json", R"({"v":3})"));
         },
         R"({"v":3})", "", false, 2, elsewhere},
        {"short index",
         [](Scene& s) {
             s.append(archive::WriteFault{150});
             // One byte short, the index can no longer be trusted to restore the tail. The opening
             // fails and keeps the journal.
             fs::resize_file(s.index(), fs::file_size(s.index()) - 1);
         },
         std::nullopt, "Invalid recovery index", true},
        {"index gone, journal only", [](Scene& s) { fs::remove(s.index()); }, kSaved},
        {"index gone, complete append",
         [](Scene& s) {
             s.append();
             // The new edit is complete in the document, so recovery can finish without the old
             // index.
             fs::remove(s.index());
         },
         kDesired},
        {"index gone, garbled tail",
         [](Scene& s) {
             s.append(archive::WriteFault{150});
             // The tail is broken and its old bytes are gone, so the opening fails, but the
             // journal is set aside.
             fs::remove(s.index());
         },
         std::nullopt, "No such file or directory", false, 1,
         set_aside + "the saved index of an interrupted save is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        c.crash(scene);
        // Read before the opening, so the later checks can tell what recovery itself changed.
        std::string crashed = read_file(scene.document);
        struct stat before;
        ::stat(scene.document.c_str(), &before);
        // Starts after the crash step, so that it records just what recovery logs.
        log::Capture capture;

        auto edit = scene.store.load_edit(scene.document);

        if (c.error.empty()) {
            ASSERT_TRUE(edit) << edit.error();
            // A case with neither edit nor error expects a successful opening that finds no edit,
            // as with the replaced file.
            EXPECT_EQ(*edit, c.edit);
        } else {
            ASSERT_FALSE(edit);
            EXPECT_EQ(edit.error().message(), c.error);
            // The next opening meets the same state.
            if (c.keeps_journal) {
                EXPECT_EQ(scene.store.load_edit(scene.document).error().message(), c.error);
            }
        }
        EXPECT_EQ(fs::exists(scene.journal()), c.keeps_journal);
        EXPECT_EQ(scene.set_aside_files(), c.set_aside_files);
        if (c.warning.empty())
            EXPECT_TRUE(capture.records().empty());
        else
            EXPECT_EQ(capture.records().at(0).message, c.warning);

        // Going back to the old edit means restoring the whole file byte for byte, including its
        // former length.
        if (c.edit == kSaved) {
            EXPECT_EQ(read_file(scene.document), scene.original);
        }
        if (crashed == scene.original) {
            // An untouched document is never written, so it may be read-only.
            struct stat after;
            ::stat(scene.document.c_str(), &after);
            // Rewriting the same bytes would still change the modification time, which the content
            // check cannot show.
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        }
        // Covers the short index, the replaced file and the missing index with a broken tail. The
        // case with another committed save is left out, as it does find an edit.
        if (c.keeps_journal || (c.set_aside_files > 0 && c.edit == std::nullopt)) {
            EXPECT_EQ(read_file(scene.document), crashed) << "recovery left the document alone";
        }
    }
}

TEST(EditHash, IsTheSameForEqualValuesWhateverTheirSpelling) {
    EXPECT_EQ(edit_hash(R"({"b":1,"a":2})"), edit_hash("{ \"a\" : 2,\n \"b\" : 1 }"));
    // A document without an edit hashes like the JSON value null, so the journal can describe a
    // first save as well.
    EXPECT_EQ(edit_hash(std::nullopt), edit_hash("null"));
    // The integer and the decimal spelling count as different values.
    EXPECT_NE(edit_hash("1"), edit_hash("1.0"));
    // Journals on disk hold these hashes, so a fixed digest guards against a change that would
    // stop older ones from matching.
    EXPECT_EQ(edit_hash("null"),
              "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
    EXPECT_FALSE(edit_hash("{} x"));
}

TEST(PrefixHash, CoversTheBytesBeforeTheIndexUpToSixtyFourKibibytes) {
    TempDir dir;
    std::string bytes(70'000, 'a');
    // A repeating alphabet makes the position of the hashed window matter. The last 65,536 of
    // 69,000 bytes would begin at 3,464, on the letter g, and so hash differently from the first
    // 65,536.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "doc", bytes);
    auto file = files::File::open(dir / "doc", 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(prefix_hash(file->fd(), 40), digest::sha256_hex(bytes.substr(0, 40)));
    EXPECT_EQ(prefix_hash(file->fd(), 69'000), digest::sha256_hex(bytes.substr(0, 65'536)));
    // An offset of 0 hashes no bytes and is not an error.
    EXPECT_EQ(prefix_hash(file->fd(), 0), digest::sha256_hex(""));
}

}  // namespace
}  // namespace pimo_capture_project_storage::transaction
