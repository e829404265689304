/*
 * Parses absolute URLs after the URL Standard and writes them back in normalised form.
 * `Parser::parse` cleans the input, takes the scheme, cuts off fragment and query, then treats the
 * rest by the kind of scheme: file, special, other with an authority, or opaque. `parse_host`
 * sends the host to the IPv6 parser, the IPv4 parser or the domain conversion of libidn2. The
 * parts are stored already encoded, so `Url::text` merely joins them, and code that changes a part
 * must encode it first, as `set_path` and `append_query_pairs` do.
 */
#include "api-client/src/url.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <idn2.h>

#include "core/src/percent.hpp"

namespace pimo_capture_api_client::url {
namespace {

using Failure = std::unexpected<std::string>;

constexpr char kHex[] = "0123456789ABCDEF";

// These tests cover ASCII only and ignore the locale, so bytes of UTF-8 sequences are neither
// letters nor digits.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}
using pimo_capture_core::percent::hex_value;
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void append_percent(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The percent-encode sets of the URL Standard, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be escaped. "%" is in none of the sets, so an escape already in the
// input stays as written: "%20" does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        // "#" is escaped here but not in a fragment; "`" is escaped in a fragment but not here.
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: "é" becomes
// "%C3%A9".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_set(byte, set))
            append_percent(out, byte);
        else
            out += c;
    }
}

std::string encoded(std::string_view text, EncodeSet set) {
    std::string out;
    append_encoded(out, text, set);
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    // "file" is special but has no default port, so it has to be named apart.
    return scheme == "file" || default_port(scheme).has_value();
}

bool is_forbidden_host_byte(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// "%" is refused here but not by the host test above: a domain is decoded before this check, while
// the host of a non-special scheme keeps its escapes.
bool is_forbidden_domain_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_byte(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// The result has at least one part, which lets callers use `back()` unchecked: "" gives one empty
// part, and "a." gives "a" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// One number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are
// held at 2^32 + 1, which every range check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        // The cap also keeps the next multiplication far inside 64 bits, however many digits
        // follow.
        value = std::min(
            kTooBig, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
    }
    return value;
}

// One trailing dot is dropped, so "1.2.3.4." has four parts; a further empty part stays and is
// refused as a number.
std::vector<std::string_view> ipv4_parts(std::string_view text) {
    auto parts = split(text, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    return parts;
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        all_digits = all_digits && is_digit(c);
    return all_digits || ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view text) {
    const auto parts = ipv4_parts(text);
    if (parts.size() > 4)
        return Failure("invalid IPv4 address");
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = ipv4_number(parts[i]);
        if (!number)
            return Failure("invalid IPv4 address");
        numbers[i] = *number;
    }
    const std::size_t count = parts.size();
    std::uint64_t address = numbers[count - 1];
    // The last part has 5 - count bytes to fill: below 256 with four parts, below 65536 with
    // three, below 2^32 with one.
    if (address >= (std::uint64_t{1} << (8 * (5 - count))))
        return Failure("invalid IPv4 address");
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return Failure("invalid IPv4 address");
        address += numbers[i] << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The IPv6 parser of the URL Standard, then its compressed serialisation within brackets.
std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    const Failure invalid("invalid IPv6 address");
    std::array<std::uint32_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives a zero byte, which matches none of the characters looked for, so
    // looking ahead needs no length check.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return invalid;
        p += 2;
        // `compress` is the index just after the "::", which itself stands for at least one zero
        // piece; that piece is skipped and keeps its initial 0.
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8)
            return invalid;
        if (at(p) == ':') {
            if (compress != -1)
                return invalid;
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hex_value(at(p)) >= 0) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills two pieces, so it may begin at piece 6 at the latest.
            // Its first digits were read as hexadecimal and are read again as decimal.
            if (length == 0 || piece > 6)
                return invalid;
            p -= static_cast<std::size_t>(length);
            int numbers_seen = 0;
            while (p < in.size()) {
                int part = -1;
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4)
                        return invalid;
                    ++p;
                }
                if (!is_digit(at(p)))
                    return invalid;
                while (is_digit(at(p))) {
                    const int digit = at(p) - '0';
                    // -1 means no digit yet. A 0 followed by another digit is refused, so "01"
                    // fails here although `ipv4_number` would take it as octal.
                    if (part == -1)
                        part = digit;
                    else if (part == 0)
                        return invalid;
                    else
                        part = part * 10 + digit;
                    if (part > 255)
                        return invalid;
                    ++p;
                }
                // Two decimal numbers share one piece: "192.168" gives 0xC0 * 0x100 + 0xA8 =
                // 0xC0A8.
                address[piece] = address[piece] * 0x100 + static_cast<std::uint32_t>(part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return invalid;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end has no piece after it; with "1::" the second colon is
            // still unread here, so it passes.
            if (p == in.size())
                return invalid;
        } else if (p < in.size()) {
            return invalid;
        }
        address[piece++] = value;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first. For "1::2", `compress` is 2
        // and `piece` 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }

    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one colon is already written, so one more completes the "::";
            // at the start both are needed.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        constexpr char kLowerHex[] = "0123456789abcdef";
        std::string digits;
        // Leading zeros are dropped, but the test for empty `digits` lets a zero piece still write
        // "0".
        for (std::uint32_t v = address[i]; v != 0 || digits.empty(); v >>= 4)
            digits.insert(digits.begin(), kLowerHex[v & 0xF]);
        out += digits;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// UTS #46 processing for a domain with non-ASCII characters; ASCII is only lower-cased.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out = domain;
        for (char& c : out)
            c = lower(c);
        return out;
    }
    char* converted = nullptr;
    // Nontransitional processing keeps characters such as "ß" instead of mapping them to "ss":
    // "faß.de" becomes "xn--fa-hia.de". The library allocates the result, which is copied before
    // `idn2_free` releases it.
    const int rc =
        idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK)
        return Failure("invalid international domain name");
    std::string out(converted);
    idn2_free(converted);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Brackets mean IPv6 under every scheme. Only a special scheme gets decoding, lower-casing and
// IPv4 reading; the host of another scheme keeps its case and its numbers as text.
std::expected<std::string, std::string> parse_host(std::string_view text, bool special) {
    if (!text.empty() && text.front() == '[') {
        // A lone "[" fails here too, so the text has at least two characters when both brackets
        // are cut off.
        if (text.back() != ']')
            return Failure("invalid IPv6 address");
        return parse_ipv6(text.substr(1, text.size() - 2));
    }
    if (!special) {
        for (char c : text) {
            if (is_forbidden_host_byte(c))
                return Failure("invalid domain character");
        }
        return encoded(text, EncodeSet::C0Control);
    }
    // Decoding comes before the checks, so an escaped delimiter is caught: "a%2Fb" becomes "a/b"
    // and is refused for its "/".
    auto ascii = domain_to_ascii(pimo_capture_core::percent::decode(text));
    if (!ascii)
        return ascii;
    if (ascii->empty())
        return Failure("empty host");
    for (char c : *ascii) {
        if (is_forbidden_domain_byte(c))
            return Failure("invalid domain character");
    }
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

// `lower_text` must already be in lower case, as only `text` is folded.
bool equals_lower(std::string_view text, std::string_view lower_text) {
    if (text.size() != lower_text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lower_text[i])
            return false;
    }
    return true;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_lower(segment, "%2e");
}

// Escaped dots count as dots in either case, so "%2E%2e" climbs a level just as ".." does.
bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_lower(segment, ".%2e") || equals_lower(segment, "%2e.") ||
           equals_lower(segment, "%2e%2e");
}

// The path start and path states of the URL Standard over the whole of `text`.
void parse_path(std::string_view text, bool special, std::vector<std::string>& segments) {
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    // The leading separator opens the first segment and is not part of it. An empty text gives one
    // empty segment, the path "/", under a special scheme and no segments under another.
    if (!text.empty() && is_separator(text.front()))
        text.remove_prefix(1);
    else if (!special && text.empty())
        return;
    std::string buffer;
    for (std::size_t i = 0;; ++i) {
        const bool at_end = i == text.size();
        if (at_end || is_separator(text[i])) {
            if (is_double_dot(buffer)) {
                // At the root there is nothing to remove, so further ".." segments have no effect.
                if (!segments.empty())
                    segments.pop_back();
                if (at_end)
                    segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                // A dot segment at the end leaves an empty segment, which keeps the trailing
                // slash: "/a/../b/." gives the segments "b" and "", written as "/b/".
                if (at_end)
                    segments.emplace_back();
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
            if (at_end)
                return;
        } else {
            append_encoded(buffer, text.substr(i, 1), EncodeSet::Path);
        }
    }
}

}  // namespace

class Parser {
  public:
    static std::expected<Url, std::string> parse(std::string_view raw) {
        const std::string input = cleaned(raw);
        // The views cut from here on point into `input`, which therefore has to outlive them.
        std::string_view in = input;

        Url url;
        std::size_t colon = 0;
        if (in.empty() || !is_alpha(in[0]))
            return Failure("relative URL without a base");
        while (colon < in.size() &&
               (is_alnum(in[colon]) || in[colon] == '+' || in[colon] == '-' || in[colon] == '.'))
            ++colon;
        if (colon == in.size() || in[colon] != ':')
            return Failure("relative URL without a base");
        // Stored in lower case because the scheme tests compare exactly.
        for (char c : in.substr(0, colon))
            url.scheme_ += lower(c);
        in.remove_prefix(colon + 1);
        const bool special = is_special_scheme(url.scheme_);

        // Split off the fragment and the query; what is left is authority and path.
        if (const auto hash = in.find('#'); hash != std::string_view::npos) {
            // The fragment goes first, so a "?" after the "#" belongs to it: "x:/a#b?c" has no
            // query.
            url.fragment_ = encoded(in.substr(hash + 1), EncodeSet::Fragment);
            in = in.substr(0, hash);
        }
        if (const auto mark = in.find('?'); mark != std::string_view::npos) {
            // Set even when nothing follows the "?": an empty query differs from none, and `text`
            // writes its "?" back.
            url.query_ =
                encoded(in.substr(mark + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            in = in.substr(0, mark);
        }

        auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
        if (url.scheme_ == "file") {
            url.host_ = "";
            if (in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])) {
                const auto end = std::min(in.find_first_of("/\\", 2), in.size());
                const std::string_view host = in.substr(2, end - 2);
                if (!host.empty()) {
                    // No port or credentials are split off here; a ":" or "@" in the host makes
                    // `parse_host` refuse it.
                    auto parsed = parse_host(host, true);
                    if (!parsed)
                        return Failure(parsed.error());
                    url.host_ = *parsed == "localhost" ? "" : *parsed;
                }
                in.remove_prefix(end);
            }
            parse_path(in, true, url.segments_);
            return url;
        }

        if (special) {
            while (!in.empty() && is_slash(in.front()))
                in.remove_prefix(1);
        } else if (in.starts_with("//")) {
            in.remove_prefix(2);
        } else {
            // Without "//" there is no host. A leading "/" still gives a path of segments;
            // otherwise the rest is kept as one opaque text, as in "mailto:a@b".
            if (in.starts_with("/"))
                parse_path(in, false, url.segments_);
            else
                url.opaque_path_ = encoded(in, EncodeSet::C0Control);
            return url;
        }

        const auto end = std::min(in.find_first_of(special ? "/\\" : "/"), in.size());
        if (auto ok = parse_authority(url, in.substr(0, end), special); !ok)
            return Failure(ok.error());
        parse_path(in.substr(end), special, url.segments_);
        return url;
    }

  private:
    // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
    static std::string cleaned(std::string_view raw) {
        while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
            raw.remove_prefix(1);
        while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
            raw.remove_suffix(1);
        std::string out;
        for (char c : raw) {
            if (c != '\t' && c != '\n' && c != '\r')
                out += c;
        }
        return out;
    }

    static std::expected<void, std::string> parse_authority(Url& url, std::string_view authority,
                                                            bool special) {
        // The last "@" ends the credentials and earlier ones are escaped: "a@b@host" has the user
        // name "a%40b". Within them the first ":" starts the password.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            const auto colon = userinfo.find(':');
            url.username_ = encoded(userinfo.substr(0, colon), EncodeSet::Userinfo);
            if (colon != std::string_view::npos)
                url.password_ = encoded(userinfo.substr(colon + 1), EncodeSet::Userinfo);
            authority.remove_prefix(at + 1);
            if (authority.empty())
                return Failure("empty host");
        }

        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:8080" only the last one
        // starts the port.
        for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
            if (authority[i] == '[')
                in_brackets = true;
            else if (authority[i] == ']')
                in_brackets = false;
            else if (authority[i] == ':' && !in_brackets)
                colon = i;
        }
        const std::string_view host = authority.substr(0, colon);
        if (host.empty() && (special || colon != std::string_view::npos))
            return Failure("empty host");
        auto parsed =
            host.empty() ? std::expected<std::string, std::string>("") : parse_host(host, special);
        if (!parsed)
            return Failure(parsed.error());
        url.host_ = std::move(*parsed);

        // A colon with nothing after it is accepted and means no port.
        if (colon != std::string_view::npos && colon + 1 < authority.size()) {
            std::uint32_t port = 0;
            for (char c : authority.substr(colon + 1)) {
                if (!is_digit(c))
                    return Failure("invalid port number");
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so a long run of digits cannot overflow `port`.
                if (port > 65535)
                    return Failure("invalid port number");
            }
            if (default_port(url.scheme_) != port)
                url.port_ = static_cast<std::uint16_t>(port);
        }
        return {};
    }
};

std::expected<Url, std::string> Url::parse(std::string_view text) {
    return Parser::parse(text);
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

// Each segment brings its own "/", so an empty last segment shows as a trailing slash, and no
// segments give an empty path.
std::string Url::path() const {
    if (opaque_path_)
        return *opaque_path_;
    std::string out;
    for (const std::string& segment : segments_)
        out += "/" + segment;
    return out;
}

// The text includes the user name and password when they are set, so it is no form for logs or
// messages that must not hold them.
std::string Url::text() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += "@";
        }
        out += *host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
        // Without a host, a path starting with an empty segment would begin with "//" and be read
        // back as an authority. For the segments "" and "b" this gives "x:/.//b", which parses to
        // the same segments.
        out += "/.";
    }
    out += path();
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

// A "file" URL and any scheme without a default port get the default `Origin`. The port is absent
// when it is the scheme's own.
Origin Url::origin() const {
    if (!default_port(scheme_) || !host_)
        return Origin{};
    return Origin{false, scheme_, *host_, port_};
}

// Has no effect on an opaque path. Dot segments are resolved, and "?" and "#" are escaped, so the
// new path cannot run into the query or fragment.
void Url::set_path(std::string_view path) {
    if (opaque_path_)
        return;
    segments_.clear();
    parse_path(path, is_special(), segments_);
}

// Adds to the query already there: "a=1" with the pair "q", "x y" becomes "a=1&q=x+y". An empty
// list still leaves a query set, if only an empty one.
void Url::append_query_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string query = query_.value_or("");
    for (const auto& [name, value] : pairs) {
        if (!query.empty())
            query += '&';
        query += form_urlencode(name);
        query += '=';
        query += form_urlencode(value);
    }
    query_ = std::move(query);
}

// A space becomes "+", so a real plus must be escaped: "a b+c" gives "a+b%2Bc".
std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += c;
        else if (c == ' ')
            out += '+';
        else
            append_percent(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Unlike the path encoding of `parse_path`, this also escapes "/" and "%": "a/b" gives "a%2Fb",
// and "%20" gives "%2520", so the text must not be encoded beforehand.
std::string encode_segment(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_alnum(c) || c == '-' || c == '_')
            out += c;
        else
            append_percent(out, static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace pimo_capture_api_client::url
