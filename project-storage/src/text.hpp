// UTF-8 text as the store meets it in entry names and archive paths: strict decoding, and the
// code page 437 names of ZIP entries that do not declare UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_capture_project_storage::text {

// Decodes the code point at `at` and moves `at` past it; nothing for a malformed sequence
// (overlong forms, surrogates and values above U+10FFFF are malformed).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of a name written in code page 437, the ZIP standard's default.
std::string from_code_page_437(std::string_view bytes);

// Full Unicode lower-casing of valid UTF-8 ("İ" becomes "i̇", a final "Σ" becomes "ς").
std::string to_lower(std::string_view text);

}  // namespace pimo_capture_project_storage::text
