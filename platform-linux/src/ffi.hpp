// The adapter's side of the bridge conventions: reading reply buffers, error text buffers and
// error reply buffers into owned values and core errors, C strings for paths, the once-filled
// callback slots, and the guard that keeps a failing handler from unwinding into the native module.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/error.hpp"
#include "platform-linux/native/bridge.h"

namespace pimo_capture_platform_linux::ffi {

using pimo_capture_core::Error;
using pimo_capture_core::Result;

inline constexpr std::string_view kLogTarget = "pimo_capture_platform_linux::ffi";

// The capacity of an error text buffer: 1024 bytes, 512 for the screenshot and the file copy.
inline constexpr std::intptr_t kErrorCapacity = 1024;
inline constexpr std::intptr_t kShortErrorCapacity = 512;

// Reads a buffer the native side handed over: its length (a negative answer counts as 0), then a
// copy of exactly that length. Nothing when the copy is refused. Never frees the buffer.
std::optional<std::string> read_buffer(const vq_buffer* buffer);

// The text of a caller-owned error buffer: the bytes up to the first NUL (all of them without
// one), with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string error_message(const char* buffer, std::size_t capacity);

// `bytes` as text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// `bytes` as text, or the platform error with the decoder's description of the first bad byte.
Result<std::string> utf8_text(std::string bytes);

// A NUL-terminated copy of the path's bytes; a NUL inside fails with "path contains NUL".
Result<std::string> path_cstring(const std::filesystem::path& path);

// `text` as a NUL-terminated copy; nothing when it holds a NUL byte.
std::optional<std::string> c_string(std::string_view text);

// A zero-filled error text buffer for one bridge call.
class ErrorBuffer {
  public:
    explicit ErrorBuffer(std::intptr_t capacity = kErrorCapacity)
        : bytes_(static_cast<std::size_t>(capacity), '\0') {}

    char* data() { return bytes_.data(); }
    std::intptr_t capacity() const { return static_cast<std::intptr_t>(bytes_.size()); }
    // What the native side wrote, read by `error_message`.
    std::string message() const { return error_message(bytes_.data(), bytes_.size()); }
    // The platform error carrying that text.
    Error error() const { return Error::platform(message()); }

  private:
    std::vector<char> bytes_;
};

// A reply (or error reply) slot, null before the call; frees what the native side stored there
// exactly once, when it goes out of scope.
class ReplyBuffer {
  public:
    ReplyBuffer() = default;
    ~ReplyBuffer();
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    // The out-parameter to pass to the bridge call.
    vq_buffer** slot() { return &buffer_; }
    bool present() const { return buffer_ != nullptr; }
    // The bytes, read with `read_buffer`; nothing when absent or when the copy is refused.
    std::optional<std::string> read() const;

  private:
    vq_buffer* buffer_ = nullptr;
};

// The reply of a call that reports success by a flag, with its error text buffer and its reply
// buffer: the native message when `ok` is false, `missing` when no buffer came back, `invalid`
// when it could not be copied, else its bytes. The buffer is freed by its owner in every case.
Result<std::string> reply_bytes(bool ok, const ReplyBuffer& reply, const ErrorBuffer& error,
                                std::string_view missing, std::string_view invalid);

// The failure of a call that reports it in an error reply buffer: the buffer's text (even when
// empty) when there is one that can be read, else `fallback`; the platform error in both cases.
// The buffer is freed by its owner in every case.
Error buffer_error(const ReplyBuffer& error, std::string_view fallback);

// Writes "the {tag} callback panicked: {message}" at level Error.
void log_panic(std::string_view tag, std::string_view message);

// The message a caught failure carries: an exception's text, a thrown string, else "no message".
std::string panic_message(std::exception_ptr failure);

// Runs `call`, answering its result; when something unwinds out of it, logs the panic with `tag`
// and answers `fallback`. Nothing unwinds out of the guard (but a failure while logging ends the
// process).
template <typename R, typename Call>
R guard(std::string_view tag, R fallback, Call&& call) noexcept {
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        log_panic(tag, panic_message(std::current_exception()));
        return fallback;
    }
}

template <typename Call>
void guard(std::string_view tag, Call&& call) noexcept {
    try {
        std::forward<Call>(call)();
    } catch (...) {
        log_panic(tag, panic_message(std::current_exception()));
    }
}

// A process-wide slot for one handler of the shell: empty at start, filled at most once, never
// emptied or replaced. The handler may be called from any thread through a shared reference, so it
// does its own locking. It is never destroyed: it lives until the process ends.
template <typename Signature>
class HandlerSlot;

template <typename R, typename... Args>
class HandlerSlot<R(Args...)> {
  public:
    using Handler = std::function<R(Args...)>;

    // Moves `handler` into the slot unless it is already filled (waiting for a filling that is
    // under way); true when this call's handler went in.
    bool fill(Handler handler) {
        bool filled = false;
        std::call_once(once_, [&] {
            handler_.store(new Handler(std::move(handler)), std::memory_order_release);
            filled = true;
        });
        return filled;
    }

    // The handler, or null while the slot is empty.
    const Handler* get() const { return handler_.load(std::memory_order_acquire); }

    // Calls the handler under the guard tagged `tag`; nothing happens while the slot is empty.
    void dispatch(std::string_view tag, Args... args) const noexcept requires std::is_void_v<R> {
        if (const auto* handler = get())
            guard(tag, [&] { (*handler)(args...); });
    }

  private:
    std::once_flag once_;
    std::atomic<const Handler*> handler_{nullptr};
};

}  // namespace pimo_capture_platform_linux::ffi
