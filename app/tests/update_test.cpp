/*
 * Tests updating from the bottom up: the percentage arithmetic, the server that checks, downloads
 * and installs, the core's service on top of it, and the schedule that starts the checks. The
 * server tests use real archives, signatures and files, with a local release server and a scratch
 * folder. There a check must find a release before a download, and a download must come before an
 * install. The schedule tests swap in a fake server and replace the clock, the sleep and the
 * worker with hooks, so hours pass at once and on one thread.
 */
#include "app/src/update/update.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/src/update/server.hpp"
#include "core/tests/support/update_doubles.hpp"
#include "framework/src/update_install.hpp"
#include "framework/tests/support/update_fixture.hpp"

namespace pimo_capture_lib::update {
namespace {

namespace fs = std::filesystem;
namespace fixture = pimo_framework::updater::testing_support;
using core::update::UpdateSnapshot;
using core::update::phase::Ready;
using pimo_framework::updater::kReleaseList;
using namespace std::chrono_literals;

TEST(UpdatePercentTest, ChunksOfAKnownLengthCountWholePercents) {
    struct Case {
        std::uint64_t count, length;
        std::uint8_t percent;
    };
    // Percentages are rounded down and stop at 100: 1 of 3 is 33, and 1200 bytes of an announced
    // 1000 still give 100.
    const Case cases[] = {{300, 1000, 30},   {600, 1000, 60},   {900, 1000, 90},
                          {1000, 1000, 100}, {1200, 1000, 100}, {1, 3, 33}};
    for (const auto& c : cases)
        EXPECT_EQ(server::percent_of(c.count, c.length), c.percent) << c.count << "/" << c.length;
}

class PluginServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A proxy set in the environment could take the requests away from the local server, so
        // both spellings of each variable are cleared for the process.
        for (const char* name :
             {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "https_proxy", "http_proxy"})
            ::unsetenv(name);
    }
    // The installed folder, as a release left it: the program and the list of what it installed.
    void SetUp() override {
        fixture::write_file(folder() / "pimo-capture", "old program");
        fixture::write_file(folder() / kReleaseList, "pimo-capture\n");
    }

    std::shared_ptr<server::PluginServer> plugin(std::string manifest = {}) {
        // An empty argument means the fixture's own release server. The running version is 0.1.3,
        // so a release has to be newer than that to be found, and the server's certificate is
        // accepted through the authority passed here.
        auto updater = pimo_framework::updater::Updater::create(
            {.manifest_url = manifest.empty() ? release.manifest_url() : manifest,
             .public_key = key.public_key(),
             .current_version = "0.1.3",
             .download_folder = downloads(),
             .installed_folder = folder(),
             .program = "pimo-capture",
             .trusted_ca_pem = release.ca_pem()});
        EXPECT_TRUE(updater);
        return std::make_shared<server::PluginServer>(std::move(*updater));
    }
    void publish(const std::string& version, bool announce_length = true) {
        // The version is written into the program's contents, so a test can tell from the
        // installed file which release it came from.
        const std::string archive = fixture::make_archive(
            scratch.path(),
            {{"pimo-capture", "program " + version}, {kReleaseList, "pimo-capture\n"}});
        // Signing works on a file, so the archive is written out first. The signature is made with
        // the text "version:" and the version, the same version that is then offered.
        fixture::write_file(scratch.path() / "release", archive);
        release.set_release(archive, announce_length);
        release.offer(version, key.sign(scratch.path() / "release", "version:" + version));
    }
    fs::path downloads() const { return scratch.path() / "cache"; }
    fs::path folder() const { return scratch.path() / "app"; }

    // The order of these members matters: the key is made inside the scratch folder, so the folder
    // has to be constructed first and destroyed after it.
    fixture::ScratchFolder scratch;
    fixture::SigningKey key{scratch.path(), "release"};
    fixture::ReleaseServer release;
};

TEST_F(PluginServerTest, ADownloadReportsItsPercentagesOnlyWithALength) {
    // Nothing is installed in either round, so 0.1.4 is still newer than the running version in
    // the second one. Without an announced length there is no total to divide by, and the callback
    // must not be called at all.
    for (bool announced : {true, false}) {
        publish("0.1.4", announced);
        auto server = plugin();
        auto found = server->check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, "0.1.4");
        std::vector<int> percents;
        auto downloaded = server->download([&](std::uint8_t p) { percents.push_back(p); });
        ASSERT_TRUE(downloaded) << downloaded.error();
        if (!announced) {
            EXPECT_TRUE(percents.empty());
            continue;
        }
        ASSERT_FALSE(percents.empty());
        // Equal neighbours pass too: the percentages may repeat but not go back.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
}

TEST_F(PluginServerTest, ACheckDropsTheEarlierDownloadAndInstallNeedsBoth) {
    auto server = plugin();
    // A new server has neither a release nor a download, and the error names the release, the
    // first thing missing.
    EXPECT_EQ(server->install().error(), core::update::UpdateError::other("no release to install"));
    EXPECT_EQ(server->download({}).error(),
              core::update::UpdateError::other("no release to download"));

    publish("0.1.4");
    ASSERT_TRUE(server->check());
    EXPECT_EQ(server->install().error(), core::update::UpdateError::other("nothing downloaded"));
    ASSERT_TRUE(server->download({}));
    EXPECT_TRUE(fs::exists(downloads() / "update.archive"));

    // Offering the running version is no update. The check succeeds with an empty result, and it
    // deletes the archive downloaded for 0.1.4. Nothing gets downloaded for this offer, so its
    // signature is never needed.
    release.offer("0.1.3", "unused");
    auto found = server->check();
    ASSERT_TRUE(found) << found.error();
    // Two layers: `found` says the check itself worked, and the optional inside it says there is
    // no newer release.
    EXPECT_FALSE(*found);
    EXPECT_FALSE(fs::exists(downloads() / "update.archive"));
    // The check forgot the release along with its archive, so the error is the one from the start
    // and not "nothing downloaded".
    EXPECT_EQ(server->install().error(), core::update::UpdateError::other("no release to install"));
}

TEST_F(PluginServerTest, FailuresTranslateToTheirKinds) {
    // The temporary server lives only until the end of this statement. Its port was free to listen
    // on a moment ago and nobody listens there now, so the connection is refused.
    auto nowhere =
        plugin(fmt::format("https://127.0.0.1:{}/public/capture/latest.json",
                           pimo_capture_api_client::testing_support::TestServer().port()));
    auto refused = nowhere->check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::update::UpdateError::Kind::Unreachable);
    // Only the beginning is compared, because the rest is the reason given by the network layer.
    EXPECT_TRUE(refused.error().display().starts_with("the update server cannot be reached: "))
        << refused.error().display();

    using Kind = pimo_framework::updater::Error::Kind;
    EXPECT_EQ(server::plugin_error({Kind::NoValidRelease, "x"}),
              core::update::UpdateError::unreachable("x"));
    // The read-only kind drops the message, while the other two keep "x".
    EXPECT_EQ(server::plugin_error({Kind::ReadOnly, "x"}),
              core::update::UpdateError::read_only_volume());
    EXPECT_EQ(server::plugin_error({Kind::FileSystem, "x"}), core::update::UpdateError::other("x"));
}

// The core's service over the real server: checked, downloaded with progress, ready, installed.
TEST_F(PluginServerTest, TheServiceInstallsTheProvenRelease) {
    publish("0.1.4");
    // The listener may be called from another thread, so the list is guarded both there and where
    // it is read at the end.
    std::mutex mutex;
    std::vector<UpdateSnapshot> published;
    core::update::UpdateService service("0.1.3", plugin(),
                                        std::make_shared<core::test_support::FakeAppLocator>(),
                                        [&](const UpdateSnapshot& snapshot) {
                                            std::lock_guard lock(mutex);
                                            published.push_back(snapshot);
                                        });
    // One check goes all the way: it finds the release, downloads it, and comes back when it is
    // ready to install.
    EXPECT_EQ(service.check(std::chrono::system_clock::now()).phase,
              core::update::UpdatePhase(Ready{"0.1.4"}));
    auto installed = service.install();
    ASSERT_TRUE(std::holds_alternative<std::string>(installed));
    // Compares the whole folder, so besides the new program it proves that no temporary or backup
    // file is left in it.
    EXPECT_EQ(fixture::files_under(folder()),
              (std::map<std::string, std::string>{{kReleaseList, "pimo-capture\n"},
                                                  {"pimo-capture", "program 0.1.4"}}));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::ranges::any_of(published, [](const UpdateSnapshot& snapshot) {
        auto* downloading = std::get_if<core::update::phase::Downloading>(&snapshot.phase);
        return downloading && downloading->percent == 100;
    }));
}

// Global because record_sleep is passed as a plain function and has nowhere else to keep its
// record; cleared before each run.
std::vector<std::chrono::seconds> sleeps;

// Records each sleep and wakes at once; the fourth ends the schedule.
asio::awaitable<bool> record_sleep(std::chrono::seconds duration) {
    sleeps.push_back(duration);
    co_return sleeps.size() < 4;
}

// Builds an Updates whose surroundings belong to the test. The hooks read the fixture's fields at
// each call, so changing `now`, `enabled` or `accepts` also affects an Updates made earlier. Work
// runs inline instead of on a worker, so its effect can be checked as soon as the call returns.
class UpdatesTest : public ::testing::Test {
  protected:
    std::shared_ptr<Updates> make() {
        return std::make_shared<Updates>(
            "0.1.3", fake, std::make_shared<core::test_support::FakeAppLocator>(),
            core::update::UpdateService::Listener{},
            Hooks{.now = [this] { return now; },
                  .checks_enabled = [this] { return enabled; },
                  .accepts_work = [this] { return accepts; },
                  .run_blocking = [](std::function<void()> work) { work(); }});
    }

    std::shared_ptr<core::test_support::FakeUpdateServer> fake =
        std::make_shared<core::test_support::FakeUpdateServer>();
    core::time::SysTime now = std::chrono::system_clock::now();
    bool enabled = true;
    bool accepts = true;
};

TEST_F(UpdatesTest, CheckIfDueChecksOnlyWhenOnDueAndNotQuitting) {
    struct Case {
        const char* name;
        bool enabled, accepts;
        std::optional<std::chrono::hours> since_last;
        bool checks;
    };
    // An empty `since_last` means no check has been made yet, which counts as due. One hour after
    // a check is too early and six hours is enough; the setting or a quit prevents a check that
    // would be due.
    const Case cases[] = {
        {"first look", true, true, std::nullopt, true},
        {"setting off", false, true, std::nullopt, false},
        {"while quitting", true, false, std::nullopt, false},
        {"one hour after a check", true, true, 1h, false},
        {"six hours after a check", true, true, 6h, true},
    };
    for (const auto& c : cases) {
        fake->checks = 0;
        auto updates = make();
        if (c.since_last) {
            // Makes a real check to set the time of the last one, then moves the clock. The clock
            // isn't set back between cases, which does no harm: each case has a new Updates, so
            // only the time since its own check counts.
            updates->check_on_worker();
            now += *c.since_last;
        }
        enabled = c.enabled;
        accepts = c.accepts;
        // Is 1 where the case began with a check and 0 otherwise; the difference leaves only what
        // check_if_due did.
        const int before = fake->checks;
        updates->check_if_due();
        EXPECT_EQ(fake->checks - before, c.checks ? 1 : 0) << c.name;
        // Switched on again, so the next case's preparing check runs under normal conditions.
        enabled = accepts = true;
    }
}

TEST_F(UpdatesTest, CheckNowIgnoresTheSettingAndTheScheduleButNotAQuit) {
    auto updates = make();
    enabled = false;
    updates->check_now();
    // The clock hasn't moved since the first call, so a scheduled check would not be due; this one
    // runs all the same.
    updates->check_now();
    EXPECT_EQ(fake->checks, 2);
    accepts = false;
    updates->check_now();
    EXPECT_EQ(fake->checks, 2);
}

TEST_F(UpdatesTest, TheScheduleLooksAfterThirtySecondsThenEveryFifteenMinutes) {
    for (bool on : {true, false}) {
        enabled = on;
        fake->checks = 0;
        auto updates = make();
        sleeps.clear();
        asio::io_context context;
        asio::co_spawn(context, periodic_checks(updates, &record_sleep), asio::detached);
        // Returns once the coroutine has ended, which happens when the fourth sleep gives false; a
        // sleep that kept giving true would keep the loop running.
        context.run();
        // The same sleeps are expected with the setting off: the schedule keeps running and the
        // setting is looked at each time, so turning it on later needs no restart.
        EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{30s, 900s, 900s, 900s}));
        // The first look checks; the clock has not moved, so the later looks find none due.
        EXPECT_EQ(fake->checks, on ? 1 : 0);
    }
}

}  // namespace
}  // namespace pimo_capture_lib::update
