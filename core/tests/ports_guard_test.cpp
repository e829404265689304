/*
 * Checks that guarded hands back what an adapter call returns, and turns an exception that escapes
 * it into a platform error with the adapter's name.
 */
#include "core/src/ports.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace pimo_capture_core::ports {
namespace {

TEST(PortGuard, TurnsAnyEscapingFaultIntoAPlatformErrorNamingTheAdapter) {
    const Result<int> from_exception = guarded(
        kRecordingAdapter, []() -> Result<int> { throw std::runtime_error("pause exploded"); });
    EXPECT_EQ(from_exception, std::unexpected(Error::platform("recording adapter panicked")));

    // An int is not a std::exception, so the guard has to catch more than that class.
    const Result<void> from_anything = guarded(kVideoAdapter, []() -> Result<void> { throw 7; });
    ASSERT_FALSE(from_anything.has_value());
    EXPECT_EQ(from_anything.error().display(), "platform error: video adapter panicked");
}

TEST(PortGuard, PassesResultsAndFailuresThrough) {
    EXPECT_EQ(guarded(kRecordingAdapter, [] { return Result<std::string>("done"); }), "done");
    // A failure that is returned, not thrown, keeps its own kind and is not relabelled as a
    // platform error.
    const auto refused = guarded(
        kVideoAdapter, []() -> Result<void> { return std::unexpected(Error::cancelled()); });
    EXPECT_EQ(refused, std::unexpected(Error::cancelled()));
}

}  // namespace
}  // namespace pimo_capture_core::ports
