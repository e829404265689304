/*
 * Runs detached jobs, shuts the two pools down and provides sleeps that can be cut short.
 * `cancel_blocking` sets `cancelled_` and interrupts each registered `Sleeper`, which lets waiting
 * coroutines finish before the pools are joined. Where both locks are needed, the runtime's
 * `stop_mutex_` is taken before a sleeper's `mutex_`.
 */
#include "app/src/shell/tasks.hpp"

#include <asio/redirect_error.hpp>

#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::tasks {

namespace log = pimo_capture_core::log;

namespace {
constexpr std::string_view kTarget = "pimo_capture_lib::tasks";
}

namespace detail {

TaskFailure panicked(std::string_view task, std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& thrown) {
        return {fmt::format("task {} panicked with message \"{}\"", task, thrown.what())};
    } catch (...) {
        return {fmt::format("task {} panicked", task)};
    }
}

TaskFailure cancelled(std::string_view task) {
    return {fmt::format("task {} was cancelled", task)};
}

}  // namespace detail

TaskRuntime::TaskRuntime(Options options)
    : workers_(options.workers), blocking_(options.blocking) {}

TaskRuntime::~TaskRuntime() {
    cancel_blocking();
    // The blocking pool is joined while the workers still run, so the coroutines its last answers
    // resume can finish there.
    blocking_.join();
    workers_.join();
}

void TaskRuntime::spawn(std::string task, asio::awaitable<void> body) {
    asio::co_spawn(workers(), std::move(body),
                   [task = std::move(task)](std::exception_ptr failure) {
                       if (failure)
                           log::error(kTarget, "{}", detail::panicked(task, failure).text);
                   });
}

void TaskRuntime::spawn_blocking(std::string task, std::function<void()> work) {
    std::lock_guard stop(stop_mutex_);
    if (cancelled_.load())
        return;
    asio::post(blocking_, [this, task = std::move(task), work = std::move(work)] {
        // Checked again at the start, for jobs queued before the cancel: with 8 threads busy and
        // 10 jobs posted, the last 2 are dropped.
        if (cancelled_.load())
            return;
        try {
            work();
        } catch (...) {
            log::error(kTarget, "{}", detail::panicked(task, std::current_exception()).text);
        }
    });
}

void TaskRuntime::cancel_blocking() {
    std::lock_guard stop(stop_mutex_);
    cancelled_.store(true);
    for (Sleeper* sleeper : sleepers_)
        sleeper->interrupt();
}

Sleeper::Sleeper(TaskRuntime& tasks) : tasks_(tasks), timer_(tasks.workers()) {
    std::lock_guard stop(tasks_.stop_mutex_);
    // A sleeper made after `cancel_blocking` has missed its loop, so it starts out interrupted.
    interrupted_ = tasks_.cancelled_.load();
    tasks_.sleepers_.insert(this);
}

Sleeper::~Sleeper() {
    // Waits for a running `cancel_blocking`, which therefore never reaches a destroyed sleeper.
    std::lock_guard stop(tasks_.stop_mutex_);
    tasks_.sleepers_.erase(this);
}

asio::awaitable<bool> Sleeper::until(std::chrono::steady_clock::time_point deadline) {
    // The timer is armed and cancelled under the lock only: `interrupt` comes from any thread.
    auto initiate = [this, deadline](auto handler) {
        std::lock_guard lock(mutex_);
        // Once interrupted, the earliest time point makes the wait expire at once.
        timer_.expires_at(interrupted_ ? std::chrono::steady_clock::time_point::min() : deadline);
        timer_.async_wait(std::move(handler));
    };
    std::error_code ignored;
    // Keeps a cancelled timer from throwing; `interrupted_` alone decides the answer.
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    co_await asio::async_initiate<decltype(token), void(std::error_code)>(initiate, token);
    bool reached = false;
    {
        std::lock_guard lock(mutex_);
        reached = !interrupted_;
    }
    co_return reached;
}

void Sleeper::interrupt() {
    std::lock_guard lock(mutex_);
    // The flag also covers a wait not yet armed, which the timer's `cancel` would not touch.
    interrupted_ = true;
    timer_.cancel();
}

}  // namespace pimo_capture_lib::shell::tasks
