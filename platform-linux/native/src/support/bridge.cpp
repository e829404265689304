// The support area's bridge functions: the reply buffers the caller reads and frees, and the
// caller's log handler.
#include <cstring>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

using namespace pimo_capture_native;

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

VQ_API void vq_set_log_handler(vq_log_callback callback) {
    pimo_capture_native::log::set_handler(callback);
}
