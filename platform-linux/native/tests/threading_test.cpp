/*
 * Checks how work moves between threads: blocking calls with a deadline, hops to the main thread,
 * borrowed windows and the serial queue. The test's own thread acts as the main thread, so a body
 * that must run elsewhere goes through offMain, which iterates the GLib main context until the
 * answer is there. Tests of forbidden threads run as death tests, since the process is expected to
 * stop.
 */
#include "platform-linux/native/src/support/Threading.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "platform-linux/native/src/support/SerialQueue.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;

// Iterates the main context (this test's thread is the main thread) until `done` holds.
template <typename Done>
void pumpUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main loop never got there";
        // FALSE keeps the iteration from blocking when no event is pending, so the condition and
        // the deadline are looked at again after each millisecond's sleep.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
}

// Runs `body` on another thread, iterating the main context meanwhile, and answers its value.
template <typename Body>
auto offMain(Body body) {
    // The body may itself wait for the main thread, so a plain get() here could deadlock; the main
    // context is iterated until the future is ready.
    auto result = std::async(std::launch::async, std::move(body));
    pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; });
    return result.get();
}

using Answer = std::expected<int, std::string>;

TEST(RunBlocking, AnswersTheOperationsValueFromAnotherThread) {
    auto caller = std::make_shared<std::thread::id>();
    auto answer = offMain([caller] {
        *caller = std::this_thread::get_id();
        // The answer -1 would mean that the operation ran on the thread that is blocked waiting
        // for it.
        return runBlocking(10s, std::string("timed out"), std::nullopt, [caller](std::stop_token) {
            return Answer(std::this_thread::get_id() == *caller ? -1 : 7);
        });
    });
    EXPECT_EQ(answer, Answer(7));
}

TEST(RunBlocking, FailureBeatsTheTimeOut) {
    // The two texts differ, so the answer shows that the operation's own error is passed on and
    // not replaced.
    auto answer = offMain([] {
        return runBlocking(10s, std::string("timed out"), TaskPriority::utility,
                           [](std::stop_token) { return Answer(std::unexpected("no display")); });
    });
    EXPECT_EQ(answer, Answer(std::unexpected("no display")));
}

TEST(RunBlocking, ThrowingOperationAnswersTheTimeOutError) {
    auto answer = offMain([] {
        // An exception has no place in the operation's result type, so the caller gets the error
        // it supplied for the time-out, long before the 10 seconds are up.
        return runBlocking(10s, std::string("timed out"), std::nullopt,
                           [](std::stop_token) -> Answer { throw std::runtime_error("boom"); });
    });
    EXPECT_EQ(answer, Answer(std::unexpected("timed out")));
}

// Counts the outcomes still alive, to see that a late one is dropped.
struct Tracked {
    // Copies and moves count as well, and each destructor takes one off, so zero means that no
    // instance is left anywhere.
    static inline std::atomic<int> alive{0};
    Tracked() { ++alive; }
    Tracked(const Tracked&) { ++alive; }
    Tracked(Tracked&&) noexcept { ++alive; }
    ~Tracked() { --alive; }
};

TEST(RunBlocking, DeadlineCancelsTheOperationAndDropsItsLateResult) {
    using Late = std::expected<Tracked, std::string>;
    // Shared and captured by value, because the operation goes on running after runBlocking has
    // given up on it.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::latch>(1);
    auto started = std::chrono::steady_clock::now();
    auto answer = offMain([&] {
        return runBlocking(50ms, std::string("timed out"), std::nullopt,
                           [cancelled, finished](std::stop_token stop) {
                               // Nothing but the stop request ends this loop, so reaching the code
                               // after it proves that the deadline cancelled the operation.
                               while (!stop.stop_requested())
                                   std::this_thread::sleep_for(1ms);
                               *cancelled = true;
                               Late late{Tracked()};
                               // Counted down before the return, so the late result may still
                               // exist when the test wakes; that is why the count is polled below.
                               finished->count_down();
                               return late;
                           });
    });
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "timed out");
    finished->wait();
    EXPECT_TRUE(*cancelled);
    // The late outcome goes with the task: nobody holds it once the task's thread is done.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Tracked::alive != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(RunBlockingDeathTest, OnTheMainThreadStopsTheProcess) {
    // This style runs the test program afresh for the child instead of continuing after a bare
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern matches only empty output, so the process must stop before the "ran" line is
    // printed.
    EXPECT_DEATH(
        {
            auto answer = runBlocking(1s, std::string("timed out"), std::nullopt,
                                      [](std::stop_token) { return Answer(1); });
            std::fprintf(stderr, "ran: %d\n", answer.value_or(0));
        },
        "^$");
}

TEST(OnMainThread, RunsInlineOnTheMainThread) {
    ASSERT_TRUE(isMainThread());
    auto here = std::this_thread::get_id();
    // Nothing iterates the main loop here: the body can only have run in place.
    EXPECT_EQ(onMainThread([&] { return std::this_thread::get_id() == here ? 1 : 0; }), 1);
}

TEST(OnMainThread, HopsFromAnotherThreadAndWaits) {
    auto main = std::this_thread::get_id();
    // The hop can finish only because offMain iterates the main context while the worker waits.
    auto ranOn = offMain([] {
        EXPECT_FALSE(isMainThread());
        return onMainThread([] { return std::this_thread::get_id(); });
    });
    EXPECT_EQ(ranOn, main);
}

TEST(OnMainThreadAsync, QueuesFromAnotherThreadWithoutWaiting) {
    std::atomic<bool> ran{false};
    // join() returns although nothing has iterated the main context yet, which shows that the
    // caller did not wait for the body.
    std::thread([&] { onMainThreadAsync([&] { ran = true; }); }).join();
    // The caller has returned, and the body waits for the main loop.
    EXPECT_FALSE(ran);
    pumpUntil([&] { return ran.load(); });

    bool inline_ran = false;
    // On the main thread the body runs before the call returns, so a plain bool is enough.
    onMainThreadAsync([&] { inline_ran = true; });
    EXPECT_TRUE(inline_ran);
}

TEST(WithShellWindow, BorrowsTheWindowForTheCall) {
    // A bare GObject passed off as a window will do, since only its reference count is looked at
    // and no display is needed.
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto* window = reinterpret_cast<GtkWindow*>(object);
    unsigned during = withShellWindow(
        window, [](GtkWindow* w) { return reinterpret_cast<GObject*>(w)->ref_count; });
    // The test's own reference plus the one held during the call make 2; afterwards the count is
    // back to 1.
    EXPECT_EQ(during, 2u);
    EXPECT_EQ(object->ref_count, 1u);
    g_object_unref(object);
}

TEST(WithShellWindowDeathTest, OffTheMainThreadStopsWithFileAndLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message must name this file and a line number, so the stop is reported at the caller's
    // position.
    EXPECT_DEATH(std::thread([] {
                     withShellWindow(nullptr, [](GtkWindow*) { std::fprintf(stderr, "ran\n"); });
                 }).join(),
                 "expected the main thread's executor.*threading_test\\.cpp, line [0-9]+");
}

TEST(SerialQueue, RunsTasksInOrderOnItsNamedThread) {
    SerialQueue queue(kRecordingWriterQueue);
    EXPECT_EQ(queue.label(), "app.pimo.capture.recording-writer");
    std::vector<int> order;  // touched only on the queue
    for (int i = 0; i < 5; ++i)
        queue.async([&order, i] { order.push_back(i); });
    // Thrown on the queue's thread after the five tasks; the sync calls below would not be
    // answered if it ended that thread.
    queue.async([] { throw std::runtime_error("a failing task does not stop the queue"); });
    auto name = queue.sync([] {
        // Linux limits a thread's name to 15 characters and a terminator, hence 16 bytes.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    });
    EXPECT_EQ(name, "rec-writer");
    // Queued behind the five tasks, so it sees all their numbers, and it copies the vector on the
    // thread that filled it.
    EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace pimo_capture_native
