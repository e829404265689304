/*
 * Checks the funnel that brings work from any thread to the thread of a GLib main context. Called
 * on that thread, run() executes the task at once; called elsewhere, it queues the task until the
 * context is iterated, which pump_until() does here. After close() it returns an error.
 */
#include "framework/src/main_thread.hpp"

#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace pimo_framework::main_thread {
namespace {

// The bound makes a lost task end in a failed check, not a hang.
void pump_until(const std::function<bool()>& done) {
    for (int spins = 0; !done() && spins < 100000; ++spins)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(Funnel, RunsAtOnceOnTheMainThread) {
    Funnel funnel(g_main_context_default());
    bool ran = false;
    ASSERT_TRUE(funnel.run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(Funnel, KeepsEachThreadsOrderAndRunsEverythingOnTheMainThread) {
    Funnel funnel(g_main_context_default());
    constexpr int kThreads = 4, kEach = 500;
    // Needs no lock, since the tasks that fill it run on one thread.
    std::vector<std::vector<int>> seen(kThreads);  // main thread only
    bool elsewhere = false;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ASSERT_TRUE(funnel.run([&, t, i] {
                    elsewhere |= !funnel.is_main_thread();
                    seen[t].push_back(i);
                }));
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    std::size_t total = 0;
    pump_until([&] {
        total = 0;
        for (auto& each : seen)
            total += each.size();
        // 4 threads with 500 tasks each make 2000.
        return total == kThreads * kEach;
    });
    ASSERT_EQ(total, std::size_t(kThreads * kEach));
    EXPECT_FALSE(elsewhere);
    for (auto& each : seen) {
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(each[i], i);
    }
}

TEST(Funnel, ReportsOnceClosedAndDropsWhatWasQueued) {
    Funnel funnel(g_main_context_default());
    bool ran = false;
    // Sent from another thread because it would run at once here; the join makes sure it is queued
    // before close().
    std::thread([&] { ASSERT_TRUE(funnel.run([&] { ran = true; })); }).join();
    funnel.close();
    // Never done, so it uses up all its turns and gives the dropped task every chance to show up.
    pump_until([] { return false; });
    EXPECT_FALSE(ran);
    auto refused = funnel.run([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the main loop has ended");
    std::thread([&] { EXPECT_FALSE(funnel.run([] {})); }).join();
}

}  // namespace
}  // namespace pimo_framework::main_thread
