// Where a bridge function may run. The main thread is the process's first thread, the one that
// runs GTK and the GLib default main context; other threads reach it by queueing work on that
// context. The helpers enforce the entry-point kinds: `runBlocking` (never on the main thread),
// `onMainThread` (the caller waits), `onMainThreadAsync` (the caller does not wait) and
// `withShellWindow` / `requireMainThread` (main thread only).
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <type_traits>
#include <utility>

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

bool isMainThread();

// Stops the process at once, with no message: a blocking call was made on the main thread.
[[noreturn]] void stopProcess();

// Stops the process with a fatal error naming the check's file and line unless the calling thread
// is the main thread.
void requireMainThread(std::source_location where = std::source_location::current());

// How a detached `runBlocking` task is scheduled: its thread's nice value is raised by 10 for
// `background` and by 5 for `utility`; `userInitiated` (and no priority) keeps the caller's.
enum class TaskPriority { background, utility, userInitiated };

namespace detail {

// Queues `task` on the main thread's context; it runs there later, never inline.
void postToMain(std::move_only_function<void()> task);

// Runs `body` on the main thread and waits until it has run there; an exception it throws is
// thrown again on the calling thread.
void runOnMainAndWait(std::move_only_function<void()> body);

// Starts `task` on a new detached thread at `priority`; false when no thread could be started.
bool startDetached(std::optional<TaskPriority> priority, std::move_only_function<void()> task);

// Logs an operation that failed by throwing where nobody could receive the failure.
void logLostFailure(const char* where, std::exception_ptr failure);

// Holds a GObject reference for the duration of a call.
class BorrowedObject {
  public:
    explicit BorrowedObject(void* object);
    ~BorrowedObject();
    BorrowedObject(const BorrowedObject&) = delete;
    BorrowedObject& operator=(const BorrowedObject&) = delete;

  private:
    void* object_;
};

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

}  // namespace detail

// Runs `body` on the main thread and answers its value: inline on the main thread, otherwise the
// calling thread waits until the main thread has run it. Never call it from a thread the main
// thread is waiting for.
template <typename Body>
std::invoke_result_t<Body&> onMainThread(Body&& body) {
    using Value = std::invoke_result_t<Body&>;
    if (isMainThread())
        return body();
    if constexpr (std::is_void_v<Value>) {
        detail::runOnMainAndWait([&body] { body(); });
    } else {
        std::optional<Value> value;
        detail::runOnMainAndWait([&body, &value] { value.emplace(body()); });
        return std::move(*value);
    }
}

// Runs `body` at once on the main thread; from any other thread it is queued there and the call
// returns without waiting.
template <typename Body>
void onMainThreadAsync(Body&& body) {
    if (isMainThread()) {
        body();
        return;
    }
    detail::postToMain(std::forward<Body>(body));
}

// Runs `body` with the framework's window, on the main thread only (elsewhere the process stops,
// naming the caller's file and line). The window is borrowed: referenced during the call, never
// taken over.
template <typename Body>
std::invoke_result_t<Body&, GtkWindow*> withShellWindow(
    GtkWindow* window, Body&& body, std::source_location where = std::source_location::current()) {
    requireMainThread(where);
    detail::BorrowedObject borrowed(window);
    return body(window);
}

// Blocks the calling thread (never the main thread: there the process stops) until `operation`
// ends or `timeout` has passed on the monotonic clock, whichever comes first.
//
// `operation` takes a `std::stop_token` and answers `std::expected<T, E>`; it runs on a detached
// thread. Its value or its own failure is answered unchanged. At the deadline the operation is
// asked to stop (cooperatively) and `timeoutError` is answered at once; an outcome that arrives
// later is dropped when the operation's thread ends. An operation that throws, or that cannot be
// started, also answers `timeoutError`.
template <typename Operation, typename Rep, typename Period, typename E>
std::invoke_result_t<Operation&, std::stop_token> runBlocking(
    std::chrono::duration<Rep, Period> timeout, E timeoutError,
    std::optional<TaskPriority> priority, Operation operation) {
    using Outcome = std::invoke_result_t<Operation&, std::stop_token>;
    static_assert(detail::IsExpected<Outcome>::value, "the operation answers a std::expected");
    static_assert(std::is_same_v<typename Outcome::error_type, E>,
                  "the time-out error has the operation's error type");
    if (isMainThread())
        stopProcess();

    // Shared by the waiting call and the task; freed when the last of them lets go.
    struct Slot {
        std::mutex mutex;  // guards `outcome` and `signalled`
        std::condition_variable signal;
        std::optional<Outcome> outcome;
        bool signalled = false;
    };
    auto slot = std::make_shared<Slot>();
    std::stop_source stop;

    bool started = detail::startDetached(
        priority, [slot, token = stop.get_token(), op = std::move(operation)]() mutable {
            std::optional<Outcome> outcome;
            try {
                outcome.emplace(op(token));
            } catch (...) {
                detail::logLostFailure("runBlocking", std::current_exception());
            }
            {
                std::lock_guard lock(slot->mutex);
                if (outcome)
                    slot->outcome.emplace(std::move(*outcome));
                slot->signalled = true;
            }
            slot->signal.notify_one();
        });
    if (!started)
        return std::unexpected(std::move(timeoutError));

    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(slot->mutex);
    if (slot->signal.wait_until(lock, deadline, [&] { return slot->signalled; })) {
        if (slot->outcome)
            return std::move(*slot->outcome);
        return std::unexpected(std::move(timeoutError));
    }
    lock.unlock();
    stop.request_stop();
    return std::unexpected(std::move(timeoutError));
}

}  // namespace pimo_capture_native
