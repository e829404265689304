// The task runtime: waits go to the blocking pool, so a worker never blocks, and failures of
// blocking work name their task.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::tasks {
namespace {

namespace log = pimo_capture_core::log;
using namespace std::chrono_literals;

struct Trace {
    std::thread::id worker_before;
    std::thread::id blocking;
    std::thread::id worker_after;
    int value = 0;
};

TEST(TaskRuntimeTest, BodiesWaitOnTheBlockingPoolSoOneWorkerServesTasksThatWaitOnEachOther) {
    TaskRuntime tasks({.workers = 1, .blocking = 2});
    std::latch both_waiting(2);
    std::promise<Trace> first, second;
    auto body = [&](std::promise<Trace>& done) -> asio::awaitable<void> {
        Trace trace{std::this_thread::get_id(), {}, {}, 0};
        auto waited = co_await tasks.blocking("wait for the other", [&] {
            trace.blocking = std::this_thread::get_id();
            both_waiting.arrive_and_wait();  // would never return if it held the one worker
            return 7;
        });
        trace.worker_after = std::this_thread::get_id();
        trace.value = waited.value_or(-1);
        done.set_value(trace);
    };
    tasks.spawn("first", body(first));
    tasks.spawn("second", body(second));
    for (auto* done : {&first, &second}) {
        auto future = done->get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const Trace trace = future.get();
        EXPECT_EQ(trace.value, 7);
        EXPECT_EQ(trace.worker_after, trace.worker_before);
        EXPECT_NE(trace.blocking, trace.worker_before);
    }
}

TEST(TaskRuntimeTest, FailuresOfBlockingWorkNameTheTask) {
    TaskRuntime tasks({.workers = 1, .blocking = 1});
    std::promise<std::vector<std::string>> done;
    // Named: the coroutine reaches its captures through the closure, which must outlive it.
    auto checks = [&]() -> asio::awaitable<void> {
        std::vector<std::string> texts;
        auto thrown =
            co_await tasks.blocking("save", []() -> int { throw std::runtime_error("disk full"); });
        texts.push_back(thrown.error().text);
        auto odd = co_await tasks.blocking("odd", [] { throw 5; });
        texts.push_back(odd.error().text);
        tasks.cancel_blocking();
        auto dropped = co_await tasks.blocking("late", [] {});
        texts.push_back(dropped.error().text);
        done.set_value(texts);
    };
    tasks.spawn("checks", checks());
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(),
              (std::vector<std::string>{"task save panicked with message \"disk full\"",
                                        "task odd panicked", "task late was cancelled"}));
}

TEST(TaskRuntimeTest, FireAndForgetWorkThatThrowsIsLogged) {
    log::Capture lines;
    TaskRuntime tasks({.workers = 1, .blocking = 1});
    tasks.spawn_blocking("tidy up", [] { throw std::runtime_error("gone"); });
    auto logged = [&] {
        return lines.contains(log::Level::Error, "pimo_capture_lib::tasks",
                              "task tidy up panicked with message \"gone\"");
    };
    for (int i = 0; i < 1000 && !logged(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged());
}

// A sleep reaches its deadline unless cut short, by another thread or by the runtime's shutdown;
// once shutting down, blocking work is answered as cancelled at once (a job posted after the
// blocking threads ended would never answer, and the worker pool's join would wait for ever).
TEST(TaskRuntimeTest, SleepsAreCutShortAndTheShutdownNeverWaitsForAnHour) {
    auto tasks = std::make_unique<TaskRuntime>(Options{.workers = 1, .blocking = 1});
    auto interrupted = std::make_unique<Sleeper>(*tasks);
    std::promise<std::vector<std::string>> done;
    std::promise<void> asleep;
    auto body = [&]() -> asio::awaitable<void> {
        std::vector<std::string> trace;
        Sleeper own(*tasks);
        const bool reached = co_await own.until(std::chrono::steady_clock::now() + 10ms);
        trace.push_back(reached ? "reached" : "cut short");
        asleep.set_value();
        const bool woken = co_await interrupted->until(std::chrono::steady_clock::now() + 1h);
        trace.push_back(woken ? "reached" : "cut short");
        const bool again = co_await interrupted->until(std::chrono::steady_clock::now() + 1h);
        trace.push_back(again ? "reached" : "cut short");
        const bool quitting = co_await own.until(std::chrono::steady_clock::now() + 1h);
        trace.push_back(quitting ? "reached" : "cut short");
        auto late = co_await tasks->blocking("late", [] {});
        trace.push_back(late ? "ran" : late.error().text);
        done.set_value(trace);
    };
    tasks->spawn("sleeps", body());
    auto slept = asleep.get_future();
    ASSERT_EQ(slept.wait_for(60s), std::future_status::ready);
    interrupted->interrupt();
    // The body then sleeps an hour on its own sleeper, which only the shutdown ends.
    std::vector<std::string> trace;
    std::promise<void> joined;
    std::thread joiner([&] {
        tasks->cancel_blocking();
        trace = done.get_future().get();
        interrupted.reset();
        tasks.reset();
        joined.set_value();
    });
    auto join = joined.get_future();
    if (join.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the runtime's join still waits a minute after cancel_blocking";
        std::fflush(stdout);
        std::_Exit(1);  // the joiner still reaches this frame
    }
    joiner.join();
    EXPECT_EQ(trace, (std::vector<std::string>{"reached", "cut short", "cut short", "cut short",
                                               "task late was cancelled"}));
}

}  // namespace
}  // namespace pimo_capture_lib::shell::tasks
