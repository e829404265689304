// A serial queue of the native module: one thread that runs its tasks one at a time, in the order
// they were queued. Log lines name the queue by its label, the bundle identifier and a suffix
// ("app.pimo.capture.recording-writer"); its thread carries a short name, since Linux keeps 15
// bytes of a thread's name.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace pimo_capture_native {

// The label suffix and thread name of one queue.
struct QueueName {
    std::string_view suffix;
    std::string_view thread;
};

inline constexpr QueueName kRecordingWriterQueue{".recording-writer", "rec-writer"};
inline constexpr QueueName kCameraControlQueue{".camera-control", "camera-control"};
inline constexpr QueueName kCameraWriterQueue{".camera-writer", "camera-writer"};
inline constexpr QueueName kLayerRendererQueue{".layer-renderer", "layer-renderer"};
inline constexpr QueueName kInputStoreQueue{".input-store", "input-store"};

class SerialQueue {
  public:
    explicit SerialQueue(QueueName name);
    // Runs the tasks still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

    // Queues `task`. A task that throws is logged under the label; the queue goes on.
    void async(std::move_only_function<void()> task);

    // Runs `body` on the queue after the tasks queued before it and answers its value; called
    // on the queue's own thread it runs at once.
    template <typename Body>
    std::invoke_result_t<Body&> sync(Body&& body);

  private:
    void run();

    std::string label_;
    std::mutex mutex_;  // guards `tasks_` and `stopping_`
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

template <typename Body>
std::invoke_result_t<Body&> SerialQueue::sync(Body&& body) {
    using Value = std::invoke_result_t<Body&>;
    if (isCurrent())
        return body();
    std::mutex mutex;  // guards `done`, `value` and `failure`
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Value>, bool, std::optional<Value>> value{};
    async([&] {
        std::exception_ptr thrown;
        try {
            if constexpr (std::is_void_v<Value>)
                body();
            else
                value.emplace(body());
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard lock(mutex);
        failure = std::move(thrown);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Value>)
        return std::move(*value);
}

}  // namespace pimo_capture_native
