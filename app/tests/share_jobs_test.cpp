// Share jobs against a local HTTPS web service, in an application started on an X server of the
// test's own: what the Share window reads of a job, the upload's progress, the overlay's share and
// its retry from the Share window, the link an open capture holds, and a link made for a capture
// that closed meanwhile deleted again. The clipboard and the toasts are doubles of the platform's
// ports, the browser the account's. Captures are real sessions of the program's capture service
// over the X server, the Share window is the program's work window, a page hears the events, and
// a shared capture is kept in a real Recent list.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/share/share.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/tests/support/web_service_fixture.hpp"
#include "core/src/capture.hpp"
#include "core/src/json.hpp"
#include "core/tests/support/capture_platform.hpp"
#include "core/tests/support/desktop_ports.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::share {
namespace {

using namespace pimo_capture_api_client::testing_support;
using testing::rejected;
using testing::resolved;
namespace json = pimo_capture_core::json;
using Kind = ShareError::Kind;
using Json = nlohmann::json;
using pimo_framework::testing::run_script;
using pimo_framework::window::Window;

constexpr std::string_view kLink = "https://pimo.link/s1";
// Share ids are 22 characters.
constexpr std::string_view kLate = "late__________________";

constexpr std::string_view kPage = "<!doctype html><html><body>page</body></html>";

Png png_of(std::size_t size) {
    return std::make_shared<const std::vector<std::uint8_t>>(size, std::uint8_t{7});
}

std::string listed(std::string_view id) {
    return fmt::format(R"({{"id":"{}","url":"https://pimo.link/{}","imageUrl":"https://cdn/i.png",)"
                       R"("thumbnailUrl":"","size":2048,"width":2,"height":2,)"
                       R"("createdAt":"2026-03-01T13:05:09Z","expiresAt":null}})",
                       id, id);
}

TEST(ShareResultRecord, EachShareErrorShowsItsProblem) {
    struct Case {
        ShareError error;
        std::string_view phase;
    };
    const Case cases[] = {
        {Kind::NotSignedIn, R"({"kind":"failed","problem":"signedOut","retryAfterSecs":null})"},
        {Kind::Unreachable, R"({"kind":"failed","problem":"unreachable","retryAfterSecs":null})"},
        {Kind::TooLarge, R"({"kind":"failed","problem":"tooLarge","retryAfterSecs":null})"},
        {ShareError::too_many_uploads(5'000'000'000),
         R"({"kind":"failed","problem":"rateLimited","retryAfterSecs":4294967295})"},
        {ShareError::too_many_uploads(30),
         R"({"kind":"failed","problem":"rateLimited","retryAfterSecs":30})"},
        {ShareError::too_many_uploads(std::nullopt),
         R"({"kind":"failed","problem":"rateLimited","retryAfterSecs":null})"},
        {Kind::Cancelled, R"({"kind":"failed","problem":"failed","retryAfterSecs":null})"},
        {Kind::Failed, R"({"kind":"failed","problem":"failed","retryAfterSecs":null})"},
    };
    for (const auto& c : cases) {
        window::ShareResultPhase phase = window::failed_phase(c.error);
        EXPECT_EQ(*json::write(phase), c.phase) << c.error;
    }
    EXPECT_EQ(*json::write(LinkOutcome::Copy), R"("copy")");
    EXPECT_FALSE(json::read<LinkOutcome>(R"("Copy")"));
}

class ShareTest : public testing::WebServiceTest {
  protected:
    ShareTest()
        : WebServiceTest({.id = "app.pimo.share_test",
                          .page_scheme = "pimo-app",
                          .arguments = {"share_jobs_test"},
                          .single_instance = false,
                          .ephemeral_storage = true}) {
        share::serve(catalogue_);
        server.on([this](Exchange& x) {
            const std::string& target = x.request().target;
            if (target == "/auth/refresh")
                return x.respond_json(
                    200, R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600})");
            if (target == "/users/me")
                return x.respond_json(200, R"({"id":"u1","email":"a@example.com"})");
            if (target == "/shares" && x.request().method == "POST") {
                x.read_body();
                uploads_.fetch_add(1);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (hold_upload_.load() && std::chrono::steady_clock::now() < deadline)
                    x.wait(std::chrono::milliseconds(10));
                std::lock_guard lock(mutex_);
                return x.respond(status_, headers_, body_);
            }
            if (x.request().method == "DELETE") {
                std::lock_guard lock(mutex_);
                deleted_.push_back(target);
                return x.respond(204);
            }
            x.respond(404);
        });
    }
    ~ShareTest() override {
        hold_upload_ = false;
        if (uploader_.joinable())
            uploader_.join();
        // Steps the pool handed to the main thread, run before what they reach goes.
        pump();
    }

    // The share feature set up as set-up sets it up, in the started application, with the
    // onboarding window's page listening to the events a share tells the pages.
    void start_sharing(shell::shutdown::Steps quitting = {}) {
        auto& states = shell::managed::of(app_);
        states.manage(std::make_shared<shell::shutdown::Shutdown>(std::move(quitting)));
        // Shared captures are kept in the save folder and Recent of this test's own folders.
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        state_ = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(folder_ / "documents"));
        auto settings = settings::store::SettingsStore::load(folder_ / "config", nullptr);
        ASSERT_TRUE(settings->update(settings::store::SaveFolder{folder_ / "Pictures"}));
        state_->install_settings(settings);
        states.manage(state_);
        ipc::grant_capabilities(app_.capabilities());
        // The event list is the process's, mounted once.
        static const auto mounted = [] {
            ipc::EventList events;
            ipc::add_events(events);
            return ipc::event_registry().mount(events);
        }();
        ASSERT_TRUE(mounted) << mounted.error();
        app_.set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        auto started = app_.start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
        auto recent = recent::install(app_, {});
        ASSERT_TRUE(recent) << recent.error();
        recent_ = *recent;
        start(nullptr, pimo_capture_core::account::StoredAccount{
                           "r0", pimo_capture_core::test_support::test_profile()});
        install(app_,
                {.clipboard = clipboard_,
                 .toasts = toasts_,
                 .captures = state_->capture(),
                 .platform = state_->platform()},
                account_, recent_);
        auto listener = app_.create_window({.label = "onboarding", .url = "page.html"});
        ASSERT_TRUE(listener);
        listener_ = *listener;
        ASSERT_TRUE(pimo_framework::testing::wait_for_page(*listener_));
        for (std::string_view event :
             {"share-changed", "share-progress", "share-link-ready", "capture-ended"})
            run_script(*listener_,
                       fmt::format("window.heard = window.heard || [];"
                                   "await pimoFramework.invoke('plugin:event|listen', {{"
                                   "event: '{}', target: {{kind: 'Any'}}, handler: "
                                   "pimoFramework.registerCallback(m => heard.push(m))}});",
                                   event));
    }
    // The shared captures listed in Recent with their image project.
    std::size_t kept() const {
        return std::ranges::count_if(recent_->store->snapshot(), [](const auto& entry) {
            const auto* image = std::get_if<pimo_capture_core::recent::Image>(&entry.media);
            return image && image->project && std::filesystem::is_regular_file(*image->project);
        });
    }
    ShareJobs& jobs() { return shell::managed::of(app_).get<ShareJobs>(); }

    void answer(int status, std::string body, std::vector<ReceivedHeader> headers = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        headers_ = std::move(headers);
        if (status == 200)
            headers_.push_back({"Content-Type", "application/json"});
    }
    std::vector<std::string> deleted() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }

    // Runs what the pool handed to the main thread (this one) until `condition` holds.
    bool until(const std::function<bool()>& condition) {
        return testing::eventually([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        });
    }
    void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // What the listening page has heard so far, in order: one [event, payload] each.
    Json heard() {
        auto answer = run_script(*listener_,
                                 "return (window.heard || [])"
                                 ".map(m => [m.event, m.payload]);");
        return answer.value("ok", Json::array());
    }
    // The payloads of `event` heard so far.
    std::vector<Json> heard(std::string_view event) {
        std::vector<Json> payloads;
        for (const auto& each : heard())
            if (each[0] == event)
                payloads.push_back(each[1]);
        return payloads;
    }
    // The jobs `share-changed` told so far, as the window reads them.
    std::vector<Json> changes() {
        std::vector<Json> results;
        for (auto& payload : heard("share-changed"))
            results.push_back(std::move(payload["result"]));
        return results;
    }
    // Whether the page heard `event` with `payload`, waiting a while for it.
    bool hears(std::string_view event, const Json& payload) {
        return pimo_framework::testing::pump_until(
            [&] { return std::ranges::count(heard(event), payload) > 0; });
    }
    // Whether the page has heard `event` with `payload` by the time a marker sent after
    // everything before it arrives.
    bool has_heard(std::string_view event, const Json& payload) {
        settle();
        return std::ranges::count(heard(event), payload) > 0;
    }
    // Every event told before now has reached the page: one sent after them has.
    void settle() {
        pump();
        const Json marker = {{"session", ++markers_}};
        ASSERT_TRUE(ipc::emit(app_, ipc::CaptureEnded{SessionId{markers_}}));
        ASSERT_TRUE(hears("capture-ended", marker));
    }
    static Json ended(SessionId session) { return {{"session", session.value}}; }

    // The Share window, once it is there (shown in front or behind).
    bool share_window_shown() {
        return pimo_framework::testing::pump_until(
            [this] { return app_.window("share") != nullptr; });
    }
    // A foreground presentation closes the other work windows: the listening page's goes.
    bool listener_open() { return app_.window("onboarding") != nullptr; }

    // A capture session of the program's service over the X server and its reserved output.
    // The screen is read off the main thread, as the capture's start worker reads it.
    std::pair<SessionId, CaptureExportLease> open_capture() {
        auto begun = std::async(std::launch::async, [this] {
            return state_->capture().begin(
                pimo_capture_core::time::local(pimo_capture_core::time::SystemClock().now()),
                pimo_capture_core::capture::CaptureMode::Region, true);
        });
        EXPECT_TRUE(until(
            [&] { return begun.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        auto session = begun.get();
        EXPECT_TRUE(session) << (session ? "" : session.error().display());
        auto lease = state_->capture().reserve_export(session->id);
        EXPECT_TRUE(lease);
        return {session->id, std::move(*lease)};
    }
    void close_capture(SessionId session) {
        state_->capture().begin_close(session, pimo_capture_core::capture::CloseReason::Cancelled);
        state_->capture().finish_close(session);
    }
    // The overlay's share of a 2 × 2 image, as the share task runs it.
    void share(SessionId session, CaptureExportLease lease) {
        auto image =
            pimo_capture_core::image::RgbaImage::create(2, 2, std::vector<std::uint8_t>(16, 255));
        auto guard = shell::shutdown::begin_output(app_);
        ASSERT_TRUE(image && guard);
        CapturedSelection captured{
            {std::nullopt,
             pimo_capture_core::time::local(pimo_capture_core::time::SystemClock().now())},
            *image,
            {.source_area = {0, 0, 2, 2},
             .logical_width = 2,
             .logical_height = 2,
             .edit = {std::string(pimo_capture_core::image_edit::kEmptyEdit)}}};
        upload_capture(app_, session, std::move(lease), std::move(*guard), std::move(*image),
                       std::move(captured));
    }

    pimo_capture_project_storage::testing_support::TempDir folder_;
    std::shared_ptr<shell::AppState> state_;
    std::shared_ptr<recent::Services> recent_;
    std::shared_ptr<pimo_capture_core::test_support::FakeCapturePlatform> clipboard_ =
        std::make_shared<pimo_capture_core::test_support::FakeCapturePlatform>();
    std::shared_ptr<pimo_capture_core::test_support::FakeToasts> toasts_ =
        std::make_shared<pimo_capture_core::test_support::FakeToasts>();
    Window* listener_ = nullptr;
    std::atomic<int> uploads_{0};
    std::atomic<bool> hold_upload_{false};
    std::thread uploader_;

  private:
    mutable std::mutex mutex_;  // guards the answer and deleted_
    int status_ = 200;
    std::string body_;
    std::vector<ReceivedHeader> headers_;
    std::vector<std::string> deleted_;
    // Sessions no capture has: the markers `settle` sends.
    std::uint32_t markers_ = 1'000'000;
};

TEST_F(ShareTest, RevisionsProgressAndTheJobIdGuard) {
    start_sharing();
    auto [session, lease] = open_capture();
    EXPECT_EQ(jobs().result(), std::nullopt);

    const auto job = jobs().begin(png_of(5), 3, 2);
    EXPECT_EQ(job, 1u);
    settle();
    auto results = changes();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], Json::parse(R"({"job":1,"revision":1,"width":3,"height":2,"size":5,)"
                                      R"("phase":{"kind":"uploading","progress":0.0}})"));

    // The job hears of 0.03 and 1 only; the overlay of every fraction.
    auto report = progress_of(jobs(), job, session);
    for (float fraction : {0.01f, 0.015f, 0.03f, 1.0f})
        EXPECT_TRUE(report(fraction)) << fraction;
    settle();
    results = changes();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1]["revision"], 2);
    EXPECT_EQ(results[1]["phase"]["kind"], "uploading");
    EXPECT_EQ(results[1]["phase"]["progress"].get<float>(), 0.03f);
    EXPECT_EQ(results[2]["phase"]["progress"].get<float>(), 1.0f);
    const auto fractions = [&] {
        std::vector<float> told;
        for (const auto& payload : heard("share-progress")) {
            EXPECT_EQ(payload["session"], session.value);
            told.push_back(payload["progress"].get<float>());
        }
        return told;
    };
    EXPECT_EQ(fractions(), (std::vector<float>{0.01f, 0.015f, 0.03f, 1.0f}));
    // The capture closed: the upload stops, nothing more reaches the overlay.
    close_capture(session);
    EXPECT_FALSE(report(1.0f));
    settle();
    EXPECT_EQ(fractions().size(), 4u);

    // Only a failed current job is retried.
    EXPECT_EQ(jobs().retry(job), std::nullopt);
    jobs().finish(job, ShareError::Kind::NotSignedIn);
    EXPECT_EQ(jobs().waiting_for_sign_in(), job);
    EXPECT_EQ(jobs().retry(job + 1), std::nullopt);
    auto png = jobs().retry(job);
    ASSERT_TRUE(png);
    EXPECT_EQ((*png)->size(), 5u);
    EXPECT_EQ(jobs().result()->phase, window::ShareResultPhase(window::phase::Uploading{0}));

    // A newer share replaces the retried job: the retry stops at its next report and its
    // failure records nothing.
    auto retry_report = progress_of(jobs(), job, std::nullopt);
    const auto newer = jobs().begin(png_of(9), 1, 1);
    settle();
    const auto revisions = changes().size();
    EXPECT_FALSE(retry_report(0.5f));
    jobs().finish(job, ShareError::Kind::Cancelled);
    settle();
    EXPECT_EQ(changes().size(), revisions);
    EXPECT_EQ(jobs().result()->job, newer);
    EXPECT_EQ(jobs().image(job), std::nullopt);
    EXPECT_EQ(jobs().image(newer)->size(), 9u);
}

TEST_F(ShareTest, ALinkIsHeldUntilFinishShareCopiesIt) {
    start_sharing();
    answer(200, listed("s1"));
    auto [session, lease] = open_capture();
    share(session, std::move(lease));
    ASSERT_TRUE(until([this] { return kept() == 1; }));
    EXPECT_TRUE(hears("share-link-ready", {{"session", session.value}, {"url", kLink}}));
    EXPECT_EQ(call("share_result"), resolved("null"));

    // Another session holds no link: nothing closes. "Copy" is not an outcome.
    EXPECT_EQ(call("finish_share", R"({"session":77,"outcome":"copy"})"), resolved("null"));
    EXPECT_FALSE(
        call("finish_share", fmt::format(R"({{"session":{},"outcome":"Copy"}})", session.value))
            .resolved);
    EXPECT_FALSE(has_heard("capture-ended", ended(session)));
    EXPECT_TRUE(state_->capture().is_active(session));

    EXPECT_EQ(
        call("finish_share", fmt::format(R"({{"session":{},"outcome":"copy"}})", session.value)),
        resolved("null"));
    EXPECT_TRUE(hears("capture-ended", ended(session)));
    EXPECT_EQ(clipboard_->clipboard_text(), kLink);
    // Taken once: a second finish does nothing.
    const auto before = heard().size();
    const auto copies = clipboard_->calls().size();
    EXPECT_EQ(
        call("finish_share", fmt::format(R"({{"session":{},"outcome":"open"}})", session.value)),
        resolved("null"));
    settle();
    EXPECT_EQ(heard().size(), before + 1);  // the marker only
    EXPECT_EQ(clipboard_->calls().size(), copies);
    EXPECT_TRUE(opened().empty());
}

// Each outcome closes the capture; Keep neither copies nor opens the link.
TEST_F(ShareTest, EachOutcomeClosesTheCaptureThenKeepsCopiesOrOpensTheLink) {
    start_sharing();
    const auto copies = [this] { return std::ranges::count(clipboard_->calls(), "copy_text"); };
    for (auto outcome : {LinkOutcome::Keep, LinkOutcome::Copy, LinkOutcome::Open}) {
        auto [session, lease] = open_capture();
        jobs().hold(session, std::string(kLink), std::move(lease));
        const auto copies_before = copies();
        const auto opens_before = opened().size();
        finish_link(app_, session, outcome);
        EXPECT_FALSE(state_->capture().is_active(session)) << int(outcome);
        EXPECT_TRUE(hears("capture-ended", ended(session))) << int(outcome);
        EXPECT_EQ(copies() - copies_before, outcome == LinkOutcome::Copy ? 1 : 0) << int(outcome);
        EXPECT_EQ(clipboard_->clipboard_text(),
                  outcome == LinkOutcome::Keep ? std::nullopt : std::optional<std::string>(kLink))
            << int(outcome);
        const auto opens = opened();
        EXPECT_EQ(opens.size() - opens_before, outcome == LinkOutcome::Open ? 1u : 0u)
            << int(outcome);
        if (outcome == LinkOutcome::Open) {
            EXPECT_EQ(opens.back(), kLink);
        }
    }
}

TEST_F(ShareTest, OpenRefusesALinkThatIsNotAWebLink) {
    start_sharing();
    auto [session, lease] = open_capture();
    jobs().hold(session, "file:///etc/passwd", std::move(lease));
    finish_link(app_, session, LinkOutcome::Open);
    EXPECT_TRUE(hears("capture-ended", ended(session)));
    EXPECT_TRUE(toasts_->has("warning Couldn't open the link | file:///etc/passwd"));
    EXPECT_TRUE(opened().empty());
}

TEST_F(ShareTest, AFailedShareOpensTheWindowAndARetryDeliversTheLink) {
    start_sharing();
    answer(429, "{}", {{"Retry-After", "5000000000"}});
    auto [session, lease] = open_capture();
    share(session, std::move(lease));
    ASSERT_TRUE(until([this] { return kept() == 1; }));
    // Closed, then the failure told and the window shown; behind, as no overlay held the
    // keyboard (the whole-program test shows it in front when one did).
    ASSERT_TRUE(share_window_shown());
    ASSERT_TRUE(listener_open()) << "shown in front";
    settle();
    const auto all = heard();
    const auto close_at = std::ranges::find(all, Json::array({"capture-ended", ended(session)}));
    const auto failed_at = std::ranges::find_if(all, [](const Json& each) {
        return each[0] == "share-changed" && each[1]["result"]["phase"]["kind"] == "failed";
    });
    ASSERT_NE(failed_at, all.end());
    EXPECT_LT(close_at, failed_at);
    const auto failed = call("share_result");
    ASSERT_TRUE(failed.resolved);
    EXPECT_TRUE(failed.json.ends_with(
        R"("phase":{"kind":"failed","problem":"rateLimited","retryAfterSecs":4294967295}})"))
        << failed.json;
    const auto job = jobs().result()->job;

    // The image stays to copy; another job's does not.
    EXPECT_EQ(call("copy_share_result_image", fmt::format(R"({{"job":{}}})", job + 1)),
              rejected(R"({"kind":"sessionEnded"})"));
    EXPECT_EQ(call("copy_share_result_image", fmt::format(R"({{"job":{}}})", job)),
              resolved("null"));
    EXPECT_EQ(clipboard_->clipboard_png(), jobs().image(job));
    EXPECT_EQ(shell::protocol::registry(app_).get().share_result(job + 1).has_value(), false);
    EXPECT_EQ(shell::protocol::registry(app_).get().share_result(job)->size(),
              jobs().result()->size);

    // The wait is the page's to honour: the retry starts at once.
    answer(200, listed("s1"));
    hold_upload_ = true;
    EXPECT_EQ(call("retry_share", fmt::format(R"({{"job":{}}})", job)), resolved("null"));
    EXPECT_EQ(call("retry_share", fmt::format(R"({{"job":{}}})", job)),
              rejected(R"({"kind":"sessionEnded"})"));
    hold_upload_ = false;
    ASSERT_TRUE(
        until([this] { return toasts_->has(fmt::format("link Link copied | {}", kLink)); }));
    // The link closes the Share window.
    EXPECT_TRUE(pimo_framework::testing::pump_until([this] { return !app_.window("share"); }));
    EXPECT_EQ(clipboard_->clipboard_text(), kLink);
    EXPECT_EQ(call("share_result"), resolved("null"));
    EXPECT_TRUE(deleted().empty());
}
TEST_F(ShareTest, OnceQuittingIsFinalARetryIsCancelledAndUploadsNothing) {
    // The final wait is never run: quitting stays final.
    start_sharing({.run_blocking = [](std::function<void()>) {}});
    answer(200, listed("s1"));
    const auto job = jobs().begin(png_of(4), 2, 2);
    jobs().finish(job, Kind::NotSignedIn);
    shell::shutdown::request_quit(app_, shell::shutdown::QuitReason::Quit);
    ASSERT_EQ(shell::shutdown::gate(app_).stage(), shell::shutdown::Stage::Finalizing);

    EXPECT_EQ(call("retry_share", fmt::format(R"({{"job":{}}})", job)),
              rejected(R"({"kind":"internal","message":"cancelled"})"));
    // Nor does a sign-in finished meanwhile continue the share.
    window::continue_after_sign_in(app_);
    pump();
    EXPECT_EQ(uploads_.load(), 0);
    // The job stays failed, its image there to copy.
    const auto kept = call("share_result");
    EXPECT_TRUE(kept.json.ends_with(
        R"("phase":{"kind":"failed","problem":"signedOut","retryAfterSecs":null}})"))
        << kept.json;
    EXPECT_EQ(call("copy_share_result_image", fmt::format(R"({{"job":{}}})", job)),
              resolved("null"));
}

TEST_F(ShareTest, ALinkMadeAfterItsCaptureClosedIsDeletedAgain) {
    start_sharing();
    answer(200, listed(kLate));
    hold_upload_ = true;
    auto [session, lease] = open_capture();
    uploader_ = std::thread(
        [this, session, lease = std::move(lease)]() mutable { share(session, std::move(lease)); });
    ASSERT_TRUE(until([this] { return uploads_.load() == 1; }));
    close_capture(session);
    hold_upload_ = false;
    ASSERT_TRUE(until([this] {
        return deleted() == std::vector<std::string>{fmt::format("/shares/{}", kLate)};
    }));
    uploader_.join();
    EXPECT_FALSE(has_heard(
        "share-link-ready",
        {{"session", session.value}, {"url", fmt::format("https://pimo.link/{}", kLate)}}));
    EXPECT_EQ(app_.window("share"), nullptr);
    EXPECT_EQ(call("share_result"), resolved("null"));
}

TEST_F(ShareTest, ASignInFromTheShareWindowReopensAndContinuesTheShare) {
    start_sharing();
    const auto job = jobs().begin(png_of(4), 2, 2);
    EXPECT_FALSE(window::reopen(app_, job));  // uploading: it waits for nothing
    jobs().finish(job, Kind::NotSignedIn);
    EXPECT_FALSE(window::reopen(app_, job + 1));
    pump();
    EXPECT_EQ(app_.window("share"), nullptr);
    // In front: the other work windows close, the listening page's with them.
    EXPECT_TRUE(window::reopen(app_, job));
    EXPECT_TRUE(share_window_shown());
    EXPECT_TRUE(pimo_framework::testing::pump_until([this] { return !listener_open(); }));

    answer(200, listed("s1"));
    window::continue_after_sign_in(app_);
    ASSERT_TRUE(
        until([this] { return toasts_->has(fmt::format("link Link copied | {}", kLink)); }));
    EXPECT_EQ(uploads_.load(), 1);

    // The window destroyed drops its job.
    jobs().begin(png_of(4), 2, 2);
    window::on_destroyed(app_);
    EXPECT_EQ(call("share_result"), resolved("null"));
}

}  // namespace
}  // namespace pimo_capture_lib::share
