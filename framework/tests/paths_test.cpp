/*
 * Checks where the application's folders are placed and what logging writes into its folder. The
 * folder tests pass resolve a lookup function over a fixed map instead of the process environment,
 * so they do not depend on the machine. The logging test starts the real log file in a scratch
 * folder and reads it back.
 */
#include "framework/src/paths.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "framework/src/logging.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework::paths {
namespace {

// The lookup owns its copy of the map, so it may outlive the argument. A missing name gives
// nullopt and an empty value gives an empty string, which lets the tests tell the two cases apart.
Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

// Without XDG_RUNTIME_DIR the runtime folder goes inside the cache folder. In the second case
// "relative/c" and the empty cache value fall back to the home folder, while "/d", "/s" and
// "/run/user/1000" are used as given.
TEST(AppFolders, FollowTheXdgVariablesElseTheHomeFolder) {
    EXPECT_EQ(resolve("app.pimo.capture", environment({{"HOME", "/home/ada"}})),
              (AppFolders{
                  .data = "/home/ada/.local/share/app.pimo.capture",
                  .config = "/home/ada/.config/app.pimo.capture",
                  .cache = "/home/ada/.cache/app.pimo.capture",
                  .log = "/home/ada/.local/state/app.pimo.capture/logs",
                  .runtime = "/home/ada/.cache/app.pimo.capture/runtime",
              }));
    // Relative and empty values are ignored, as the base directory rules say.
    EXPECT_EQ(resolve("app.pimo.capture", environment({{"HOME", "/home/ada"},
                                                       {"XDG_DATA_HOME", "/d"},
                                                       {"XDG_CONFIG_HOME", "relative/c"},
                                                       {"XDG_CACHE_HOME", ""},
                                                       {"XDG_STATE_HOME", "/s"},
                                                       {"XDG_RUNTIME_DIR", "/run/user/1000"}})),
              (AppFolders{
                  .data = "/d/app.pimo.capture",
                  .config = "/home/ada/.config/app.pimo.capture",
                  .cache = "/home/ada/.cache/app.pimo.capture",
                  .log = "/s/app.pimo.capture/logs",
                  .runtime = "/run/user/1000/app.pimo.capture",
              }));
}

TEST(AppFolders, WithoutAHomeFolderOnlyCompleteVariablesAnswer) {
    // XDG_DATA_HOME settles the data folder alone; with no HOME there is no base for the others,
    // so the whole result is an error.
    EXPECT_FALSE(resolve("app.pimo.capture", environment({{"XDG_DATA_HOME", "/d"}})).has_value());
    auto all = resolve("app.pimo.capture", environment({{"XDG_DATA_HOME", "/d"},
                                                        {"XDG_CONFIG_HOME", "/c"},
                                                        {"XDG_CACHE_HOME", "/k"},
                                                        {"XDG_STATE_HOME", "/s"}}));
    ASSERT_TRUE(all.has_value()) << all.error();
    // The runtime variable may be missing even without HOME, because its fallback is built from
    // the cache folder "/k".
    EXPECT_EQ(all->runtime, "/k/app.pimo.capture/runtime");
}

TEST(Logging, WritesInfoAndAboveToTheFileInTheLogFolder) {
    testing::TempFolder scratch("pimo-logging-test");
    auto folder = scratch / "logs";
    // The general level is lowered to Debug first, so the missing debug line below has to come
    // from the limit on the file itself.
    pimo_capture_core::log::set_level(pimo_capture_core::log::Level::Debug);
    auto path = logging::start({.folder = folder});
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, folder / "pimo-capture.log");
    // Compares the full permission set, 0700, so one extra bit for group or others fails the test.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

    pimo_capture_core::log::debug("pimo_capture_lib::tray", "not kept");
    pimo_capture_core::log::info("pimo_capture_lib::tray", "kept");
    // Lines may still be buffered, so they are flushed before the file is read.
    pimo_capture_core::log::logger("pimo_capture_lib::tray").flush();
    std::ifstream in(*path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // "kept" is also part of "not kept", so the second search includes the level, the target and
    // the line end to match just the info line.
    EXPECT_EQ(all.find("not kept"), std::string::npos);
    EXPECT_NE(all.find(" info pimo_capture_lib::tray: kept\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace pimo_framework::paths
