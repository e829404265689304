#include "framework/src/main_thread.hpp"

#include <deque>
#include <mutex>

#include <glib.h>

namespace pimo_framework::main_thread {

struct Funnel::Queue {
    GMainContext* context;
    std::mutex mutex;  // guards the three members below
    std::deque<std::function<void()>> closures;
    bool scheduled = false;  // a dispatch source is attached and will drain `closures`
    bool closed = false;

    // Runs every closure queued so far, in order; later ones get a source of their own.
    static gboolean drain(gpointer data) {
        auto& self = **static_cast<std::shared_ptr<Queue>*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self.mutex);
            batch.swap(self.closures);
            self.scheduled = false;
        }
        for (auto& closure : batch)
            closure();
        return G_SOURCE_REMOVE;
    }
};

Funnel::Funnel(GMainContext* context)
    : main_(std::this_thread::get_id()), queue_(std::make_shared<Queue>()) {
    queue_->context = g_main_context_ref(context);
}

Funnel::~Funnel() {
    close();
    g_main_context_unref(queue_->context);
}

Result<void> Funnel::run(std::function<void()> closure) {
    bool attach = false;
    bool here = is_main_thread();
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed)
            return fail("the main loop has ended");
        if (!here) {
            queue_->closures.push_back(std::move(closure));
            attach = !queue_->scheduled;
            queue_->scheduled = true;
        }
    }
    if (here) {
        closure();
        return {};
    }
    if (attach) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source, &Queue::drain, new std::shared_ptr<Queue>(queue_),
            [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
        g_source_attach(source, queue_->context);
        g_source_unref(source);
    }
    return {};
}

void Funnel::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        dropped.swap(queue_->closures);
    }
    // Dropped closures are destroyed outside the lock: their captures may call `run` again.
}

}  // namespace pimo_framework::main_thread
