// How replies and failure texts leave the native module: `ByteBuffer`, an immutable byte sequence
// handed to the receiver with its one reference, and `writeError`, the only writer of a caller's
// error text buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform-linux/native/bridge.h"

// The C type behind the bridge's opaque buffer pointer. Never changed after it is made, so any
// thread may read it. The module keeps no reference of its own: the receiver's is the only one,
// and `vq_buffer_free` ends the buffer.
struct vq_buffer final {
  public:
    // Wraps `bytes` (JSON, UTF-8 text or raw bytes, no terminator) and hands out the pointer with
    // its one reference.
    static vq_buffer* retained(std::string bytes);
    // The buffer behind `pointer`, borrowed for the duration of a call.
    static const vq_buffer& from(const vq_buffer* pointer) { return *pointer; }

    std::string_view bytes() const { return data_; }

    vq_buffer(const vq_buffer&) = delete;
    vq_buffer& operator=(const vq_buffer&) = delete;

  private:
    explicit vq_buffer(std::string bytes) : data_(std::move(bytes)) {}

    const std::string data_;
};

namespace pimo_capture_native {

using ByteBuffer = ::vq_buffer;

// Writes `message` into the caller's error text buffer: at most capacity - 1 bytes, cut on a byte
// (a multi-byte character at the limit may be split), then a NUL. Bytes after the NUL are left as
// they were. A null buffer or a capacity below 1 gets nothing.
void writeError(std::string_view message, char* buffer, std::intptr_t capacity);

// Stores a new buffer holding `message` in an error reply slot (a failure's only report there).
void storeErrorReply(vq_buffer** slot, std::string_view message);

}  // namespace pimo_capture_native
