/*
 * Opens a connection to the sound server on a threaded main loop and blocks the caller until it is
 * ready or has failed. Callbacks run on the loop's thread and signal it; callers hold the lock and
 * sleep in a wait, which releases the lock meanwhile, then check the state again.
 */
#include "platform-linux/native/src/audio/PulseClient.hpp"

namespace pimo_capture_native {
namespace {

void signalLoop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

bool contextGood(pa_context* context) {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

}  // namespace

std::expected<std::unique_ptr<PulseClient>, std::string> PulseClient::connect() {
    std::unique_ptr<PulseClient> client(new PulseClient());
    client->loop_ = pa_threaded_mainloop_new();
    if (client->loop_ == nullptr)
        return std::unexpected(kSoundServerUnavailable);
    client->context_ = pa_context_new(pa_threaded_mainloop_get_api(client->loop_), "Pimo Capture");
    if (client->context_ == nullptr)
        return std::unexpected(kSoundServerUnavailable);
    // Set before connecting, so that no state change goes by without waking the wait below.
    pa_context_set_state_callback(client->context_, signalLoop, client->loop_);
    if (pa_context_connect(client->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(client->loop_) < 0)
        return std::unexpected(kSoundServerUnavailable);
    // Declared after the client, so a failing return unlocks the loop before the client's
    // destructor stops it; stopping joins the thread and must not happen with the lock held.
    Lock lock(*client);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(client->context_);
        if (state == PA_CONTEXT_READY)
            return client;
        if (!PA_CONTEXT_IS_GOOD(state))
            return std::unexpected(kSoundServerUnavailable);
        pa_threaded_mainloop_wait(client->loop_);
    }
}

// With the thread stopped first, no callback can run while the context is taken down without the
// lock. Members still null after a failed connect are skipped.
PulseClient::~PulseClient() {
    if (loop_ != nullptr)
        pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr)
        pa_threaded_mainloop_free(loop_);
}

bool PulseClient::await(pa_operation* operation) const {
    if (operation == nullptr)
        return false;
    // A loop, because a wakeup may be meant for something else and proves nothing about this
    // operation.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && contextGood(context_))
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

}  // namespace pimo_capture_native
