/*
 * Strictly decodes and encodes UTF-8, turns code page 437 bytes into UTF-8, and lower-cases
 * through ICU. Decoding goes one code point at a time, and validation is the same decoder run to
 * the end of the text; the encoder in turn builds the code page output. The lower-casing alone
 * keeps state between calls, one ICU case map per thread.
 */
#include "project-storage/src/text.hpp"

#include <unicode/ucasemap.h>

#include <array>
#include <memory>

namespace pimo_capture_project_storage::text {

// The caller must pass `at` below `text.size()`, since the lead byte is read unchecked. On failure
// `at` stays where it was, so a loop has to stop or step forward itself.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        value = value << 6 | (next & 0x3F);
    }
    // `minimum` catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must
    // reach.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += length;
    return value;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!next_code_point(text, at))
            return false;
    }
    return true;
}

// Expects a code point that is already valid; surrogates and values above U+10FFFF are not checked
// for. U+00E9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// No input fails, because each of the 256 byte values has a mapping: 0x82 is entry 2 of the table,
// "é", written as C3 A9.
std::string from_code_page_437(std::string_view bytes) {
    // The upper half of code page 437; the lower half is ASCII.
    static constexpr std::array<char16_t, 128> kUpper{
        u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è',      u'ï', u'î',
        u'ì', u'Ä', u'Å', u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù',      u'ÿ', u'Ö',
        u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ', u'á', u'í', u'ó', u'ú', u'ñ',      u'Ñ', u'ª',
        u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»', u'░', u'▒',      u'▓', u'│',
        u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛',      u'┐', u'└',
        u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦',      u'╠', u'═',
        u'╬', u'╧', u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪',      u'┘', u'┌',
        u'█', u'▄', u'▌', u'▐', u'▀', u'α', u'ß', u'Γ', u'π', u'Σ', u'σ',      u'µ', u'τ',
        u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩', u'≡', u'±', u'≥',      u'≤', u'⌠',
        u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
    };
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out.push_back(c);
        else
            append_utf8(out, kUpper[byte - 0x80]);
    }
    return out;
}

std::string to_lower(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the same lower-casing whatever language the user runs.
    thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status),
                                                                    ucasemap_close);
    // The map is opened once per thread; if that failed, it stays null and the text comes back
    // unchanged.
    if (!map)
        return std::string(text);
    // Lower-casing can lengthen the text ("İ" grows from two bytes to three), so a few spare bytes
    // usually spare the second pass.
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t length =
            ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        // On overflow ICU still reports the full length needed, so the second attempt has exactly
        // enough room. The missing terminator is then just a warning, which U_FAILURE does not
        // count.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status))
            return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        break;
    }
    return out;
}

}  // namespace pimo_capture_project_storage::text
