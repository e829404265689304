// A change of the Recent limits against the real settings store: asked first when screenshots
// never saved would go, then saved in `settings.json` and applied to the list.
#include "app/src/recent/limits.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/recent_fixtures.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::recent::limits {
namespace {

using namespace std::chrono_literals;
using namespace recent_fixtures;
namespace fs = std::filesystem;

TEST(RecentLimits, AChangeThatWouldDeleteUnsavedScreenshotsIsConfirmedThenSaved) {
    Folder folder;
    auto settings = settings::store::SettingsStore::load(folder.path() / "config",
                                                         [](auto) { return std::nullopt; });
    auto list = open_store(folder);
    const auto project = folder.path() / "kept.movo";
    write_text(project, "project");
    ASSERT_TRUE(list->insert_image(tiny_png(), screenshot(3 * 24h)));
    ASSERT_TRUE(list->insert_image(tiny_png(), screenshot(3 * 24h)));
    const auto edited = *list->insert_image(tiny_png(), screenshot(3 * 24h));
    ASSERT_TRUE(list->mark_image_project(edited, project));

    auto asked = set_limits(*list, {2, 7}, false, *settings);
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, (std::pair{false, RecentLimitsChange(Confirm{2})}));
    EXPECT_EQ(*core::json::write(asked->second), R"({"kind":"confirm","unsaved":2})");
    EXPECT_FALSE(fs::exists(folder.path() / "config" / "settings.json"));
    EXPECT_EQ(list->snapshot().size(), 3u);

    auto saved = set_limits(*list, {2, 7}, true, *settings);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (std::pair{false, RecentLimitsChange(Saved{})}));
    EXPECT_EQ(*core::json::write(saved->second), R"({"kind":"saved"})");
    EXPECT_EQ(settings->get().recent_days, (core::recent::RecentLimits{2, 7}));
    EXPECT_TRUE(list->snapshot().empty());
    // The project was the user's; only the store's own pictures went.
    EXPECT_TRUE(fs::exists(project));
    EXPECT_FALSE(fs::exists(list->png_path(edited)));
}

}  // namespace
}  // namespace pimo_capture_lib::recent::limits
