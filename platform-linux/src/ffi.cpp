/*
 * Turns what a bridge call leaves in C buffers into owned strings and core errors. Reply and error
 * slots are both read through `ReplyBuffer::read`, and the results are copies, so they stay valid
 * after the slot's destructor frees the native buffer. Native error text is decoded leniently, so
 * a bad byte cannot hide the failure it describes, while `utf8_text` refuses such bytes.
 */
#include "platform-linux/src/ffi.hpp"

#include <cstring>

#include "core/src/log.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_platform_linux::ffi {

namespace utf8 = pimo_capture_native::utf8;

std::optional<std::string> read_buffer(const vq_buffer* buffer) {
    // Clamped before the cast: -1 as `size_t` would be a huge size and the string's construction
    // would throw.
    intptr_t length = vq_buffer_len(buffer);
    if (length < 0)
        length = 0;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!vq_buffer_copy(buffer, reinterpret_cast<uint8_t*>(bytes.data()), length))
        return std::nullopt;
    return bytes;
}

std::string error_message(const char* buffer, std::size_t capacity) {
    if (buffer == nullptr)
        return {};
    // The search is bounded by `capacity`, so a full buffer without a NUL is not read past its
    // end: "ab" in 4 zero-filled bytes gives length 2, "abcd" gives 4.
    const void* end = std::memchr(buffer, '\0', capacity);
    std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer) : capacity;
    return utf8::lossy(std::string_view(buffer, length));
}

std::string lossy_text(std::string_view bytes) {
    return utf8::lossy(bytes);
}

Result<std::string> utf8_text(std::string bytes) {
    if (auto bad = utf8::first_error(bytes))
        return std::unexpected(Error::platform(utf8::describe(*bad)));
    return bytes;
}

std::optional<std::string> c_string(std::string_view text) {
    // A C reader would stop at an inner NUL and take "a\0b" for "a", for a path possibly another
    // file.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

Result<std::string> path_cstring(const std::filesystem::path& path) {
    if (auto text = c_string(path.native()))
        return std::move(*text);
    return std::unexpected(Error::invalid_request("path contains NUL"));
}

ReplyBuffer::~ReplyBuffer() {
    if (buffer_ != nullptr)
        vq_buffer_free(buffer_);
}

std::optional<std::string> ReplyBuffer::read() const {
    if (buffer_ == nullptr)
        return std::nullopt;
    return read_buffer(buffer_);
}

Result<std::string> reply_bytes(bool ok, const ReplyBuffer& reply, const ErrorBuffer& error,
                                std::string_view missing, std::string_view invalid) {
    // The flag is tested first, so a failed call reports its error text even if a reply buffer
    // also came back.
    if (!ok)
        return std::unexpected(error.error());
    if (!reply.present())
        return std::unexpected(Error::platform(std::string(missing)));
    auto bytes = reply.read();
    if (!bytes)
        return std::unexpected(Error::platform(std::string(invalid)));
    return std::move(*bytes);
}

Error buffer_error(const ReplyBuffer& error, std::string_view fallback) {
    if (auto bytes = error.read())
        return Error::platform(utf8::lossy(*bytes));
    return Error::platform(std::string(fallback));
}

void log_panic(std::string_view tag, std::string_view message) {
    pimo_capture_core::log::error(kLogTarget, "the {} callback panicked: {}", tag, message);
}

std::string panic_message(std::exception_ptr failure) {
    try {
        // `failure` must not be null; `guard` meets this by calling from inside its catch block.
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        // Building a string from a null pointer is undefined, and `throw` accepts a null `const
        // char*`.
        return text != nullptr ? std::string(text) : std::string("no message");
    } catch (...) {
        return "no message";
    }
}

}  // namespace pimo_capture_platform_linux::ffi
