#include "app/src/shell/failure_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/src/settings/settings.hpp"

namespace pimo_capture_lib::shell::failure_text {

namespace {

namespace fs = std::filesystem;

struct Plain {
    int code;
    std::string_view words;
};

// The system errors a file operation meets, in the words of the person who meets them.
constexpr Plain kPlain[] = {
    {EACCES, "permission denied"},
    {EPERM, "not permitted"},
    {ENOSPC, "the disk is full"},
    {EDQUOT, "the disk quota is used up"},
    {EROFS, "the disk is read-only"},
    {ENOENT, "it does not exist"},
    {ENOTDIR, "a part of its path is not a folder"},
    {EISDIR, "it is a folder"},
    {EEXIST, "it already exists"},
    {ENAMETOOLONG, "the name is too long"},
    {EFBIG, "the file is too large"},
    {EIO, "the disk could not be read or written"},
    {EBUSY, "it is in use"},
    {ETXTBSY, "it is in use"},
    {EMFILE, "too many files are open"},
    {ENFILE, "too many files are open"},
    {ENOMEM, "there is not enough memory"},
};

std::string system_message(int code) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

// The plain words of a system message, when it is one of those above.
std::optional<std::string_view> plain_words(std::string_view message) {
    for (const auto& plain : kPlain)
        if (message == system_message(plain.code))
            return plain.words;
    return std::nullopt;
}

// "HTTP 400" or "HTTP 400 Bad Request" at the end of `text`: where it starts and the code.
std::optional<std::pair<std::size_t, int>> status_at_end(std::string_view text) {
    auto at = text.rfind("HTTP ");
    if (at == std::string_view::npos || text.size() < at + 8)
        return std::nullopt;
    auto digits = text.substr(at + 5, 3);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    for (char c : text.substr(at + 8))
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != ' ' && c != '-')
            return std::nullopt;
    return std::pair{at, std::atoi(std::string(digits).c_str())};
}

std::string status_words(int code) {
    if (code >= 500)
        return fmt::format("the server had a problem ({})", code);
    if (code >= 400)
        return fmt::format("the server refused the request ({})", code);
    return fmt::format("the server answered {}", code);
}

}  // namespace

std::string reason_of_errno(int code) {
    for (const auto& plain : kPlain)
        if (plain.code == code)
            return std::string(plain.words);
    auto message = system_message(code);
    if (!message.empty())
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return message;
}

std::string reason(const pimo_capture_core::Error& error) {
    return readable(error.display());
}

std::string reason(const pimo_capture_project_storage::error::IoError& error) {
    return error.os_code() != 0 ? reason_of_errno(error.os_code()) : readable(error.message());
}

std::string readable(std::string_view text) {
    using pimo_capture_core::Error;
    // Kinds whose prefix names the program's inside rather than what went wrong.
    for (const auto& prefix : {Error::platform("").display(), Error::invalid_request("").display()})
        if (text.starts_with(prefix))
            text.remove_prefix(prefix.size());
    // A system message, alone or after what it concerns ("…: Permission denied").
    auto cut = text.rfind(": ");
    auto tail = cut == std::string_view::npos ? text : text.substr(cut + 2);
    if (auto words = plain_words(tail))
        return std::string(text.substr(0, text.size() - tail.size())) + std::string(*words);
    if (auto status = status_at_end(text))
        return std::string(text.substr(0, status->first)) + status_words(status->second);
    return std::string(text);
}

std::string save_failure(const fs::path& file, std::string_view reason) {
    return fmt::format("Couldn't save “{}” to {}: {}", file.filename().string(),
                       settings::display_path(file.parent_path()), reason);
}

}  // namespace pimo_capture_lib::shell::failure_text
