// The task runtime shared by the commands and the shell: a worker pool on which asynchronous
// command bodies run as coroutines, and a blocking pool that takes every wait (disk, network,
// dialogs, native calls), so that no worker ever blocks.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace pimo_capture_lib::shell::tasks {

// Blocking work that did not complete: it threw, or it was dropped before it ran (the runtime
// is shutting down). The text names the task and repeats the failure's message when it has one.
struct TaskFailure {
    std::string text;
    bool operator==(const TaskFailure&) const = default;
};

template <typename T>
using Outcome = std::expected<T, TaskFailure>;

namespace detail {

TaskFailure panicked(std::string_view task, std::exception_ptr failure);
TaskFailure cancelled(std::string_view task);

// The one answer of a blocking job, handed back to the awaiting coroutine on its own executor;
// a job dropped unanswered answers that it was cancelled.
template <typename T, typename Handler, typename Executor>
class Completion {
  public:
    Completion(Handler handler, Executor executor, std::string task)
        : handler_(std::move(handler)), executor_(std::move(executor)), task_(std::move(task)) {}
    ~Completion() {
        if (handler_)
            complete(std::unexpected(cancelled(task_)));
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    void complete(Outcome<T> outcome) {
        if (!handler_)
            return;
        asio::post(executor_,
                   [handler = std::move(*handler_), outcome = std::move(outcome)]() mutable {
                       std::move(handler)(std::move(outcome));
                   });
        handler_.reset();
    }
    const std::string& task() const { return task_; }

  private:
    std::optional<Handler> handler_;
    Executor executor_;
    std::string task_;
};

}  // namespace detail

class TaskRuntime;

// A coroutine's wait for a deadline of the monotonic clock that another thread, or the runtime
// shutting down, cuts short. Once cut short, every later wait ends at once.
class Sleeper {
  public:
    explicit Sleeper(TaskRuntime& tasks);
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    // Inside a coroutine on the worker pool: true once `deadline` is reached, false when cut short.
    asio::awaitable<bool> until(std::chrono::steady_clock::time_point deadline);
    // Ends the wait under way and every later one. Any thread.
    void interrupt();

  private:
    TaskRuntime& tasks_;
    std::mutex mutex_;  // guards `timer_`'s calls and `interrupted_`
    asio::steady_timer timer_;
    bool interrupted_ = false;
};

struct Options {
    unsigned workers = 4;
    unsigned blocking = 8;
};

class TaskRuntime {
  public:
    explicit TaskRuntime(Options options = {});
    // Stops both pools and waits for the threads; work not yet started is dropped.
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    asio::thread_pool::executor_type workers() { return workers_.get_executor(); }

    // Starts `body` on the worker pool, detached: nothing waits for it. `body` catches what it
    // cares about; anything it lets escape is logged.
    void spawn(std::string task, asio::awaitable<void> body);

    // Inside a coroutine on the worker pool: runs `work` on the blocking pool and resumes, back
    // on the worker pool, with its value, or with the failure when it threw or was dropped.
    template <typename F, typename T = std::invoke_result_t<F&>>
    asio::awaitable<Outcome<T>> blocking(std::string task, F work) {
        auto initiate = [this](auto handler, std::string task, F work) {
            auto executor = asio::get_associated_executor(handler, workers());
            using Done = detail::Completion<T, decltype(handler), decltype(executor)>;
            auto done = std::make_shared<Done>(std::move(handler), executor, std::move(task));
            // Refused once shutting down: a job posted after the blocking threads ended would
            // never run nor answer, and its body would hold the worker pool's join for ever.
            std::lock_guard stop(stop_mutex_);
            if (cancelled_.load())
                return;  // `done` answers that the task was cancelled
            asio::post(blocking_, [this, done, work = std::move(work)]() mutable {
                if (cancelled_.load())
                    return;  // `done` answers that the task was cancelled
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        done->complete({});
                    } else {
                        done->complete(work());
                    }
                } catch (...) {
                    done->complete(
                        std::unexpected(detail::panicked(done->task(), std::current_exception())));
                }
            });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome<T>)>(
            initiate, asio::use_awaitable, std::move(task), std::move(work));
    }

    // Fire and forget on the blocking pool (the shell's waits that nobody awaits); a throw is
    // logged with the task's name.
    void spawn_blocking(std::string task, std::function<void()> work);

    // Drops blocking work not yet started and refuses more: each waiting body resumes with
    // "task <name> was cancelled", and every `Sleeper` is cut short. For shutting down.
    void cancel_blocking();
    // Whether `cancel_blocking` was called.
    bool stopping() const { return cancelled_.load(); }

  private:
    friend class Sleeper;

    // Guards the check of `cancelled_` with each post to the blocking pool, and `sleepers_`.
    std::mutex stop_mutex_;
    std::atomic<bool> cancelled_{false};
    std::set<Sleeper*> sleepers_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace pimo_capture_lib::shell::tasks
