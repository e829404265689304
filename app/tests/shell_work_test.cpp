// The blocking pieces the shell lends: a main-thread answer that never comes, and the throttled
// question whether a work-window request is still current.
#include <gtest/gtest.h>

#include "app/src/shell/work.hpp"

namespace pimo_capture_lib::shell::work {
namespace {

TEST(LentBlockingWork, AnAnswerDroppedUnsentIsAClosedChannel) {
    std::future<int> answer;
    {
        std::promise<int> step;
        answer = step.get_future();
    }
    auto received = receive(answer);
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error(), ipc::IpcError::internal("receiving on a closed channel"));

    std::promise<int> sent;
    auto kept = sent.get_future();
    sent.set_value(7);
    EXPECT_EQ(receive(kept), 7);
}

TEST(LentBlockingWork, AsksWhetherTheRequestIsCurrentAtMostEveryHundredMilliseconds) {
    auto now = std::chrono::steady_clock::time_point{};
    int asked = 0;
    WorkCurrency currency(
        9,
        [&](std::uint64_t request) {
            ++asked;
            EXPECT_EQ(request, 9u);
            return false;
        },
        [&] { return now; });
    EXPECT_FALSE(currency.is_current());
    now += std::chrono::milliseconds(99);
    EXPECT_TRUE(currency.is_current());  // not asked again
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(currency.is_current());
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace pimo_capture_lib::shell::work
