// The update service over doubles of the update server and the application locator: when checks
// are due, the check, download and install states, what is published and logged, and the JSON
// forms of its snapshot.
#include "core/src/update.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/update_doubles.hpp"

namespace pimo_capture_core::update {
namespace {

using namespace std::chrono_literals;
using ports::AppLocation;
using test_support::FakeAppLocator;
using test_support::FakeUpdateServer;

// Log target under which the tests look for the service's messages. The records compared whole
// must carry it too.
constexpr std::string_view kTarget = "pimo_capture_core::update";
// Checks take the time as an argument, so the tests move around this fixed point and never wait
// for a real clock.
const SysTime kNow = SysTime(1'800'000'000s);

class UpdateTest : public ::testing::Test {
  protected:
    // The doubles are shared with the service, so a test can swap a handler or read a counter
    // after the service has been built. Both are declared before `service` because members are
    // initialised in declaration order and its constructor takes them.
    std::shared_ptr<FakeUpdateServer> server = std::make_shared<FakeUpdateServer>();
    std::shared_ptr<FakeAppLocator> locator = std::make_shared<FakeAppLocator>();
    log::Capture log;
    // Called on every publish, after the snapshot is recorded.
    std::function<void()> on_publish;
    // The listener may run on a thread other than the test's own, as in the test with a running
    // check, which is why the record is kept under a mutex.
    UpdateService service{"1.0.0", server, locator, [this](const UpdateSnapshot& snapshot) {
                              {
                                  // The inner scope releases the mutex before `on_publish` runs.
                                  // The mutex is not recursive, so a listener that led to another
                                  // publish or called `publishes()` with it held would deadlock.
                                  std::lock_guard lock(mutex_);
                                  published_.push_back(snapshot);
                              }
                              if (on_publish)
                                  on_publish();
                          }};

    // Copies the phases under the lock, in the order they were published.
    std::vector<UpdatePhase> published_phases() const {
        std::lock_guard lock(mutex_);
        std::vector<UpdatePhase> phases;
        for (const auto& snapshot : published_)
            phases.push_back(snapshot.phase);
        return phases;
    }
    std::size_t publishes() const {
        std::lock_guard lock(mutex_);
        return published_.size();
    }

    // Makes the server offer version 2.0.0.
    void offer() {
        server->on_check = []() -> std::expected<std::optional<std::string>, UpdateError> {
            return "2.0.0";
        };
    }

  private:
    // Mutable so that the const helpers above can lock it.
    mutable std::mutex mutex_;
    std::vector<UpdateSnapshot> published_;
};

TEST_F(UpdateTest, WithoutAServerNothingEverHappens) {
    // The listener fails the test if it is called, so a service without a server must not publish
    // at all.
    UpdateService unavailable("1.0.0", nullptr, locator, [](const UpdateSnapshot&) { FAIL(); });
    // Revision 0 is the count before the first change, and neither the check nor the install below
    // may move it.
    const UpdateSnapshot first{"1.0.0", phase::Unavailable{}, std::nullopt, 0};
    EXPECT_EQ(unavailable.snapshot(), first);
    EXPECT_EQ(unavailable.check(kNow), first);
    EXPECT_FALSE(unavailable.check_due(kNow));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(unavailable.install()));
    // The missing server ends the check before the locator is asked where the app runs.
    EXPECT_EQ(locator->asked, 0);
}

TEST_F(UpdateTest, ACheckIsDueSixHoursAfterTheLastOne) {
    // No check has run yet, so one is due at any time.
    EXPECT_TRUE(service.check_due(kNow));
    // With no `on_check` handler set, the fake server has nothing newer to offer and the check
    // ends as up to date.
    EXPECT_EQ(service.check(kNow).phase, UpdatePhase(phase::UpToDate{}));
    // Six hours are 21,600 s, so one second less is too early and the exact value is already due.
    EXPECT_FALSE(service.check_due(kNow + 21'599s));
    EXPECT_TRUE(service.check_due(kNow + 21'600s));
    // A clock that was set back does not make a check due, not even by 30,000 s, which is more
    // than the interval. The distance from the last check therefore must not be taken without its
    // sign.
    EXPECT_FALSE(service.check_due(kNow - 1s));
    EXPECT_FALSE(service.check_due(kNow - 30'000s));
}

TEST_F(UpdateTest, ABundleThatCannotBeReplacedStopsTheCheckOnceSilently) {
    struct Case {
        AppLocation location;
        UpdateProblem problem;
        const char* line;
    };
    const Case cases[] = {
        {AppLocation::ReadOnlyVolume, UpdateProblem::ReadOnlyVolume,
         "not checking for updates: the app runs from ReadOnlyVolume"},
        {AppLocation::Translocated, UpdateProblem::Translocated,
         "not checking for updates: the app runs from Translocated"},
    };
    for (const auto& c : cases) {
        locator->location = c.location;
        // A new service per case starts without the problem of the case before. It has no
        // listener, and its revision still counts up.
        UpdateService fresh("1.0.0", server, locator, nullptr);
        log.clear();
        // Revision 1 means a single change: the problem is set while the phase goes straight to
        // idle, with no step through checking.
        const UpdateSnapshot stopped{"1.0.0", phase::Idle{}, c.problem, 1};
        EXPECT_EQ(fresh.check(kNow), stopped);
        // The second check finds the same problem, so it adds neither a revision nor a log line.
        // The single message expected below covers both calls.
        EXPECT_EQ(fresh.check(kNow + 1s), stopped);
        EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{c.line});
        // A stopped check counts for the interval as well. The last one ran at 1 s, so 21,599 s is
        // still too early and 21,601 s is exactly six hours after it.
        EXPECT_FALSE(fresh.check_due(kNow + 21'599s));
        EXPECT_TRUE(fresh.check_due(kNow + 21'601s));
    }
    EXPECT_EQ(server->checks, 0);
}

TEST_F(UpdateTest, DownloadProgressIsPublishedOncePerNewCappedPercent) {
    offer();
    server->on_download = [](const ports::DownloadProgress& progress) {
        // The first 0 is new and is published, the second 0 is a repeat. 150 is capped to 100 and
        // published, and 101 is capped to the same 100 and dropped, so four calls give two
        // publishes.
        for (std::uint8_t percent : {0, 0, 150, 101})
            progress(percent);
        return std::expected<void, UpdateError>{};
    };
    const UpdateSnapshot ready = service.check(kNow);
    // Revision 5 matches the five publishes listed below, one step for each.
    EXPECT_EQ(ready, (UpdateSnapshot{"1.0.0", phase::Ready{"2.0.0"}, std::nullopt, 5}));
    // The download starts with no percent, which is a state of its own and differs from 0: the
    // later report of 0 is published as a change.
    EXPECT_EQ(published_phases(), (std::vector<UpdatePhase>{
                                      phase::Checking{},
                                      phase::Downloading{"2.0.0", std::nullopt},
                                      phase::Downloading{"2.0.0", 0},
                                      phase::Downloading{"2.0.0", 100},
                                      phase::Ready{"2.0.0"},
                                  }));
    EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{"update 2.0.0 downloaded"});
    // Ready is final: no further check runs.
    EXPECT_FALSE(service.check_due(kNow + 100'000s));
    // The whole snapshot is compared, revision included, so the repeated call must change nothing.
    EXPECT_EQ(service.check(kNow + 100'000s), ready);
    EXPECT_EQ(server->checks, 1);
}

TEST_F(UpdateTest, FailedChecksAndDownloadsGoBackToIdleWithTheirProblem) {
    struct Case {
        bool offered;
        UpdateError error;
        UpdateProblem problem;
        std::string line;
    };
    // The same error can map to different problems by step. A read-only volume met while
    // downloading is reported as a plain failure, whereas the install test below expects it under
    // its own name.
    const Case cases[] = {
        {false, UpdateError::unreachable("dns"), UpdateProblem::Unreachable,
         "update check failed: the update server cannot be reached: dns"},
        {false, UpdateError::other("bad manifest"), UpdateProblem::Failed,
         "update check failed: bad manifest"},
        {true, UpdateError::unreachable("reset"), UpdateProblem::Unreachable,
         "update 2.0.0 download failed: the update server cannot be reached: reset"},
        {true, UpdateError::read_only_volume(), UpdateProblem::Failed,
         "update 2.0.0 download failed: the app is on a read-only volume"},
    };
    // One service runs through the cases, with the same time for each check. `check()` does not
    // apply the six-hour interval itself; a caller asks `check_due()` for that.
    for (const auto& c : cases) {
        log.clear();
        // The return type is spelled out because the two returns have different types, which a
        // lambda cannot deduce.
        server->on_check = [&]() -> std::expected<std::optional<std::string>, UpdateError> {
            if (!c.offered)
                return std::unexpected(c.error);
            return "2.0.0";
        };
        server->on_download = [&](const ports::DownloadProgress&) {
            return std::expected<void, UpdateError>(std::unexpected(c.error));
        };
        const UpdateSnapshot after = service.check(kNow);
        EXPECT_EQ(after.phase, UpdatePhase(phase::Idle{}));
        EXPECT_EQ(after.problem, c.problem);
        // Compares the complete log, so a failure must leave exactly one warning and nothing else.
        EXPECT_EQ(log.records(),
                  (std::vector<log::Record>{{log::Level::Warn, std::string(kTarget), c.line}}));
    }
    // The next check starts again and clears the problem.
    server->on_check = nullptr;
    // The service still holds the problem of the last case here. Without a handler the server
    // offers nothing, so the failing download handler is not reached.
    EXPECT_EQ(service.check(kNow).problem, std::nullopt);
}

TEST_F(UpdateTest, ACheckMeetingARunningOneReturnsAtOnceWithoutAPortCall) {
    offer();
    // `entered` tells the test that the download has begun, and `release` holds it open. The
    // assertions between them run while the first check is certainly unfinished.
    std::promise<void> entered;
    std::promise<void> release;
    server->on_download = [&](const ports::DownloadProgress& progress) {
        // Progress is reported before `entered` is set, so the snapshot already shows 42 when the
        // test thread goes on. In the other order it could still lack a percent.
        progress(42);
        entered.set_value();
        release.get_future().wait();
        return std::expected<void, UpdateError>{};
    };
    // The async policy is needed: a deferred task would not start before `get()`, and the wait on
    // the next line would never end.
    auto running = std::async(std::launch::async, [&] { return service.check(kNow); });
    entered.get_future().wait();

    // Taken after the first check has passed the locator, so any increase would come from the
    // second check.
    const int asked = locator->asked;
    // The assertions up to the release must not return early. The future's destructor waits for
    // its task, which would stay blocked in the download.
    const UpdateSnapshot meanwhile = service.check(kNow);
    EXPECT_EQ(meanwhile.phase, UpdatePhase(phase::Downloading{"2.0.0", 42}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(service.install()));
    EXPECT_EQ(locator->asked, asked);
    EXPECT_EQ(server->checks, 1);
    EXPECT_EQ(server->installs, 0);
    // While a check runs none is due, however much time has passed.
    EXPECT_FALSE(service.check_due(kNow + 100'000s));

    release.set_value();
    EXPECT_EQ(running.get().phase, UpdatePhase(phase::Ready{"2.0.0"}));
}

TEST_F(UpdateTest, AListenerMayCheckAndReadWithoutDeadlock) {
    offer();
    int nested = 0;
    on_publish = [&] {
        ++nested;
        // Runs inside a publish of the outer check, which still counts as running, so the nested
        // call returns the current snapshot. If it published anything, the listener would call
        // itself again.
        EXPECT_EQ(service.check(kNow).revision, service.snapshot().revision);
        // This also holds in the publish of the ready phase: the outer check has not finished yet,
        // so an install from the listener does nothing.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(service.install()));
    };
    EXPECT_EQ(service.check(kNow).phase, UpdatePhase(phase::Ready{"2.0.0"}));
    // Three publishes: checking, downloading without a percent, and ready. No progress is reported
    // here.
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(server->checks, 1);
}

TEST_F(UpdateTest, InstallIsRepeatedAfterAFailureAndKeepsItsProblem) {
    // Nothing has been downloaded, so there is nothing to install and the result is empty.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(service.install()));
    offer();
    service.check(kNow);
    // Drops the line about the finished download, so the first record below is the first failed
    // install.
    log.clear();

    server->on_install = [] {
        return std::expected<void, UpdateError>(std::unexpected(UpdateError::read_only_volume()));
    };
    // The phase stays ready after a failure, which is what allows the second attempt without a new
    // check or download.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const InstallResult failed = service.install();
        EXPECT_EQ(std::get<UpdateProblem>(failed), UpdateProblem::ReadOnlyVolume);
        EXPECT_EQ(service.snapshot().phase, UpdatePhase(phase::Ready{"2.0.0"}));
        EXPECT_EQ(service.snapshot().problem, UpdateProblem::ReadOnlyVolume);
    }
    EXPECT_EQ(log.records()[0], (log::Record{log::Level::Error, std::string(kTarget),
                                             "update 2.0.0 install failed: the app is on a "
                                             "read-only volume"}));

    server->on_install = [] {
        return std::expected<void, UpdateError>(std::unexpected(UpdateError::other("disk full")));
    };
    // An error without a kind of its own becomes `InstallFailed` here, where a check or download
    // reports `Failed`.
    EXPECT_EQ(std::get<UpdateProblem>(service.install()), UpdateProblem::InstallFailed);

    server->on_install = nullptr;
    EXPECT_EQ(std::get<std::string>(service.install()), "2.0.0");
    EXPECT_EQ(service.snapshot().phase, UpdatePhase(phase::Installed{"2.0.0"}));
    // A successful install does not clear the problem of the attempt before it; the snapshot keeps
    // both.
    EXPECT_EQ(service.snapshot().problem, UpdateProblem::InstallFailed);
    EXPECT_EQ(log.messages(kTarget).back(), "update 2.0.0 installed");

    const int installs = server->installs;
    const std::size_t count = publishes();
    // Once installed, a further call answers with the version from the stored state, without
    // asking the server or publishing.
    EXPECT_EQ(std::get<std::string>(service.install()), "2.0.0");
    EXPECT_EQ(server->installs, installs);
    EXPECT_EQ(publishes(), count);
}

TEST(UpdateJson, SnapshotsAreWrittenInTheirForms) {
    struct Case {
        UpdateSnapshot snapshot;
        std::string json;
    };
    // Phases with a version carry it next to `kind`, and a missing percent or problem is written
    // as null instead of being left out.
    const Case cases[] = {
        {{"1.0.0", phase::Unavailable{}, std::nullopt, 0},
         R"({"currentVersion":"1.0.0","phase":{"kind":"unavailable"},"problem":null,)"
         R"("revision":0})"},
        {{"1.0.0", phase::Idle{}, UpdateProblem::ReadOnlyVolume, 1},
         R"({"currentVersion":"1.0.0","phase":{"kind":"idle"},"problem":"readOnlyVolume",)"
         R"("revision":1})"},
        {{"1.0.0", phase::Downloading{"2.0.0", std::nullopt}, std::nullopt, 3},
         R"({"currentVersion":"1.0.0","phase":{"kind":"downloading","version":"2.0.0",)"
         R"("percent":null},"problem":null,"revision":3})"},
        {{"1.0.0", phase::Downloading{"2.0.0", 42}, UpdateProblem::InstallFailed, 4},
         R"({"currentVersion":"1.0.0","phase":{"kind":"downloading","version":"2.0.0",)"
         R"("percent":42},"problem":"installFailed","revision":4})"},
        {{"1.0.0", phase::Ready{"2.0.0"}, UpdateProblem::Translocated, 5},
         R"({"currentVersion":"1.0.0","phase":{"kind":"ready","version":"2.0.0"},)"
         R"("problem":"translocated","revision":5})"},
        {{"1.0.0", phase::Installed{"2.0.0"}, UpdateProblem::Unreachable, 6},
         R"({"currentVersion":"1.0.0","phase":{"kind":"installed","version":"2.0.0"},)"
         R"("problem":"unreachable","revision":6})"},
        {{"1.0.0", phase::UpToDate{}, UpdateProblem::Failed, 7},
         R"({"currentVersion":"1.0.0","phase":{"kind":"upToDate"},"problem":"failed",)"
         R"("revision":7})"},
        {{"1.0.0", phase::Checking{}, std::nullopt, 8},
         R"({"currentVersion":"1.0.0","phase":{"kind":"checking"},"problem":null,"revision":8})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(c.snapshot).value(), c.json);
        // Reading the text back must give an equal snapshot, so the forms hold in both directions.
        EXPECT_EQ(json::read<UpdateSnapshot>(c.json).value(), c.snapshot);
    }
    const auto descriptions = json::describe_types<UpdateSnapshot>();
    EXPECT_EQ(descriptions.find("UpdatePhase")->module, "pimo_capture_core::update");
    // The documentation text is part of the description, so rewording it at the field changes this
    // result.
    EXPECT_EQ(descriptions.find("UpdateSnapshot")->fields[0].doc, "The version running now.");
}

TEST(UpdateError, DisplaysItsFixedTexts) {
    EXPECT_EQ(UpdateError::unreachable("dns").display(),
              "the update server cannot be reached: dns");
    EXPECT_EQ(UpdateError::read_only_volume().display(), "the app is on a read-only volume");
    // Other errors show their text as it is, with no words put in front.
    EXPECT_EQ(UpdateError::other("nothing downloaded").display(), "nothing downloaded");
}

}  // namespace
}  // namespace pimo_capture_core::update
