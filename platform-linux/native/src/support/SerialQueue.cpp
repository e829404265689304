/*
 * Runs queued tasks one after another on a thread the queue owns. Callers append under the mutex
 * and wake the worker, which takes one task at a time and runs it with the mutex released.
 * Destruction sets a stop flag, and the worker leaves its loop only once that flag is set and the
 * queue is empty.
 */
#include "platform-linux/native/src/support/SerialQueue.hpp"

#include <pthread.h>

#include "platform-linux/native/src/support/Bundle.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::size_t kThreadNameBytes = 15;

constexpr bool fitsThreadName(QueueName name) {
    return name.thread.size() <= kThreadNameBytes;
}
static_assert(fitsThreadName(kRecordingWriterQueue) && fitsThreadName(kCameraControlQueue) &&
              fitsThreadName(kCameraWriterQueue) && fitsThreadName(kLayerRendererQueue) &&
              fitsThreadName(kInputStoreQueue));

}  // namespace

SerialQueue::SerialQueue(QueueName name)
    : label_(std::string(kBundleIdentifier) + std::string(name.suffix)) {
    // Owned by the lambda, because the worker may read the name after the constructor has
    // returned, and c_str() supplies the terminator a string_view lacks.
    std::string thread(name.thread.substr(0, kThreadNameBytes));
    worker_ = std::thread([this, thread] {
        pthread_setname_np(pthread_self(), thread.c_str());
        run();
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Empty here means stopping, so tasks queued before the stop still run.
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            log::logger(label_).error("a task failed: {}", log::describe(std::current_exception()));
        }
    }
}

}  // namespace pimo_capture_native
