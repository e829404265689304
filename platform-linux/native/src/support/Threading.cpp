/*
 * Implements the passage of work between threads: onto the GLib default main context, or onto a
 * fresh detached thread. Work for the main thread is moved to the heap and handed to a GLib
 * source, which runs it once and frees it; the waiting variant wraps its body in such a task and
 * carries any exception back through a shared record. Work posted this way runs only while the
 * default main context is being iterated.
 */
#include "platform-linux/native/src/support/Threading.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <glib-object.h>
#include <glib.h>

#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

const std::string& bridgeTarget() {
    static const std::string target = log::target("bridge");
    return target;
}

gboolean runPosted(gpointer data) {
    auto& task = *static_cast<std::move_only_function<void()>*>(data);
    try {
        task();
    } catch (...) {
        // Nothing may unwind into the main loop; nobody waits for this task's outcome.
        detail::logLostFailure("a main-thread task", std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, so a task is freed whether or not it has run.
void freePosted(gpointer data) {
    delete static_cast<std::move_only_function<void()>*>(data);
}

}  // namespace

bool isMainThread() {
    // On Linux the first thread's kernel id equals the process id.
    return gettid() == getpid();
}

void stopProcess() {
    std::abort();
}

void requireMainThread(std::source_location where) {
    if (isMainThread())
        return;
    std::fprintf(stderr,
                 "Fatal error: expected the main thread's executor, called on another "
                 "thread: file %s, line %u\n",
                 where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

namespace detail {

void postToMain(std::move_only_function<void()> task) {
    // An idle source always defers, even on a thread that could acquire the context itself.
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority and would wait behind other pending main-loop work.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, new std::move_only_function<void()>(std::move(task)),
                          freePosted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// The caller must not be the main thread: it would wait for a task that only it can run.
void runOnMainAndWait(std::move_only_function<void()> body) {
    struct Call {
        std::mutex mutex;  // guards `done` and `failure`
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr failure;
    } call;
    postToMain([&call, &body] {
        std::exception_ptr failure;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(call.mutex);
            call.failure = std::move(failure);
            call.done = true;
        }
        call.finished.notify_one();
    });
    std::unique_lock lock(call.mutex);
    call.finished.wait(lock, [&] { return call.done; });
    if (call.failure)
        std::rethrow_exception(call.failure);
}

bool startDetached(std::optional<TaskPriority> priority, std::move_only_function<void()> task) {
    int niceness = 0;
    if (priority == TaskPriority::background)
        niceness = 10;
    else if (priority == TaskPriority::utility)
        niceness = 5;
    // Covers only starting the thread; an exception leaving the task on the new thread would end
    // the process, so the task must catch its own.
    try {
        std::thread([niceness, task = std::move(task)]() mutable {
            if (niceness != 0) {
                // Per-thread on Linux; lowering needs no privilege, and failing leaves it as is.
                errno = 0;
                // A nice value of -1 is a legitimate answer, so errno tells failure apart. From
                // nice 0, background ends at 10 and utility at 5.
                int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                if (errno == 0)
                    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), current + niceness);
            }
            task();
        }).detach();
        return true;
    } catch (const std::system_error& error) {
        log::logger(bridgeTarget()).error("cannot start a blocking task: {}", error.what());
        return false;
    }
}

void logLostFailure(const char* where, std::exception_ptr failure) {
    log::logger(bridgeTarget()).error("{} failed: {}", where, log::describe(std::move(failure)));
}

BorrowedObject::BorrowedObject(void* object) : object_(object) {
    g_object_ref(object_);
}

BorrowedObject::~BorrowedObject() {
    g_object_unref(object_);
}

}  // namespace detail

}  // namespace pimo_capture_native
