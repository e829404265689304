/*
 * Turns errno numbers into `IoError` values and gives kinds their printed names. `from_errno`
 * picks the kind through a switch and takes the message from the system, while the stream operator
 * joins kind name and message. Names are looked up by the enum's numeric value, so the table must
 * follow the enum's order.
 */
#include "project-storage/src/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace pimo_capture_project_storage::error {

namespace {

ErrorKind kind_of_errno(int code) {
    switch (code) {
        case ENOENT:
            return ErrorKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrorKind::PermissionDenied;
        case EEXIST:
            return ErrorKind::AlreadyExists;
        // EWOULDBLOCK equals EAGAIN on Linux, so a separate label for it would not compile.
        case EAGAIN:
            return ErrorKind::WouldBlock;
        case EINVAL:
        case ENAMETOOLONG:
            return ErrorKind::InvalidInput;
        case EINTR:
            return ErrorKind::Interrupted;
        case ENOSPC:
        case EDQUOT:
            return ErrorKind::StorageFull;
        case EROFS:
            return ErrorKind::ReadOnlyFilesystem;
        case ENOTDIR:
            return ErrorKind::NotADirectory;
        case EISDIR:
            return ErrorKind::IsADirectory;
        case ENOTEMPTY:
            return ErrorKind::DirectoryNotEmpty;
        case EFBIG:
            return ErrorKind::FileTooLarge;
        case ENOSYS:
        case EOPNOTSUPP:
            return ErrorKind::Unsupported;
        default:
            return ErrorKind::Other;
    }
}

// Entry n names the enumerator with value n, so InvalidData, value 5, reads the sixth entry. A new
// kind needs its name at the same position.
constexpr std::array<std::string_view, 16> kKindNames{
    "NotFound",          "PermissionDenied",   "AlreadyExists", "WouldBlock",
    "InvalidInput",      "InvalidData",        "Interrupted",   "UnexpectedEof",
    "StorageFull",       "ReadOnlyFilesystem", "NotADirectory", "IsADirectory",
    "DirectoryNotEmpty", "FileTooLarge",       "Unsupported",   "Other",
};

}  // namespace

IoError IoError::from_errno(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The text becomes a `std::string` here, before the local buffer goes away.
    IoError error(kind_of_errno(code), text);
    error.os_code_ = code;
    return error;
}

std::string_view kind_name(ErrorKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::ostream& operator<<(std::ostream& out, const IoError& error) {
    return out << kind_name(error.kind()) << ": " << error.message();
}

}  // namespace pimo_capture_project_storage::error
