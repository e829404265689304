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
    auto kept = std::min(message.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, message.data(), kept);
    buffer[kept] = '\0';
}

void storeErrorReply(vq_buffer** slot, std::string_view message) {
    if (slot != nullptr)
        *slot = ByteBuffer::retained(std::string(message));
}

}  // namespace pimo_capture_native

extern "C" {

intptr_t vq_buffer_len(const vq_buffer* buffer) {
    if (buffer == nullptr)
        return 0;
    return static_cast<intptr_t>(vq_buffer::from(buffer).bytes().size());
}

bool vq_buffer_copy(const vq_buffer* buffer, uint8_t* destination, intptr_t length) {
    if (buffer == nullptr)
        return false;
    auto bytes = vq_buffer::from(buffer).bytes();
    if (length < 0 || static_cast<std::size_t>(length) != bytes.size())
        return false;
    if (!bytes.empty())
        std::memcpy(destination, bytes.data(), bytes.size());
    return true;
}

void vq_buffer_free(vq_buffer* buffer) {
    delete buffer;
}

}  // extern "C"
