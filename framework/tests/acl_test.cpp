/*
 * Checks that a command is allowed only for windows whose label matches a granted pattern, along
 * with the matching itself and the refusal texts.
 */
#include "framework/src/acl.hpp"

#include <gtest/gtest.h>

namespace pimo_framework::acl {
namespace {

TEST(Capabilities, GrantsByCommandAndWindowPattern) {
    Capabilities grants;
    grants.grant("launch_capture", "main");
    grants.grant("overlay_rendered", "overlay-*");
    grants.grant("plugin:event|listen", "main");
    grants.grant("plugin:event|listen", "overlay-*");

    // The star may stand for nothing, so `overlay-` passes, but `overlay` lacks the dash.
    // `recording_state` was granted to no window and is refused even from `main`.
    struct Case {
        const char* command;
        const char* window;
        bool allowed;
    };
    for (auto [command, window, allowed] : {
             Case{"launch_capture", "main", true},
             Case{"launch_capture", "settings", false},
             Case{"overlay_rendered", "overlay-12", true},
             Case{"overlay_rendered", "overlay-", true},
             Case{"overlay_rendered", "overlay", false},
             Case{"plugin:event|listen", "overlay-2", true},
             Case{"plugin:event|listen", "share", false},
             Case{"plugin:event|emit", "main", false},
             Case{"recording_state", "main", false},
         }) {
        EXPECT_EQ(grants.allows(command, window), allowed) << command << " from " << window;
    }
}

TEST(GlobMatches, StarAndQuestionMark) {
    EXPECT_TRUE(glob_matches("*", ""));
    // The last star has to reach past a `b` to find the closing `c`; the next text has none and
    // fails.
    EXPECT_TRUE(glob_matches("a*b*c", "aXbYbc"));
    EXPECT_FALSE(glob_matches("a*b*c", "aXbY"));
    EXPECT_TRUE(glob_matches("overlay-?", "overlay-3"));
    EXPECT_FALSE(glob_matches("overlay-?", "overlay-12"));
    // A pattern must cover the whole text, not just its start.
    EXPECT_FALSE(glob_matches("main", "main2"));
}

TEST(Refusals, AreTheFixedTexts) {
    EXPECT_EQ(not_allowed("launch_capture"), "Command launch_capture not allowed by ACL");
    EXPECT_EQ(not_found("launch_capture"), "Command launch_capture not found");
}

}  // namespace
}  // namespace pimo_framework::acl
