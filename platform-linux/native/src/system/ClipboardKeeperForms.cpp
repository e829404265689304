/*
 * Converts the list of clipboard forms to one byte string and back. Each form's length precedes
 * its bytes, so the bytes may contain newlines or nulls, while target and type must hold no
 * newline. Decoding consumes the text from the front, and one malformed form rejects the whole
 * list.
 */
#include <charconv>

#include "platform-linux/native/src/system/ClipboardKeeper.hpp"

namespace pimo_capture_native::keeper {

namespace {

std::optional<std::string_view> line(std::string_view& text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    auto found = text.substr(0, end);
    text.remove_prefix(end + 1);
    return found;
}

}  // namespace

std::string encodeForms(const std::vector<Form>& forms) {
    std::string text;
    for (const auto& form : forms)
        text += form.target + "\n" + form.type + "\n" + std::to_string(form.bytes.size()) + "\n" +
                form.bytes;
    return text;
}

std::optional<std::vector<Form>> decodeForms(std::string_view text) {
    std::vector<Form> forms;
    while (!text.empty()) {
        auto target = line(text);
        auto type = line(text);
        auto length = line(text);
        if (!target || !type || !length || target->empty() || type->empty())
            return std::nullopt;
        std::size_t count = 0;
        auto parsed = std::from_chars(length->data(), length->data() + length->size(), count);
        // The length must be digits to its end and fit what remains: before a final "hello", "5"
        // passes, while "5x" and "6" fail.
        if (parsed.ec != std::errc() || parsed.ptr != length->data() + length->size() ||
            count > text.size())
            return std::nullopt;
        forms.push_back(
            {std::string(*target), std::string(*type), std::string(text.substr(0, count))});
        text.remove_prefix(count);
    }
    return forms;
}

}  // namespace pimo_capture_native::keeper
