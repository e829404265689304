// The last, visible step of work that a `runBlocking` caller may give up on: a file replaced or a
// clipboard taken only while the caller still waits, so that a call answered with its time-out
// leaves nothing behind.
#pragma once

#include <mutex>
#include <stop_token>

namespace pimo_capture_native {

// Shared by the waiting caller and its task.
class Commitment {
  public:
    // Runs `step` unless the caller has given up, holding the lock while it runs so that giving up
    // waits for a step under way; false when it did not run. `stop` is the task's token:
    // `runBlocking` asks it to stop before it answers with its time-out, so a step that starts
    // after the deadline never runs, even before `abandon`.
    template <typename Step>
    bool commit(const std::stop_token& stop, Step&& step) {
        std::lock_guard lock(mutex_);
        if (abandoned_ || stop.stop_requested())
            return false;
        step();
        return true;
    }

    // The caller stops waiting: no step runs after this returns.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }

  private:
    std::mutex mutex_;  // guards `abandoned_`; held while a step runs
    bool abandoned_ = false;
};

}  // namespace pimo_capture_native
