// The export's resource guard: the working-bytes estimate, one sample's checks, memory pressure
// read from the kernel's texts, and the guarded run with its re-checks and its clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform-linux/native/src/export/ExportResources.hpp"
#include "platform-linux/native/tests/export_fixtures.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Policy = EditedVideoResourcePolicy;

// Tests the guard around an export from its parts up to the whole: the estimate of bytes needed,
// the policy that judges one sample of free space and memory, the reading of memory pressure, and
// the run that ties them together. Samples are plain values or come from a callback, so a full
// disk or scarce memory can be played without causing either. The policy keeps a counter between
// samples, so a sequence has to go through one policy object. The two messages here are compared
// word for word.
constexpr const char* kFolderShort =
    "Not enough space in the export folder. Free up space or choose another folder.";
constexpr const char* kMemoryShort =
    "The computer is running low on memory. Close other apps and try exporting again.";

TEST(ExportResourcesTest, WorkingBytes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t sourceBytes;
        double fraction;
        std::int64_t bytes;
    };
    // The expected value is twice the source's share plus 536,870,912: for the first row 2 ×
    // 1,073,741,824 × 0.5 + 536,870,912 = 1,610,612,736. A negative size counts as 0. The fraction
    // is held to 0 to 1, and NaN or infinity counts as 1. The largest size would overflow when
    // doubled, so the result stops at 2^62.
    const Case cases[] = {
        {1'073'741'824, 0.5, 1'610'612'736},
        {1'000'000'000, 1.0 / 3, 1'203'537'578},
        {0, 0.7, 536'870'912},
        {-5, 1, 536'870'912},
        {1000, std::nan(""), 536'872'912},
        {1000, inf, 536'872'912},
        {1000, 1.7, 536'872'912},
        {1000, -0.2, 536'870'912},
        {std::numeric_limits<std::int64_t>::max(), 1, 4'611'686'018'427'387'904},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Policy::workingBytes(c.sourceBytes, c.fraction), c.bytes) << c.sourceBytes;
}

TEST(ExportResourcesTest, ChecksOneSampleInOrder) {
    Policy policy;
    // Having exactly the needed bytes and exactly the reserve is enough; one byte less of either
    // is refused below.
    EXPECT_TRUE(policy.check({1000, Policy::reserve, false}, 1000, true));
    // Folder space is judged first, so its message wins although memory is critical in the same
    // sample.
    EXPECT_EQ(policy.check({999, Policy::reserve, true}, 1000, true).error().message, kFolderShort);
    EXPECT_EQ(policy.check({std::nullopt, Policy::reserve - 1, true}, 1000, true).error().message,
              "Not enough space on the system disk. Free up space before exporting.");
    EXPECT_EQ(policy.consecutiveCritical, 0) << "a space refusal leaves the counter";
    // A reading that could not be taken is nullopt and does not refuse the export.
    EXPECT_TRUE(policy.check({std::nullopt, std::nullopt, false}, 1000, true));
    // Before the start, with the last argument true, a single critical sample is enough to refuse.
    EXPECT_EQ(policy.check({std::nullopt, std::nullopt, true}, 0, true).error().message,
              kMemoryShort);

    // While running, three critical samples in a row refuse; a normal one starts again.
    const bool sequences[][5] = {{true, true, false, true, true}, {true, true, true, false, false}};
    // The index of the refusing sample, or -1 for none. The first sequence counts 1, 2, 0, 1, 2
    // and never gets to 3; the second gets there at index 2.
    const int failsAt[] = {-1, 2};
    for (int s = 0; s < 2; ++s) {
        // A new policy for each sequence, so that the count of one does not run on into the next.
        Policy running;
        int failed = -1;
        for (int i = 0; i < 5 && failed < 0; ++i) {
            if (!running.check({std::nullopt, std::nullopt, sequences[s][i]}, 0, false))
                failed = i;
        }
        EXPECT_EQ(failed, failsAt[s]) << s;
    }
}

TEST(ExportResourcesTest, MemoryPressure) {
    const std::string meminfo = "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: {} kB\n";
    struct Case {
        std::optional<std::string> pressure;
        std::optional<std::string> meminfo;
        bool critical;
    };
    // With pressure text, the "full" line's avg10 decides, from 10.00 up; "some" is at 50 in both
    // rows and does not matter. With meminfo instead, 49 of 1000 kB available is critical and 50
    // is not, while MemFree stays at 10 in both. Text that cannot be read, or none at all, is not
    // critical.
    const Case cases[] = {
        {"some avg10=50.00 avg60=1 avg300=0 total=1\nfull avg10=10.00 avg60=0 avg300=0 total=1\n",
         std::nullopt, true},
        {"some avg10=50.00 avg60=1 avg300=0 total=1\nfull avg10=9.99 avg60=0 avg300=0 total=1\n",
         std::nullopt, false},
        {std::nullopt, fmt::format(fmt::runtime(meminfo), 49), true},
        {std::nullopt, fmt::format(fmt::runtime(meminfo), 50), false},
        {"garbage", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memoryIsCritical(c.pressure, c.meminfo), c.critical)
            << c.pressure.value_or("-") << c.meminfo.value_or("-");
    }
    // One reading of the real machine, to see that both sizes can be obtained; their values are
    // not checked.
    auto sample = EditedVideoResources::read(fs::temp_directory_path());
    EXPECT_TRUE(sample.destinationBytes && sample.systemBytes);
}

TEST(ExportResourcesTest, GuardedRunStopsOnARefusalAndRemovesItsOutput) {
    testing::TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    testing::makeMovie(source, 1);
    const fs::path to = dir.path() / "out.mp4";
    auto request = EditedVideoRequest::decode(
        testing::exportRequest(source, to, R"([{"startMs":0,"endMs":500}])"));
    ASSERT_TRUE(request);

    // Enough room before the start, none a sample later: the operation is stopped.
    std::atomic<int> samples = 0;
    // The first call reports 2^40 bytes free, which passes the check before the start; later calls
    // report 0.
    auto shrinking = [&] {
        return EditedVideoResources{samples++ == 0
                                        ? std::optional<std::int64_t>(std::int64_t{1} << 40)
                                        : std::optional<std::int64_t>(0),
                                    std::nullopt, false};
    };
    // Leaves a partial file and then waits for the stop request, so the test would hang here if
    // the guard never asked it to stop.
    auto writesUntilStopped = [&](std::stop_token stop) -> std::expected<void, RecordingError> {
        testing::write_file(to, "partial");
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        return std::unexpected(RecordingError::cancelled());
    };
    auto refused = guardEditedVideoResources(*request, to, writesUntilStopped, {}, shrinking, 20ms);
    ASSERT_FALSE(refused);
    // The operation itself ended as cancelled, but the caller gets the reason for stopping it. The
    // partial file is gone too.
    EXPECT_EQ(refused.error().message, kFolderShort);
    EXPECT_FALSE(fs::exists(to));

    // Short before the start: the operation never runs.
    bool ran = false;
    auto full = [] { return EditedVideoResources{0, std::nullopt, false}; };
    auto preflight = guardEditedVideoResources(
        *request, to,
        [&](std::stop_token) {
            ran = true;
            return std::expected<void, RecordingError>();
        },
        {}, full, 20ms);
    EXPECT_EQ(preflight.error().message, kFolderShort);
    EXPECT_FALSE(ran);

    // A failure that found a file in place leaves it.
    testing::write_file(to, "someone else's");
    // The operation fails without having written anything, so the file at the destination is not
    // its output and must keep its text. The sampler's default readings are there to let the run
    // start.
    auto refusedToReplace = guardEditedVideoResources(
        *request, to,
        [](std::stop_token) {
            return std::expected<void, RecordingError>(
                std::unexpected(RecordingError("File exists")));
        },
        {}, [] { return EditedVideoResources{}; }, 20ms);
    EXPECT_FALSE(refusedToReplace);
    EXPECT_EQ(testing::read_file(to), "someone else's");

    // A missing source fails before any sample.
    request->source = (dir.path() / "missing.mp4").string();
    EXPECT_FALSE(guardEditedVideoResources(
        *request, to, [](std::stop_token) { return std::expected<void, RecordingError>(); }, {},
        [&]() -> EditedVideoResources {
            // Records a failure but does not return, so the sampler can still hand back a value.
            ADD_FAILURE() << "sampled";
            return {};
        },
        20ms));
}

}  // namespace
}  // namespace pimo_capture_native
