// The store's one failure type: an I/O error value with a kind from the platform's standard set
// and an English message. The store's own messages are invalid data; failures of the file system
// keep the kind and text the system gave them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pimo_capture_project_storage::error {

enum class ErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    Interrupted,
    UnexpectedEof,
    StorageFull,
    ReadOnlyFilesystem,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    FileTooLarge,
    Unsupported,
    Other,
};

class IoError {
  public:
    IoError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    // A failure of the operating system: the kind its number maps to and the system's own text.
    static IoError from_errno(int code);
    static IoError invalid_data(std::string message) {
        return {ErrorKind::InvalidData, std::move(message)};
    }

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The system's error number for failures of the operating system, 0 for the store's own.
    int os_code() const { return os_code_; }

    bool operator==(const IoError&) const = default;

  private:
    ErrorKind kind_;
    std::string message_;
    int os_code_ = 0;
};

// The kind's name as diagnostics write it ("InvalidData").
std::string_view kind_name(ErrorKind kind);

template <typename T>
using IoResult = std::expected<T, IoError>;

// The failure of the last system call, for `return fail_errno();` right after it failed.
inline std::unexpected<IoError> fail_errno() {
    return std::unexpected(IoError::from_errno(errno));
}

inline std::unexpected<IoError> fail_invalid_data(std::string_view message) {
    return std::unexpected(IoError::invalid_data(std::string(message)));
}

std::ostream& operator<<(std::ostream& out, const IoError& error);

}  // namespace pimo_capture_project_storage::error

namespace pimo_capture_project_storage {
using error::ErrorKind;
using error::fail_errno;
using error::fail_invalid_data;
using error::IoError;
using error::IoResult;
}  // namespace pimo_capture_project_storage

// Log lines show the message alone: "cannot remove {}: {}".
template <>
struct fmt::formatter<pimo_capture_project_storage::error::IoError>
    : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_project_storage::error::IoError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};
