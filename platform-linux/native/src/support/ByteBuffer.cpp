/*
 * Moves reply bytes into heap buffers that the receiver frees, and copies failure texts into the
 * caller's fixed-size memory.
 */
#include "platform-linux/native/src/support/ByteBuffer.hpp"

#include <algorithm>
#include <cstring>

vq_buffer* vq_buffer::retained(std::string bytes) {
    return new vq_buffer(std::move(bytes));
}

namespace pimo_capture_native {

void writeError(std::string_view message, char* buffer, std::intptr_t capacity) {
    if (buffer == nullptr || capacity < 1)
        return;
    // With a capacity of 8 at most 7 bytes are kept, leaving index 7 for the NUL.
    auto kept = std::min(message.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, message.data(), kept);
    buffer[kept] = '\0';
}

void storeErrorReply(vq_buffer** slot, std::string_view message) {
    if (slot != nullptr)
        *slot = ByteBuffer::retained(std::string(message));
}

}  // namespace pimo_capture_native
