// The main-thread funnel: any thread hands a closure to the thread that runs the GLib main
// context; it runs at once when the caller is already there, otherwise later, in order.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "framework/src/error.hpp"

typedef struct _GMainContext GMainContext;

namespace pimo_framework::main_thread {

class Funnel {
  public:
    // Made on the main thread, which it then recognises; `context` is the one it dispatches on.
    explicit Funnel(GMainContext* context);
    ~Funnel();
    Funnel(const Funnel&) = delete;
    Funnel& operator=(const Funnel&) = delete;

    bool is_main_thread() const { return std::this_thread::get_id() == main_; }

    // Fails only once the funnel is closed: the closure is then dropped unrun.
    Result<void> run(std::function<void()> closure);

    // No closure is scheduled after this; those still queued are dropped (main thread).
    void close();

  private:
    struct Queue;
    std::thread::id main_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace pimo_framework::main_thread
