// Two small pieces of ordering for recordings: `RecordingOperations` admits one start or control
// at a time and refuses a second at once instead of queueing it, and `RecordingUpdateOrder` tells
// the recording HUD whether a state it receives is newer than the last one it showed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

inline constexpr const char* kOperationStillFinishing =
    "A previous recording operation is still finishing";

using RecordingOperation =
    std::move_only_function<std::expected<std::string, RecordingError>(std::stop_token)>;

class RecordingOperations final {
  public:
    static RecordingOperations& shared();

    // Runs `operation` on the calling thread unless another one runs ("A previous recording
    // operation is still finishing", at once). A stop requested before it runs or by the time it
    // returns discards its text and answers the cancellation. The runner stays busy until the
    // operation returns, also when its caller has stopped waiting.
    std::expected<std::string, RecordingError> perform(std::stop_token stop,
                                                       RecordingOperation operation);

    bool running() const { return running_.load(); }

  private:
    std::atomic<bool> running_ = false;
};

// The newest (recording id, revision) pair the HUD has shown.
struct RecordingUpdateOrder {
    std::uint32_t id = 0;
    std::uint32_t revision = 0;

    // A newer recording always wins; within one recording only a higher revision. On acceptance
    // the pair is stored.
    bool accept(std::uint32_t id, std::uint32_t revision);
};

}  // namespace pimo_capture_native
