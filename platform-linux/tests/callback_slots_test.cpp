// Each slot is filled once per process, so each test below owns one slot and walks it from empty
// to filled.
#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "platform-linux/src/menu_keys.hpp"
#include "platform-linux/src/quick_access.hpp"
#include "platform-linux/src/recording_hud.hpp"
#include "platform-linux/src/screenshot_save.hpp"
#include "platform-linux/src/video_preview.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux {
namespace {

namespace log = pimo_capture_core::log;

// `SetUp` renews the fake native side, and each test has its own log capture. The handler slots
// belong to the process and stay filled, so a second test for the same slot could not start from
// empty.
class CallbackSlots : public testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    log::Capture capture;
};

TEST_F(CallbackSlots, LifecycleKeepsTheFirstHandlerAndOutlivesItsFailures) {
    // Has to stay ahead of the registration below, since the slot cannot be emptied again.
    window::on_lifecycle(2, 0);  // before registration: ignored

    // The slot keeps a handler that refers to these locals after the test has ended, so no other
    // test in this program may raise a lifecycle event.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> first, second;
    window::set_lifecycle_handler([&](std::uint32_t code, std::uint64_t token) {
        // Throws an int, which has no text to log; hence "no message" in the expected line.
        if (code == 0)
            throw 0;  // a failure that carries no text
        first.emplace_back(code, token);
    });
    window::set_lifecycle_handler(
        [&](std::uint32_t code, std::uint64_t token) { second.emplace_back(code, token); });

    auto& native = fake_native::state();
    // Two handlers were offered, but the native side was told once.
    EXPECT_EQ(native.lifecycle_registrations, 1);
    ASSERT_EQ(native.lifecycle, &window::on_lifecycle);
    native.lifecycle(1, 7);
    native.lifecycle(0, 9);
    native.lifecycle(2, 0);
    // Code 0 threw before it was recorded, so (0, 9) is missing; (2, 0) shows that the slot still
    // works after the failure.
    EXPECT_EQ(first, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{1, 7}, {2, 0}}));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(capture.messages(ffi::kLogTarget),
              std::vector<std::string>{"the window lifecycle callback panicked: no message"});
}

TEST_F(CallbackSlots, MenuKeysSplitTheModifierWordAndRefuseBadNames) {
    // With no handler the key counts as not handled.
    EXPECT_FALSE(menu_keys::on_key("KeyA", 0, false));  // before registration

    std::vector<std::pair<menu_keys::MenuKeyPress, bool>> calls;
    menu_keys::set_handler([&](const menu_keys::MenuKeyPress& press, bool perform) {
        if (press.key == "KeyX")
            throw std::runtime_error("no hotkey table");
        calls.emplace_back(press, perform);
        return true;
    });
    // Would answer false, so the true answers below also show that the first handler was kept.
    menu_keys::set_handler([](const menu_keys::MenuKeyPress&, bool) { return false; });
    EXPECT_EQ(fake_native::state().menu_key_registrations, 1);

    struct Case {
        std::uint32_t modifiers;
        menu_keys::MenuKeyPress press;
    };
    // Bits 1, 2, 4 and 8 set the four flags in order, and higher bits are ignored. 1 | 4 is 5 and
    // sets the first and third; 2 | 8 | 32 is 42 and sets the second and fourth; 16 sets none.
    const Case cases[] = {
        {15, {"KeyA", true, true, true, true}},
        {16, {"KeyA", false, false, false, false}},
        {1 | 4, {"KeyA", true, false, true, false}},
        {2 | 8 | 32, {"KeyA", false, true, false, true}},
    };
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_TRUE(menu_keys::on_key("KeyA", c.modifiers, true));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, c.press) << c.modifiers;
        EXPECT_TRUE(calls[0].second);
    }

    calls.clear();
    // The byte FF cannot occur in UTF-8, so the name is refused before the handler sees it.
    EXPECT_FALSE(menu_keys::on_key("Key\xFF", 0, false));
    EXPECT_TRUE(calls.empty());
    // A handler that throws gives false, the same answer as an unhandled key, and leaves a log
    // line.
    EXPECT_FALSE(menu_keys::on_key("KeyX", 0, false));
    EXPECT_EQ(capture.messages(ffi::kLogTarget),
              std::vector<std::string>{"the menu key callback panicked: no hotkey table"});
}

TEST_F(CallbackSlots, PreviewReportsAreOwnedCopiesWithTheirPhaseClamped) {
    std::vector<video_preview::PreviewReport> reports;
    video_preview::set_handler(
        [&](const video_preview::PreviewReport& report) { reports.push_back(report); });
    // Calls go through the pointer that registration left in the fake, the way the native side
    // would make them.
    auto report = fake_native::state().video_preview;
    ASSERT_NE(report, nullptr);

    // Phase 9 comes out as 4, the last value of the expected report, and the bad byte in the
    // message as U+FFFD.
    report(3, 4, 5, 9, 1500.5, 1.0, 20.0, 21.0, true, "decoder \xFF failed");
    // A null message stays apart from an empty one, and phase 2 is within range and passes
    // unchanged.
    report(3, 4, 6, 2, 0, 0, 0, 0, false, nullptr);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0],
              (video_preview::PreviewReport{
                  "decoder \uFFFD failed", {1500.5, 1.0, 20.0, 21.0}, 3, 4, 5, true, 4}));
    EXPECT_EQ(reports[1].message, std::nullopt);
    EXPECT_EQ(reports[1].phase, 2u);
}

TEST_F(CallbackSlots, QuickAccessPassesIntentsAndRefusesSnapshotsWithNul) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> intents;
    quick_access::set_handler(
        [&](std::uint32_t card, std::uint32_t intent) { intents.emplace_back(card, intent); });
    fake_native::state().quick_access(12, 2);
    EXPECT_EQ(intents, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{12, 2}}));

    EXPECT_TRUE(quick_access::show(R"({"id":12})"));
    fake_native::state().quick_access_answer = false;
    EXPECT_FALSE(quick_access::show(R"({"id":13})"));
    // The explicit length of 8 keeps the NUL and the brace after it; without it the string would
    // end at the NUL.
    EXPECT_FALSE(quick_access::show(std::string("{\"id\":\0}", 8)));
    // Card 13 arrived and was turned down by the native answer; the text with the NUL was stopped
    // before the call.
    EXPECT_EQ(fake_native::state().quick_access_shown,
              (std::vector<std::string>{R"({"id":12})", R"({"id":13})"}));
}

TEST_F(CallbackSlots, RecordingHudPassesActionsAndDropsStatesWithNul) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> actions;
    recording_hud::set_handler([&](std::uint32_t snapshot, std::uint32_t action) {
        actions.emplace_back(snapshot, action);
    });
    fake_native::state().recording_hud(3, 4);
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}}));

    recording_hud::update(R"({"revision":1})");
    // `update` gives no answer, so the drop shows only in the list of updates the fake received.
    recording_hud::update(std::string("{\0}", 3));
    recording_hud::toggle_camera();
    EXPECT_EQ(fake_native::state().recording_hud_updates,
              std::vector<std::string>{R"({"revision":1})"});
    EXPECT_EQ(fake_native::state().recording_camera_toggles, 1);
}

TEST_F(CallbackSlots, SaveReplyRunsOnceWithThePathOrNothing) {
    std::vector<std::optional<std::filesystem::path>> answers;
    auto record = [&](std::optional<std::filesystem::path> path) { answers.push_back(path); };

    // Each context is good for one answer: `on_choice` runs the reply and uses the context up, so
    // every call here makes a new one.
    screenshot_save::on_choice(screenshot_save::reply_context(record), "/home/u/Shot \xFF.png");
    // A null path reaches the reply as an absent path.
    screenshot_save::on_choice(screenshot_save::reply_context(record), nullptr);
    EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{
                           std::filesystem::path("/home/u/Shot \uFFFD.png"), std::nullopt}));

    int runs = 0;
    // Counts before it throws, so a second run after the failure would show.
    screenshot_save::on_choice(screenshot_save::reply_context([&](auto) {
                                   ++runs;
                                   throw std::runtime_error("the session is gone");
                               }),
                               "/tmp/x.png");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(
        capture.messages(ffi::kLogTarget),
        std::vector<std::string>{"the screenshot save callback panicked: the session is gone"});

    // A refused request is never answered; its reply is freed without running.
    screenshot_save::drop_reply(screenshot_save::reply_context([&](auto) { ++runs; }));
    // Still the one run from the throwing reply above.
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace pimo_capture_platform_linux
