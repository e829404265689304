// The Recent actions on real files: the real store and document store, the desktop's Trash
// through GIO under a temporary XDG_DATA_HOME and the real thumbnail writer, with doubles for
// the editors, the save step, the opener and the clipboard.
#include "app/src/recent/actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "app/src/commands/commands.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/recent/list.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/tests/support/fake_responder.hpp"
#include "app/tests/support/recent_fixtures.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/capture_platform.hpp"
#include "core/tests/support/png_file.hpp"
#include "framework/src/application.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/thumbnail.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/documents.hpp"

namespace pimo_capture_lib::recent {
namespace {

using namespace std::chrono_literals;
using namespace recent_fixtures;
using core::Error;
using core::recent::RecentAction;
namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
namespace storage_support = pimo_capture_project_storage::testing_support;

// GLib reads HOME and XDG_DATA_HOME once: they point into a scratch folder before any test.
class TrashHome : public ::testing::Environment {
  public:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / fmt::format("recent-actions-{}", ::getpid());
        fs::create_directories(root_ / "home/.local/share");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
    }
    // Whatever the tests moved to the Trash goes too, because the Trash lies under this root.
    void TearDown() override { fs::remove_all(root_); }
    // The desktop's trash layout keeps the moved items in "files". The variable is set in SetUp,
    // so this can be called only once the tests are running.
    static fs::path trash_files() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files"; }

  private:
    fs::path root_;
};
// Registered during static initialization, before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here may delete it.
const auto* const kTrashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

// The native module refuses blocking work on the main thread: it runs on the blocking pool.
template <typename F>
auto off_main(F work) {
    // get() waits for the thread and passes on its result or exception. The work may therefore
    // capture the caller's locals by reference.
    return std::async(std::launch::async, std::move(work)).get();
}

// The thumbnail, asked as the route asks for it.
std::optional<std::vector<std::uint8_t>> thumbnail_of(const Services& services, std::uint32_t id) {
    return off_main([&] { return thumbnail(services, id); });
}

// The services over a store in a scratch folder, with doubles that record what they were asked.
struct Harness {
    // Declared first so that it is destroyed last, after the stores that keep their files in it.
    Folder folder;
    std::shared_ptr<core::test_support::FakeCapturePlatform> clipboard =
        std::make_shared<core::test_support::FakeCapturePlatform>();
    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents =
        std::make_shared<pimo_capture_project_storage::DocumentStore>(folder.path() / "documents");
    std::vector<std::string> asked;  // "open <path>", "reveal <path>", "image editor <path>", …
    // This counter and the next are atomic because trashing and thumbnails run on the thread that
    // off_main starts.
    std::atomic<int> announced = 0;
    std::atomic<int> thumbnails_made = 0;
    std::shared_ptr<core::test_support::ManualClock> clock = fixed_clock();
    // The functions set below capture this harness, so it has to stay in place for as long as the
    // services are used.
    Services services;

    Harness() {
        services.store = open_store(folder, {}, clock);
        services.documents = documents;
        services.clipboard = clipboard;
        services.clock = clock;
        services.open_path = [this](const Path& path) -> std::expected<void, std::string> {
            // The request is noted before the file is looked for, so an open that fails is still
            // listed.
            asked.push_back("open " + path.filename().native());
            if (!fs::exists(path))
                return std::unexpected("no such file");
            return {};
        };
        services.reveal = [this](const Path& path) -> std::expected<void, std::string> {
            asked.push_back("reveal " + path.filename().native());
            return {};
        };
        services.write_thumbnail = [this](const Path& source, bool is_video, const Path& to,
                                          std::uint32_t side) {
            // Counted before the write, so failed attempts count as well. The writing itself is
            // the real one, which lets tests decode its output.
            ++thumbnails_made;
            return pimo_capture_platform_linux::thumbnail::write(source, is_video, to, side);
        };
        services.emit_changed = [this]() -> std::expected<void, std::string> {
            ++announced;
            return {};
        };
        // Stands in for the save step and uses one fixed path. It writes the bytes it is given
        // unchanged, so a test can compare the saved file with the store's copy.
        services.save_png = [this](const core::recent::RecentCapture&,
                                   std::span<const std::uint8_t> png) -> core::Result<Path> {
            const Path saved = folder.path() / "Images" / "Screenshot.png";
            fs::create_directories(saved.parent_path());
            write_text(saved, std::string(png.begin(), png.end()));
            return saved;
        };
        services.open_image_editor = [this](const Path& project) -> core::Result<void> {
            asked.push_back("image editor " + project.filename().native());
            return {};
        };
        // The path is ignored. The 600x300 picture differs from the default tiny_png(), so a test
        // can tell whether a copy came from the project or from the store.
        services.load_recent_image = [](const Path&) -> core::Result<std::vector<std::uint8_t>> {
            return tiny_png(600, 300);
        };
        // Trashing is not doubled: it goes through the real Linux platform, which shares the
        // document store with the services.
        services.trash_video =
            trash_through(std::make_shared<core::video_edit::VideoEditService>(nullptr),
                          pimo_capture_platform_linux::LinuxPlatform::with_documents(documents));
        // Called after the doubles are in place. Steps that get none here, such as opening a video
        // in its editor, are expected to answer with a not-supported error.
        services.fill_unlanded();
    }

    recent::RecentStore& store() { return *services.store; }
    // Inserts a capture that was copied but never saved, which is the state in which Save is
    // offered.
    std::uint32_t copied_screenshot() { return *store().insert_image(tiny_png(), screenshot()); }
    std::uint32_t image_with_project(const Path& project) {
        // Plain text is enough for a project here: the image editor and the loading of the picture
        // are doubles that never read the file.
        write_text(project, "project");
        auto id = copied_screenshot();
        EXPECT_TRUE(store().mark_image_project(id, project));
        return id;
    }
};

// perform looks up the capture, then checks that the action applies to it, and only then acts.
// Each refusal has its own error, and none of them may change the list or announce a change.
TEST(RecentActions, ActionsThatDoNotApplyOrUnknownCapturesAreRefusedAndNothingChanges) {
    Harness h;
    const auto project = h.folder.path() / "take.movo";
    storage_support::make_recording_document(project);
    const auto video = *h.store().insert_video(recording(project));
    // The same project is inserted twice and gives two entries, so both ids depend on one file on
    // disk.
    const auto moved = *h.store().insert_video(recording(project));
    const auto image = h.copied_screenshot();

    struct Case {
        std::uint32_t id;
        RecentAction action;
        Error expected;
    };
    // An image that was only copied has no file of the user's to reveal and no project to trash.
    // The two video rows do apply, which is why they fail with a different error.
    const Case cases[] = {
        {0, RecentAction::Remove, Error::invalid_request("unknown capture")},
        {99, RecentAction::Copy, Error::invalid_request("unknown capture")},
        {video, RecentAction::Save, Error::invalid_request("Save does not apply here")},
        {image, RecentAction::Trash, Error::invalid_request("Trash does not apply here")},
        {image, RecentAction::Reveal, Error::invalid_request("Reveal does not apply here")},
        // The video editor is not there yet: no silent success.
        {video, RecentAction::Edit, Error::not_supported()},
        {video, RecentAction::Open, Error::not_supported()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, action_name(c.action)));
        // The comparison includes the message, so being refused for the wrong reason also fails.
        EXPECT_EQ(perform(h.services, c.id, c.action), std::unexpected(c.expected));
    }
    // A recording whose project was moved offers only removal.
    fs::rename(project, h.folder.path() / "elsewhere.movo");
    // While the project was in place, Open on a recording got as far as the not-supported step.
    // Now it is refused earlier, so what applies is worked out from the disk at the time of the
    // call.
    EXPECT_EQ(perform(h.services, moved, RecentAction::Open),
              std::unexpected(Error::invalid_request("Open does not apply here")));
    // All three entries are still there, including the one whose project was moved.
    EXPECT_EQ(h.store().snapshot().size(), 3u);
    EXPECT_EQ(h.announced, 0);
}

// An image goes to the clipboard as PNG bytes, taken from the store's copy or else from its
// project. A recording goes there as a file reference.
TEST(RecentActions, CopyPutsTheRightThingOnTheClipboard) {
    Harness h;
    const auto image = h.copied_screenshot();
    ASSERT_TRUE(perform(h.services, image, RecentAction::Copy));
    EXPECT_EQ(h.clipboard->clipboard_png(), tiny_png());

    // The store's copy is gone but the project holds the picture.
    const auto edited = h.image_with_project(h.folder.path() / "edit.MOVO");
    fs::remove(h.store().png_path(edited));
    // The copy can now come only from the project. Its extension is in capitals, so this also
    // shows that the case of the extension does not matter.
    ASSERT_TRUE(perform(h.services, edited, RecentAction::Copy));
    EXPECT_EQ(h.clipboard->clipboard_png(), tiny_png(600, 300));

    const auto project = h.folder.path() / "take.movo";
    write_text(project, "recording");
    const auto video = *h.store().insert_video(recording(project));
    ASSERT_TRUE(perform(h.services, video, RecentAction::Copy));
    // The recording is plain text, which is enough because only its path is passed on.
    EXPECT_EQ(h.clipboard->clipboard_file(), project);
}

TEST(RecentActions, OpenAndRevealReachTheOpenerAndTheImageEditor) {
    Harness h;
    const auto image = h.copied_screenshot();
    const auto edited = h.image_with_project(h.folder.path() / "edit.movo");
    // Without a project the private PNG, named after the id, goes to the desktop's opener. With a
    // project, Open leads to the image editor just as Edit does.
    ASSERT_TRUE(perform(h.services, image, RecentAction::Open));
    ASSERT_TRUE(perform(h.services, edited, RecentAction::Open));
    ASSERT_TRUE(perform(h.services, edited, RecentAction::Reveal));
    ASSERT_TRUE(perform(h.services, edited, RecentAction::Edit));
    EXPECT_EQ(h.asked,
              (std::vector<std::string>{fmt::format("open {}.png", image), "image editor edit.movo",
                                        "reveal edit.movo", "image editor edit.movo"}));
    // Removed between the check and the action: the opener's failure, as a platform error.
    const auto gone = h.copied_screenshot();
    // Replacing the function takes effect at once, since perform uses whatever the services hold
    // when it is called. The file itself still exists: the failure comes from the opener.
    h.services.open_path = [](const Path&) -> std::expected<void, std::string> {
        return std::unexpected("no such file");
    };
    EXPECT_EQ(perform(h.services, gone, RecentAction::Open),
              std::unexpected(Error::platform("no such file")));
}

TEST(RecentActions, SaveWritesTheScreenshotOnceAndThenOffersReveal) {
    Harness h;
    const auto id = h.copied_screenshot();
    ASSERT_TRUE(perform(h.services, id, RecentAction::Save));
    const auto saved = h.folder.path() / "Images" / "Screenshot.png";
    EXPECT_EQ(read_text(saved), read_text(h.store().png_path(id)));
    // Builds the entry as the list would show it. The capture is fetched again because the saving
    // changed the stored record, not the one a caller may already hold.
    auto entry = item(h.store(), *h.store().get(id), core::time::local(kNow).civil());
    EXPECT_FALSE(entry.unsaved);
    // Save has left the list of actions and Reveal has joined it, now that there is a file to show
    // in its folder.
    EXPECT_EQ(entry.actions,
              (std::vector<RecentAction>{RecentAction::Copy, RecentAction::Edit, RecentAction::Open,
                                         RecentAction::Reveal, RecentAction::Remove}));
    EXPECT_EQ(h.announced, 1);
    // A second Save is refused because the action no longer applies, before the save step is
    // reached. Without this the user could end up with the same picture twice.
    EXPECT_EQ(perform(h.services, id, RecentAction::Save),
              std::unexpected(Error::invalid_request("Save does not apply here")));
    // Saved in an index that survives a restart.
    EXPECT_EQ(open_store(h.folder)->get(id)->media,
              (core::recent::RecentMedia{core::recent::Image{saved, std::nullopt}}));
}

// Removing takes away the list entry and the store's own PNG. A project belongs to the user, so
// its file must survive the removal of its capture.
TEST(RecentActions, RemoveDeletesThePrivateCopyButNeverAProject) {
    Harness h;
    const auto copied = h.copied_screenshot();
    const auto project = h.folder.path() / "edit.movo";
    const auto edited = h.image_with_project(project);
    ASSERT_TRUE(perform(h.services, copied, RecentAction::Remove));
    ASSERT_TRUE(perform(h.services, edited, RecentAction::Remove));
    EXPECT_FALSE(fs::exists(h.store().png_path(copied)));
    EXPECT_TRUE(fs::exists(project));
    EXPECT_TRUE(h.store().snapshot().empty());
    // One announcement for each removal, so open views get to hear of both.
    EXPECT_EQ(h.announced, 2);
}

// Uses the real trash step and looks for the file in the scratch Trash. The entry may go only once
// the file has really been moved.
TEST(RecentActions, TrashMovesARecordingToTheDesktopTrashAndDropsIt) {
    Harness h;
    const auto project = h.folder.path() / "trashed take.movo";
    storage_support::make_recording_document(project);
    const auto id = *h.store().insert_video(recording(project));
    // The native move refuses the main thread: actions run on the blocking pool.
    ASSERT_TRUE(off_main([&] { return perform(h.services, id, RecentAction::Trash); }));
    EXPECT_FALSE(fs::exists(project));
    // The file keeps its name in the Trash, space included, so the user can recognise it there.
    EXPECT_TRUE(fs::exists(TrashHome::trash_files() / "trashed take.movo"));
    EXPECT_FALSE(h.store().get(id));
    EXPECT_EQ(h.announced, 1);

    // An image project goes through the image editor's own step.
    const auto edited = h.image_with_project(h.folder.path() / "edit.movo");
    // An edited image does offer Trash, unlike one that was only copied, but its step has no
    // double here and fails.
    EXPECT_EQ(perform(h.services, edited, RecentAction::Trash),
              std::unexpected(Error::not_supported()));
    // A failed trash keeps the entry. Dropping it would hide a project that is still on disk.
    EXPECT_TRUE(h.store().get(edited));
}

// The thumbnail is written on the first request and then served from the store until the picture
// is newer than it. The counter tells a served thumbnail from one made again.
TEST(RecentActions, AStaleThumbnailIsMadeAgainOnceAndThenServed) {
    Harness h;
    const auto id = *h.store().insert_image(tiny_png(600, 300), screenshot());
    auto first = thumbnail_of(h.services, id);
    ASSERT_TRUE(first);
    std::string error;
    auto decoded = core::test_support::decode_png(*first, &error);
    ASSERT_TRUE(decoded) << error;
    // The longer side is brought down to 256 and the shape is kept: 600x300 becomes 256 wide and
    // 300 * 256 / 600 = 128 high.
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->height, 128u);
    EXPECT_EQ(thumbnail_of(h.services, id), first);
    EXPECT_EQ(h.thumbnails_made, 1);

    // The picture changed after its thumbnail was made.
    storage_support::set_modified(h.store().thumbnail_path(id), 1'000'000'000);
    // The thumbnail's time was set far back, so the picture now looks newer. This call writes a
    // fresh one and the next finds it up to date, hence two writes in all and not three.
    ASSERT_TRUE(thumbnail_of(h.services, id));
    ASSERT_TRUE(thumbnail_of(h.services, id));
    EXPECT_EQ(h.thumbnails_made, 2);

    EXPECT_EQ(thumbnail_of(h.services, 77), std::nullopt);
    // A picture that cannot be read as one gives no thumbnail, with a warning.
    const auto broken = h.copied_screenshot();
    // Overwrites the stored picture itself, so the real thumbnail writer has something it cannot
    // decode.
    write_text(h.store().png_path(broken), "not a picture");
    log::Capture logs;
    EXPECT_EQ(thumbnail_of(h.services, broken), std::nullopt);
    // Asserted before the first line is read below, since indexing an empty list would be
    // undefined.
    ASSERT_EQ(logs.messages("pimo_capture_lib::recent_list").size(), 1u);
    EXPECT_TRUE(logs.messages("pimo_capture_lib::recent_list")[0].starts_with(
        fmt::format("no preview of capture {}: ", broken)));
}

// recent_capture takes a finished file and, if known, the time its recording began. It reads
// length and size from the movie and then inserts and announces the entry.
TEST(RecentActions, AFinishedRecordingIsListedAsItsProjectHasIt) {
    Harness h;
    const auto project = h.folder.path() / "Pimo Capture 2026-03-01 at 14.05.09.movo";
    write_text(project, "recording");
    // A movie of 61.5 s, begun 75 s ago: the rest was spent paused.
    h.services.video_info = [](const Path&) -> core::Result<core::video_edit::VideoInfo> {
        // The length is in milliseconds: 61'500 is 61.5 s.
        return core::video_edit::VideoInfo{61'500, 1280, 720};
    };
    // This path is no .movo project, and nothing was written there. It must add no entry and
    // announce nothing, which is why the counts below are 1.
    recent_capture(h.services, h.folder.path() / "take.mp4", kNow - 75s);
    recent_capture(h.services, project, kNow - 75s);
    auto listed = h.store().snapshot();
    ASSERT_EQ(listed.size(), 1u);
    // The given start wins over the movie's length. Reckoning back from the length would give 61.5
    // s before now, which is wrong for a recording that was paused.
    EXPECT_EQ(listed[0].info.captured_at.instant, kNow - 75s);
    // The name shown is the project's file name without its extension.
    EXPECT_EQ(listed[0].info.app, "Pimo Capture 2026-03-01 at 14.05.09");
    EXPECT_EQ(listed[0].width, 1280u);
    EXPECT_EQ(listed[0].media, (core::recent::RecentMedia{core::recent::Video{project, 61'500}}));
    EXPECT_EQ(h.announced, 1);

    // Without its start, it is reckoned back from the movie's length; a start after now is now.
    const auto other = h.folder.path() / "Other.movo";
    write_text(other, "recording");
    // With no start given, the capture time is now less the length, so 61.5 s before kNow.
    recent_capture(h.services, other, std::nullopt);
    // A start one hour ahead is impossible for a finished recording, so it is brought back to now.
    // The project is listed once more, as a project already in the list is not merged.
    recent_capture(h.services, other, kNow + 1h);
    listed = h.store().snapshot();
    ASSERT_EQ(listed.size(), 3u);
    // The list runs from newest to oldest: the capture brought back to now is at 0, this one at 1,
    // and the first, begun 75 s ago, is at 2.
    EXPECT_EQ(listed[1].info.captured_at.instant, kNow - 61'500ms);
    EXPECT_EQ(listed[0].info.captured_at.instant, kNow);

    // From here on reading the movie fails, which must leave the list as it is and say why in the
    // log.
    h.services.video_info = [](const Path&) -> core::Result<core::video_edit::VideoInfo> {
        return std::unexpected(Error::platform("no video track"));
    };
    log::Capture logs;
    recent_capture(h.services, project, kNow);
    EXPECT_EQ(logs.messages("pimo_capture_lib::recent_list"),
              std::vector<std::string>{fmt::format(
                  "cannot read {}: platform error: no video track; not listed in recent",
                  project.native())});
    EXPECT_EQ(h.store().snapshot().size(), 3u);
}

// list_view drops expired captures before it builds its answer, so a page sees a correct list even
// if nothing has pruned the store for days.
TEST(RecentCommands, TheListExpiresFirstSoItNeverShowsACaptureOlderThanItsDays) {
    Harness h;
    // Two days old at the start, so still within the five-day limits set below, and not removed by
    // the change of limits.
    const auto older = *h.store().insert_image(tiny_png(), screenshot(2 * 24h));
    const auto fresh = h.copied_screenshot();
    // The function passed last receives the new limits and can refuse them by returning an error.
    // This one accepts them without keeping them anywhere.
    ASSERT_TRUE(h.store().change_limits(
        {5, 5}, true, [](core::recent::RecentLimits) { return core::Result<void>{}; }));
    // Four days on, the older one is past its five days.
    h.clock->advance(4 * 24h);
    // The captures are now six and four days old, on either side of the limit of five.
    const auto view = list_view(h.store(), h.clock->now());
    ASSERT_EQ(view.captures.size(), 1u);
    EXPECT_EQ(view.captures[0].id, fresh);
    EXPECT_EQ(view.limits, (core::recent::RecentLimits{5, 5}));
    // Expiry deletes the stored picture as well as the entry, so no files are left behind without
    // a capture.
    EXPECT_FALSE(fs::exists(h.store().png_path(older)));
    // An empty list still answers its limits.
    (void)h.store().remove(fresh);
    EXPECT_EQ(list_view(h.store(), h.clock->now()), (RecentListView{{}, {5, 5}}));
}

// act wraps perform: the caller gets the same error back, and the log line adds which action on
// which capture failed.
TEST(RecentCommands, AFailedActionIsLoggedWithItsActionAndId) {
    Harness h;
    log::Capture logs;
    EXPECT_EQ(act(h.services, 7, RecentAction::Remove),
              std::unexpected(Error::invalid_request("unknown capture")));
    EXPECT_EQ(
        logs.messages("pimo_capture_lib::recent_list"),
        std::vector<std::string>{"Recent Remove of 7 failed: invalid request: unknown capture"});
}

TEST(RecentCommands, TheThumbnailRouteAnswersAPngOrNotFound) {
    Harness h;
    const auto id = *h.store().insert_image(tiny_png(600, 300), screenshot());
    // The route passes the id as text, exactly as it stands in the path, so parsing it is part of
    // what is tested here.
    auto found = off_main([&] { return thumbnail_response(h.services, std::to_string(id)); });
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(*pimo_framework::scheme::find_header(found.headers, "content-type"), "image/png");
    // Nothing had made a thumbnail before the request. What the store holds now is the one written
    // for it, and the response must carry the same bytes.
    EXPECT_EQ(found.body, *h.store().read_thumbnail(id));
    // Bad numbers and unknown ids both end in 404. "1x" must not be read as 1, and 4294967296 is
    // one past the largest 32-bit value, so it must not wrap round to 0.
    for (std::string_view id_text : {"", "x", "99", "-1", "1x", "4294967296"}) {
        SCOPED_TRACE(id_text);
        EXPECT_EQ(off_main([&] { return thumbnail_response(h.services, id_text); }).status, 404);
    }
}

// The two commands as a page calls them: through the catalogue, on the task runtime, behind
// the quit gate.
TEST(RecentCommands, ThePagesCallsAnswerTheListAndTheActionsErrors) {
    Harness h;
    pimo_framework::application::Application app{
        {.id = "app.pimo.capture.test", .single_instance = false}};
    auto& states = shell::managed::of(app);
    // The harness owns the services, so the shared pointer gets a deleter that does nothing.
    // Deleting a member of a local object would be undefined.
    states.manage(std::shared_ptr<Services>(&h.services, [](Services*) {}));
    // The gate needs a shutdown state to ask. Its blocking step does nothing here, so requesting a
    // quit runs no cleanup in the test process.
    states.manage(std::make_shared<shell::shutdown::Shutdown>(
        shell::shutdown::Steps{.run_blocking = [](std::function<void()>) {}}));
    shell::tasks::TaskRuntime tasks;
    ipc::Catalogue catalogue;
    commands::declare_all(catalogue);
    // The commands are declared in the catalogue first, then serve attaches the handlers that
    // call() looks up.
    serve(catalogue);
    // Sends one command and waits for its answer. The work may finish on another thread, so each
    // call has its own responder and nothing is left over from the one before.
    auto call = [&](std::string_view command, std::string args) {
        testing::FakeResponder fake;
        auto handler = catalogue.handler(command, {.app = &app, .tasks = &tasks});
        EXPECT_TRUE(handler);
        (*handler)({std::string(command), "settings", std::move(args)},
                   fake.responder(std::string(command)));
        // If no answer comes, an empty one is returned and the caller's comparison fails, so there
        // is no missing value to read.
        return fake.wait().value_or(testing::Answer{});
    };

    const auto id = h.copied_screenshot();
    const auto listed = call("list_recent", "{}");
    EXPECT_TRUE(listed.resolved);
    // Only the start and the end of the JSON are compared, which leaves the capture's other fields
    // free to change. Doubled braces stand for single ones in the format string; the raw string
    // further down is not formatted and has single ones.
    EXPECT_TRUE(listed.json.starts_with(fmt::format(R"({{"captures":[{{"id":{},)", id)))
        << listed.json;
    EXPECT_TRUE(listed.json.ends_with(R"("limits":{"images":7,"videos":7}})")) << listed.json;

    log::Capture logs;
    // No capture has id 7 here. The page receives the error as JSON with its kind and message,
    // while the log gets the line that act writes.
    EXPECT_EQ(
        call("recent_action", R"({"id":7,"action":"remove"})"),
        testing::rejected(R"({"kind":"internal","message":"invalid request: unknown capture"})"));
    EXPECT_TRUE(logs.contains(log::Level::Error, "pimo_capture_lib::recent_list",
                              "Recent Remove of 7 failed: invalid request: unknown capture"));

    // Once quitting has begun, no action starts.
    shell::shutdown::gate(app).request_quit(shell::shutdown::QuitReason::Quit);
    // The id is valid and Remove applies to it, so only the quit gate can have stopped the action.
    // The two checks below confirm that the entry is still there and that no change was announced.
    EXPECT_EQ(call("recent_action", fmt::format(R"({{"id":{},"action":"remove"}})", id)),
              testing::rejected(R"({"kind":"internal","message":"cancelled"})"));
    EXPECT_TRUE(h.store().get(id));
    EXPECT_EQ(h.announced, 0);
    // The managed states are kept for the app, and one of them points into the harness. They are
    // dropped here while both still exist, so that no pointer outlives this test.
    shell::managed::forget(app);
}

}  // namespace
}  // namespace pimo_capture_lib::recent
