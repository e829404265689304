// The stand-in for the ports the application calls directly: later commands are tested against it,
// so it must answer as the real adapter is relied on to.
#include <gtest/gtest.h>

#include <vector>

#include "core/tests/support/direct_ports.hpp"

namespace pimo_capture_core::test_support {
namespace {

TEST(FakeDirectPorts, AnswersAsTheAdapterIsReliedOn) {
    FakeDirectPorts ports;
    // A status nobody set reads as not registered.
    EXPECT_EQ(ports.login_item_status(), ports::LoginItemStatus::Disabled);
    ports.launch_at_login_answer = ports::LoginItemStatus::RequiresApproval;
    EXPECT_EQ(ports.set_launch_at_login(true), ports::LoginItemStatus::RequiresApproval);
    EXPECT_EQ(ports.login_item_status(), ports::LoginItemStatus::RequiresApproval);
    ports.launch_at_login_answer = std::unexpected(Error::platform("no helper"));
    EXPECT_EQ(ports.set_launch_at_login(false), std::unexpected(Error::platform("no helper")));
    EXPECT_EQ(ports.login_item_status(), ports::LoginItemStatus::RequiresApproval);

    // One answer per hotkey, in the order given.
    const hotkey::Hotkey capture{.command = true, .shift = true, .key = "Digit4"};
    const hotkey::Hotkey record{.control = true, .key = "KeyR"};
    ports.system_chords = {capture};
    EXPECT_EQ(ports.reserved(std::vector{record, capture, record}),
              (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ports.reserved({}), std::vector<bool>{});

    EXPECT_FALSE(ports.input_monitoring_granted());
    EXPECT_TRUE(ports.request_input_monitoring());
    EXPECT_TRUE(ports.input_monitoring_granted());
    EXPECT_EQ(ports.count("set_launch_at_login"), 2u);
    EXPECT_EQ(ports.count("reserved"), 2u);
}

}  // namespace
}  // namespace pimo_capture_core::test_support
