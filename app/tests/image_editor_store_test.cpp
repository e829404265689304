// The image editor's sessions on real image projects in a temporary document store.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/src/image_editor/store.hpp"
#include "app/src/launcher/launcher.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/json.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::image_editor {
namespace {

namespace json = pimo_capture_core::json;
namespace storage = pimo_capture_project_storage;

// Encodes a picture whose bytes all have one value, so equal sizes give equal pictures. The width
// is widened before multiplying, so the byte count is not computed in 32 bits; 4 × 3 pixels take
// 48 bytes before encoding.
std::vector<std::byte> png_bytes(std::uint32_t width, std::uint32_t height) {
    auto image = core::image::RgbaImage::create(
        width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x40));
    auto png = *image->encode_png();
    auto* first = reinterpret_cast<const std::byte*>(png.data());
    return {first, first + png.size()};
}

// Joins a real document store in a temporary folder with the editor's store under test. Tests look
// at two things: the current state, and the list of changes announced on the way to it.
class ImageEditorStoreTest : public ::testing::Test {
  protected:
    ImageEditorStoreTest()
        : documents_(std::make_shared<storage::DocumentStore>(temp_.path() / "store")),
          store_(documents_, [this](const ImageEditorChanged& changed) {
              // Loads may run on several threads and each announces from its own, so the list is
              // filled under the lock.
              std::lock_guard lock(mutex_);
              announced_.push_back(changed);
          }) {}

    // A project of `width` × 3 pixels at twice the points' density.
    Path project(const std::string& name, std::uint32_t width = 4,
                 std::optional<std::string> edit = std::nullopt) {
        Path path = temp_.path() / (name + ".movo");
        // A width of 4 gives 2.0 × 1.5 points, the logical size the page is told.
        auto manifest = *storage::image::ImageManifest::create(width, 3, width / 2.0, 1.5);
        auto png = png_bytes(width, 3);
        auto made = documents_->create_image(
            path, manifest, png, png, edit.value_or(std::string(core::image_edit::kEmptyEdit)));
        EXPECT_TRUE(made) << made.error().message();
        return path;
    }

    // Does both steps of an admission in a row: begin_loading hands out the session and announces
    // loading, load then reads the file and settles the state. It runs on the calling thread, so
    // the result can be read on return.
    std::uint32_t open(const Path& path) {
        auto session = store_.begin_loading();
        store_.load(session, path);
        return session;
    }

    // Returns a copy, so callers can walk it without holding the lock.
    std::vector<ImageEditorChanged> announced() {
        std::lock_guard lock(mutex_);
        return announced_;
    }

    // Declared first, so the folder exists before the document store is given its path and is
    // removed after everything that uses it. In the same way the mutex and the list outlive the
    // store that announces into them.
    storage::testing_support::TempDir temp_;
    std::shared_ptr<storage::DocumentStore> documents_;
    std::mutex mutex_;  // guards `announced_`
    std::vector<ImageEditorChanged> announced_;
    ImageEditorStore store_;
};

TEST_F(ImageEditorStoreTest, StatesSerialiseAsThePageReadsThem) {
    EXPECT_EQ(*json::write(store_.state()), R"({"revision":0,"phase":{"kind":"empty"}})");
    auto session = open(project("Shot"));
    EXPECT_EQ(session, 1u);
    // Revision 2, because starting to load made it 1 and becoming ready made it 2. The project's
    // edit travels as a string inside the JSON, hence its escaped quotes.
    EXPECT_EQ(*json::write(store_.state()),
              R"({"revision":2,"phase":{"kind":"ready","session":{"id":1,"name":"Shot",)"
              R"("width":4,"height":3,"logicalWidth":2.0,"logicalHeight":1.5,)"
              R"("project":"{\"version\":1,\"annotations\":[]}"}}})");
    EXPECT_EQ(*json::write(ImageEditorChanged{7, phase::Failed{"broken"}}),
              R"({"revision":7,"phase":{"kind":"failed","message":"broken"}})");
    EXPECT_EQ(*json::write(ImageEditorChanged{8, phase::Loading{}}),
              R"({"revision":8,"phase":{"kind":"loading"}})");
    EXPECT_EQ(*json::read<launcher::ImageFileAction>(R"("trash")"),
              launcher::ImageFileAction::Trash);
    // Action names are matched exactly: a capital letter or an unknown word is refused.
    EXPECT_FALSE(json::read<launcher::ImageFileAction>(R"("Reveal")"));
    EXPECT_FALSE(json::read<launcher::ImageFileAction>(R"("copy")"));
}

TEST_F(ImageEditorStoreTest, OfTwoQuickAdmissionsOnlyTheSecondBecomesReady) {
    auto first = project("First");
    auto second = project("Second");
    // Both sessions begin before either loads, so the older one is overtaken before its file is
    // read.
    auto older = store_.begin_loading();
    auto newer = store_.begin_loading();
    EXPECT_LT(older, newer);
    store_.load(newer, second);
    store_.load(older, first);  // finishes late
    auto state = store_.state();
    auto* ready = std::get_if<phase::Ready>(&state.phase);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->session.name, "Second");
    auto changes = announced();
    // The late load is dropped in silence; had it been announced, there would be a fourth change.
    ASSERT_EQ(changes.size(), 3u);  // loading, loading, ready
    EXPECT_TRUE(std::holds_alternative<phase::Ready>(changes.back().phase));
}

TEST_F(ImageEditorStoreTest, RacingAdmissionsNeverShareASessionAndTheNewestWins) {
    std::vector<Path> projects;
    for (int i = 0; i < 6; ++i)
        projects.push_back(project("Race" + std::to_string(i)));
    std::vector<std::uint32_t> sessions(projects.size());
    std::vector<std::thread> threads;
    // Each thread writes only its own element of sessions, so that vector needs no lock; it is
    // read after the joins.
    for (std::size_t i = 0; i < projects.size(); ++i)
        threads.emplace_back([&, i] { sessions[i] = open(projects[i]); });
    for (auto& thread : threads)
        thread.join();
    std::set<std::uint32_t> distinct(sessions.begin(), sessions.end());
    EXPECT_EQ(distinct.size(), sessions.size());
    // The newest admission's load is the only one nothing overtook.
    auto state = store_.state();
    auto* ready = std::get_if<phase::Ready>(&state.phase);
    ASSERT_NE(ready, nullptr);
    // The set is sorted, so its last element is the highest session, the newest admission.
    EXPECT_EQ(ready->session.id, *distinct.rbegin());
    for (const auto& change : announced()) {
        if (auto* shown = std::get_if<phase::Ready>(&change.phase)) {
            // A load becomes ready only when no other admission came after its own, so its Ready
            // directly follows its Loading. Session 1, for example, is ready at revision 2.
            EXPECT_EQ(shown->session.id + 1, change.revision);
        }
    }
}

// Sixteen sessions are kept. All seventeen loads use one file, which shows that sessions are
// counted by admission and not by path. The first is gone for reading and for saving, while the
// second still answers.
TEST_F(ImageEditorStoreTest, TheSeventeenthLoadForgetsTheOldestSession) {
    auto path = project("Many");
    std::vector<std::uint32_t> sessions;
    for (int i = 0; i < 17; ++i)
        sessions.push_back(open(path));
    EXPECT_EQ(store_.document(sessions.front()).error().kind(), core::Error::Kind::SessionEnded);
    EXPECT_FALSE(store_.source_image(sessions.front()));
    EXPECT_EQ(
        store_.save(sessions.front(), 1, std::string(core::image_edit::kEmptyEdit)).error().kind(),
        core::Error::Kind::SessionEnded);
    EXPECT_TRUE(store_.document(sessions[1]));
    auto source = store_.source_image(sessions.back());
    ASSERT_TRUE(source);
    auto png = png_bytes(4, 3);
    EXPECT_EQ(source->size(), png.size());
}

TEST_F(ImageEditorStoreTest, OnlyANewerRevisionIsWritten) {
    auto path = project("Saved");
    auto session = open(path);
    // Builds edits that differ by the number of ones: edit(2) holds the annotations [11], a single
    // number, so the text stays valid JSON.
    auto edit = [](int n) {
        // Keys in the order the project store keeps them.
        return R"({"annotations":[)" + std::string(n, '1') + R"(],"version":1})";
    };
    struct Case {
        std::uint32_t revision;
        int text;
        int stored;  // the edit the project holds afterwards
    };
    // A save counts only above the last written revision, which starts at 0. Revision 1 is
    // written, a second 1 and a 0 are passed over, 2 is written, and a late 1 is passed over
    // again. Skipped saves still report success, so an out-of-order save is no error to the
    // caller.
    const Case cases[] = {{1, 1, 1}, {1, 2, 1}, {0, 3, 1}, {2, 4, 4}, {1, 5, 4}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store_.save(session, c.revision, edit(c.text)));
        EXPECT_EQ(documents_->load_edit(path).value(), edit(c.stored)) << c.revision;
    }
    auto reopened = open(path);
    auto state = store_.state();
    EXPECT_EQ(std::get<phase::Ready>(state.phase).session.project, edit(4));
    // The count belongs to the session, not to the file: after reopening it starts from 0, and a
    // save with revision 1 would be written again.
    EXPECT_EQ(store_.document(reopened)->saved_revision, 0u);
}

TEST_F(ImageEditorStoreTest, AnExportDestinationIsUsedOnce) {
    auto session = open(project("Export"));
    // The outer result tells whether the session exists, the inner optional whether a destination
    // is waiting. A live session without one gives an empty optional; the unknown session 99 gives
    // an error.
    EXPECT_EQ(*store_.take_export_destination(session), std::nullopt);
    ASSERT_TRUE(store_.set_export_destination(session, temp_.path() / "out.png"));
    EXPECT_EQ(*store_.take_export_destination(session), temp_.path() / "out.png");
    EXPECT_EQ(*store_.take_export_destination(session), std::nullopt);
    EXPECT_EQ(store_.take_export_destination(99).error().kind(), core::Error::Kind::SessionEnded);
}

TEST_F(ImageEditorStoreTest, TrashingTheShownFileEmptiesTheEditor) {
    auto old_path = project("Old");
    auto shown_path = project("Shown");
    auto old_session = open(old_path);
    auto shown_session = open(shown_path);
    std::vector<std::string> forgotten;
    auto trash_ok = [](const Path& path) -> core::Result<void> {
        std::filesystem::remove(path);
        return {};
    };
    auto forget = [&forgotten](const Path& path) { forgotten.push_back(path.filename()); };

    // When the Trash refuses, the session lives on and forget is not called: the list at the end
    // holds just the two later names.
    auto refused = store_.trash(
        old_path,
        [](const Path&) -> core::Result<void> {
            return std::unexpected(core::Error::platform("the Trash refused"));
        },
        forget);
    EXPECT_EQ(refused.error().text(), "the Trash refused");
    EXPECT_TRUE(store_.document(old_session));

    auto before = announced().size();
    ASSERT_TRUE(store_.trash(old_path, trash_ok, forget));
    EXPECT_EQ(store_.document(old_session).error().kind(), core::Error::Kind::SessionEnded);
    EXPECT_TRUE(std::holds_alternative<phase::Ready>(store_.state().phase));
    // The old file is not the one on show, so its session ends without a change being announced to
    // the page.
    EXPECT_EQ(announced().size(), before);

    ASSERT_TRUE(store_.trash(shown_path, trash_ok, forget));
    EXPECT_TRUE(std::holds_alternative<phase::Empty>(store_.state().phase));
    EXPECT_EQ(store_.document(shown_session).error().kind(), core::Error::Kind::SessionEnded);
    // Trashing the shown file announces exactly one change, the move to the empty state.
    EXPECT_EQ(announced().size(), before + 1);
    EXPECT_EQ(forgotten, (std::vector<std::string>{"Old.movo", "Shown.movo"}));
}

TEST_F(ImageEditorStoreTest, AFileThatIsNoImageProjectFailsTheLoad) {
    Path bogus = temp_.path() / "Bogus.movo";
    storage::testing_support::write_file(bogus, "not a zip");
    // A failed load is not thrown or returned to the caller: open() comes back as usual and the
    // failure is found in the state, with a message to show.
    open(bogus);
    auto state = store_.state();
    ASSERT_TRUE(std::holds_alternative<phase::Failed>(state.phase));
    EXPECT_FALSE(std::get<phase::Failed>(state.phase).message.empty());
}

}  // namespace
}  // namespace pimo_capture_lib::image_editor
