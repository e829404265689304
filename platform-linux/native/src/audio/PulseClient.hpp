// One connection to the PulseAudio server (PipeWire answers the same protocol) on a threaded main
// loop of its own: device queries and record streams run on it.
#pragma once

#include <pulse/pulseaudio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace pimo_capture_native {

inline constexpr const char* kSoundServerUnavailable = "The sound server is not running";

class PulseClient final {
  public:
    // Connects without spawning a server; fails with kSoundServerUnavailable when none answers.
    static std::expected<std::unique_ptr<PulseClient>, std::string> connect();

    // Ends the loop's thread, then the connection.
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock: callbacks are not running while it is held.
    class Lock {
      public:
        explicit Lock(const PulseClient& client) : loop_(client.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    // Under the lock: waits until `operation` is done (its callbacks signal the loop); false when
    // it could not start or the connection failed meanwhile.
    bool await(pa_operation* operation) const;

  private:
    PulseClient() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace pimo_capture_native
