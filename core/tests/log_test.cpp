/*
 * Checks that log calls fill in their format strings, drop lines below the current level, and
 * reach both an in-memory Capture and a file.
 */
#include "core/src/log.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace pimo_capture_core::log {
namespace {

TEST(Log, WritesTheLineToTheCaptureUnderItsModulePath) {
    Capture capture;
    info("pimo_capture_core::capture", "session {}: overlay shown on {} displays", 3, 2);
    warn("pimo_capture_core::update", "could not delete {}: {}", "x", "gone");
    EXPECT_EQ(
        capture.records(),
        (std::vector<Record>{
            {Level::Info, "pimo_capture_core::capture", "session 3: overlay shown on 2 displays"},
            {Level::Warn, "pimo_capture_core::update", "could not delete x: gone"},
        }));
}

TEST(Log, FiltersDebugUntilTheLevelIsLowered) {
    Capture capture;
    // The test relies on starting at Info; the level outlives a single test, which is why it is
    // set back to Info below.
    ASSERT_EQ(level(), Level::Info);
    debug("pimo_capture_core::capture", "hidden");
    EXPECT_TRUE(capture.records().empty());

    set_level(Level::Debug);
    debug("pimo_capture_core::capture", "shown");
    set_level(Level::Info);
    EXPECT_EQ(capture.messages("pimo_capture_core::capture"), std::vector<std::string>{"shown"});
}

TEST(Log, WritesToTheLogFile) {
    auto path = std::filesystem::path(testing::TempDir()) / "pimo-log-test.log";
    // A file left by an earlier run would put an old line first, and the first line is the one
    // read below.
    std::filesystem::remove(path);
    ASSERT_TRUE(add_file(path, 1 << 20, 1).has_value());
    error("pimo_capture_core::recording", "recording cleanup failed: {}", "busy");
    // Flushed before reading, as the line may still sit in a buffer.
    logger("pimo_capture_core::recording").flush();
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Just the end of the line is compared, since what stands before the level is not fixed here.
    EXPECT_TRUE(
        line.ends_with(" error pimo_capture_core::recording: recording cleanup failed: busy"))
        << line;
    // The logger keeps the file open to the end of the process; its name can go now.
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace pimo_capture_core::log
