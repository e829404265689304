/*
 * Checks the registry that decides which listeners get an event, and the rule for event names.
 * Listeners are added with a view, a page, an event name, a target and a handler number;
 * deliveries() then turns an event, an optional destination and a JSON payload into one message
 * per matching listener. The tests compare view and handler pairs, so the order of registration
 * counts too.
 */
#include "framework/src/events.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pimo_framework::events {
namespace {

// Who receives an event: (view, handler) pairs in registration order.
std::vector<std::pair<std::string, std::uint64_t>> receivers(const std::vector<Delivery>& all) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& each : all)
        out.emplace_back(each.view, each.handler);
    return out;
}

using Receivers = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(Registry, BroadcastReachesEveryListenerAndDirectedOnlyThatWindows) {
    Registry registry;
    registry.listen("main", "p1", "tick", Target{}, 1);
    registry.listen("settings", "p2", "tick", Target{}, 2);
    // This listener lives in "main" but asks for events sent to "settings"; a broadcast reaches it
    // as well.
    registry.listen("main", "p1", "tick", Target{"settings"}, 3);
    registry.listen("settings", "p2", "other", Target{}, 4);

    EXPECT_EQ(receivers(registry.deliveries("tick", std::nullopt, "1")),
              (Receivers{{"main", 1}, {"settings", 2}, {"main", 3}}));
    // Sent to "settings": its own Any listener, and the listener in main that asked for it.
    EXPECT_EQ(receivers(registry.deliveries("tick", "settings", "1")),
              (Receivers{{"settings", 2}, {"main", 3}}));
    // Handler 3 is left out although it lives in "main": its target is compared with the
    // destination, not the view it belongs to.
    EXPECT_EQ(receivers(registry.deliveries("tick", "main", "1")), (Receivers{{"main", 1}}));
}

TEST(Registry, MessageCarriesEventListenerIdAndPayload) {
    Registry registry;
    auto id = registry.listen("main", "page", "capture-ready", Target{}, 9);
    auto all = registry.deliveries("capture-ready", std::nullopt, R"({"id":3})");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].page, "page");
    // Compared as parsed JSON, so key order does not matter; the payload must be nested as an
    // object, not as a quoted string.
    EXPECT_EQ(nlohmann::json::parse(all[0].message),
              (nlohmann::json{{"event", "capture-ready"}, {"id", id}, {"payload", {{"id", 3}}}}));
}

TEST(Registry, OnlyTheOwningViewUnlistensAndForgettingAViewDropsItsListeners) {
    Registry registry;
    auto first = registry.listen("main", "p", "tick", Target{}, 1);
    registry.listen("share", "q", "tick", Target{}, 2);
    // View, event name and id must all fit. Each of the first two calls has one of them wrong and
    // must leave the listener in place for the third.
    EXPECT_FALSE(registry.unlisten("share", "tick", first));
    EXPECT_FALSE(registry.unlisten("main", "tock", first));
    EXPECT_TRUE(registry.unlisten("main", "tick", first));
    EXPECT_FALSE(registry.has_listener("main", "tick"));

    registry.forget_view("share");
    // Empty only if both removals worked: the listener of "main" went by its id, that of "share"
    // with its view.
    EXPECT_TRUE(registry.deliveries("tick", std::nullopt, "null").empty());
}

TEST(EventNames, LettersDigitsAndFourMarks) {
    EXPECT_TRUE(is_valid_name("capture-ready"));
    EXPECT_TRUE(is_valid_name("pimo-framework:close_requested/2"));
    EXPECT_FALSE(is_valid_name(""));
    EXPECT_FALSE(is_valid_name("a b"));
    EXPECT_FALSE(is_valid_name("a\"b"));
}

}  // namespace
}  // namespace pimo_framework::events
