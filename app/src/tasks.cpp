/*
 * Runs named background work on two pools, coroutines on one and blocking calls on the other, and
 * logs an exception that escapes a task together with the task's name. Destruction cancels
 * blocking work that has not begun, then waits for both pools.
 */
#include "app/src/tasks.hpp"

#include "core/src/log.hpp"

namespace pimo_capture_lib::tasks {

namespace log = pimo_capture_core::log;

namespace {
constexpr std::string_view kTarget = "pimo_capture_lib::tasks";
}

namespace detail {

// Rethrowing is how the type and message inside an exception_ptr are reached. The pointer must not
// be null, so spawn tests it before calling.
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
    // Must come before the joins: queued jobs then return at once instead of each running to its
    // end.
    cancel_blocking();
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
    asio::post(blocking_, [this, task = std::move(task), work = std::move(work)] {
        // Read once as the job starts, so work already under way is not interrupted.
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
    cancelled_.store(true);
}

}  // namespace pimo_capture_lib::tasks
