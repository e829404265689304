/*
 * Admits one operation at a time through an atomic flag, without waiting, and keeps the newest id
 * and revision pair.
 */
#include "platform-linux/native/src/recording/RecordingRunner.hpp"

namespace pimo_capture_native {

RecordingOperations& RecordingOperations::shared() {
    static RecordingOperations instance;
    return instance;
}

std::expected<std::string, RecordingError> RecordingOperations::perform(
    std::stop_token stop, RecordingOperation operation) {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true))
        return std::unexpected(RecordingError(kOperationStillFinishing));
    // Comes after the exchange, so a refused caller never clears the flag of the running
    // operation; the destructor also clears it on an exception.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{running_};
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    auto outcome = operation(stop);
    if (outcome && stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    return outcome;
}

bool RecordingUpdateOrder::accept(std::uint32_t newId, std::uint32_t newRevision) {
    // With 1 and 9 stored, 2 and 0 is accepted, but 1 and 9 again is not.
    if (newId > id || (newId == id && newRevision > revision)) {
        id = newId;
        revision = newRevision;
        return true;
    }
    return false;
}

}  // namespace pimo_capture_native
