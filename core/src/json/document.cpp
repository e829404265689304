/*
 * Parses JSON text in one pass into a flat vector of entries in text order, and answers questions
 * about positions in that text. `Document::parse` hands the text to a `Parser`, whose `run` reads
 * the first value and then keeps advancing the innermost open container until none is left.
 * Scalars are complete once read; a container's entry is completed when its bracket closes, as
 * only then is the entry after its contents known. Entries hold 32-bit offsets into the text, or
 * into the document's string buffer for strings with escapes. The first failure stores an error
 * with its position and ends the parse.
 */
#include "core/src/json/document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/src/json/utf8.hpp"
#include "core/src/percent.hpp"

namespace pimo_capture_core::json {

namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Writes a code point in one to four bytes, the lead byte carrying the top bits and the others six
// bits apiece. U+00E9 takes the second branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
// Surrogates are not checked for here; `escape` rejects or combines them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Whether a number whose decimal text overflowed or underflowed a double lies below 1: its
// decimal exponent counted from the first significant digit.
bool is_tiny(std::string_view number) {
    // Expects text that `number` has already checked, so it is not empty and a digit follows the
    // exponent mark and its sign.
    std::size_t i = number[0] == '-' ? 1 : 0;
    long long exponent10 = 0;
    bool significant = false;
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
        if (number[i] != '0')
            significant = true;
        if (significant)
            ++integer_digits;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && is_digit(number[i]); ++i) {
            if (!significant && number[i] != '0')
                significant = true;
            if (!significant)
                ++leading_fraction_zeros;
        }
    }
    // With nothing but zero digits the value is zero whatever its exponent.
    if (!significant)
        return true;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = number[i] == '-';
        if (number[i] == '-' || number[i] == '+')
            ++i;
        long long e = 0;
        // The cap keeps a very long exponent from overflowing the integer while leaving its sign
        // decisive for ordinary digit counts.
        for (; i < number.size(); ++i)
            e = std::min(e * 10 + (number[i] - '0'), 1'000'000'000LL);
        exponent10 = negative ? -e : e;
    }
    // The power of ten of the first significant digit: 2 for "123.4", -3 for "0.001". Adding the
    // exponent settles the side of 1: "1e-400" gives -400 and is tiny, "0.001e400" gives 397 and
    // is not.
    const long long position =
        integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    return position + exponent10 < 0;
}

}  // namespace

class Parser {
  public:
    // The document's text must be set before this runs, because the cursor and the end are taken
    // from it. The parser writes straight into the document's vectors by reference, so the
    // document must stay in place meanwhile.
    Parser(Document& document, ParseOptions options)
        : document_(document),
          entries_(document.entries_),
          strings_(document.strings_),
          begin_(reinterpret_cast<const unsigned char*>(document.text_.data())),
          p_(begin_),
          end_(begin_ + document.text_.size()),
          options_(options) {}

    bool run();
    ReadError take_error() { return std::move(error_); }

  private:
    using Entry = detail::NodeEntry;

    std::uint32_t offset(const unsigned char* at) const {
        return static_cast<std::uint32_t>(at - begin_);
    }
    // Fails at the byte under the cursor (or at the end of the text when there is none).
    bool fail_here(std::string_view message) {
        const std::uint32_t at = p_ < end_ ? offset(p_) + 1 : offset(end_);
        error_ = ReadError(std::string(message), document_.position_at(at));
        return false;
    }
    // Fails at the last byte read.
    bool fail_after(std::string_view message) {
        error_ = ReadError(std::string(message), document_.position_at(offset(p_)));
        return false;
    }
    bool fail_at_end(std::string_view message) {
        error_ = ReadError(std::string(message), document_.position_at(offset(end_)));
        return false;
    }

    void skip_whitespace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // Starts an entry at the cursor. `next` points just past it, which is final for a scalar and
    // is replaced by `close` for a container; the zeroed payload is also the starting item count.
    // The reference returned lasts only until another entry is pushed, as the vector may move.
    Entry& push(Kind kind) {
        Entry& e = entries_.emplace_back();
        e.kind = kind;
        e.decoded = false;
        e.begin = offset(p_);
        e.next = static_cast<std::uint32_t>(entries_.size());
        e.payload.u = 0;
        return e;
    }

    bool value();
    bool open(Kind kind);
    void close();
    bool separator(std::uint32_t index, char bracket, std::string_view eof,
                   std::string_view expected, bool& closed);
    bool continue_array(std::uint32_t index);
    bool continue_object(std::uint32_t index);
    bool literal(std::string_view word, Kind kind, bool truth);
    bool string();
    bool escape();
    bool hex4(std::uint32_t& out);
    bool number();
    bool digits();

    Document& document_;
    std::vector<Entry>& entries_;
    std::string& strings_;
    const unsigned char* begin_;
    const unsigned char* p_;
    const unsigned char* end_;
    ParseOptions options_;
    // Indices into `entries_`, innermost last. Nesting is kept on this stack and not in recursive
    // calls, so deep input does not use up the call stack.
    std::vector<std::uint32_t> open_;  // the arrays and objects not yet closed
    ReadError error_;
};

bool Parser::run() {
    // A rough guess of one entry per eight bytes, to cut down on regrowth; the vector still grows
    // if the text is denser.
    entries_.reserve(document_.text_.size() / 8 + 4);
    skip_whitespace();
    if (p_ == end_)
        return fail_at_end("EOF while parsing a value");
    if (!value())
        return false;
    // Each turn either reads one item of the innermost container or closes it. An item that is
    // itself a container is only opened, and becomes the innermost one for the next turn.
    while (!open_.empty()) {
        const std::uint32_t index = open_.back();
        const bool ok =
            entries_[index].kind == Kind::Array ? continue_array(index) : continue_object(index);
        if (!ok)
            return false;
    }
    skip_whitespace();
    if (p_ != end_)
        return fail_here("trailing characters");
    return true;
}

// The cursor stands on the first byte of a value.
bool Parser::value() {
    switch (*p_) {
        case '{':
            return open(Kind::Object);
        case '[':
            return open(Kind::Array);
        case '"':
            return string();
        case 't':
            return literal("true", Kind::Bool, true);
        case 'f':
            return literal("false", Kind::Bool, false);
        case 'n':
            return literal("null", Kind::Null, false);
        default:
            if (*p_ == '-' || is_digit(*p_))
                return number();
            return fail_here("expected value");
    }
}

bool Parser::open(Kind kind) {
    // Tested before the new container is added: with a limit of 2, "[[" passes and a third bracket
    // fails at that bracket.
    if (options_.max_depth != 0 && open_.size() >= options_.max_depth)
        return fail_here("recursion limit exceeded");
    push(kind);
    open_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
    ++p_;
    return true;
}

// The cursor stands on the closing bracket of the innermost open container.
void Parser::close() {
    Entry& e = entries_[open_.back()];
    open_.pop_back();
    ++p_;
    e.end = offset(p_);
    // Everything inside the container has been pushed by now, so the next index lies past it. For
    // "[1,2]" the entries are 0, 1 and 2, and the array's `next` becomes 3, letting iteration skip
    // it in one step.
    e.next = static_cast<std::uint32_t>(entries_.size());
}

// After the start or the last item of a container: closes it at its bracket, or steps over the
// comma to the next item (counted), failing on what may not stand there.
bool Parser::separator(std::uint32_t index, char bracket, std::string_view eof,
                       std::string_view expected, bool& closed) {
    skip_whitespace();
    if (p_ == end_)
        return fail_at_end(eof);
    closed = *p_ == bracket;
    if (closed) {
        close();
        return true;
    }
    // A count above zero means an item came before, so a comma is required. The first item takes
    // no comma: in "[,1]" the comma is left to `value`, which reports "expected value". A bracket
    // right after a comma, as in "[1,]", is refused.
    if (entries_[index].payload.count > 0) {
        if (*p_ != ',')
            return fail_here(expected);
        ++p_;
        skip_whitespace();
        if (p_ == end_)
            return fail_at_end("EOF while parsing a value");
        if (*p_ == bracket)
            return fail_here("trailing comma");
    }
    // Counted before the item is read; if reading then fails, the whole document is dropped with
    // it.
    ++entries_[index].payload.count;
    return true;
}

bool Parser::continue_array(std::uint32_t index) {
    bool closed = false;
    if (!separator(index, ']', "EOF while parsing a list", "expected `,` or `]`", closed))
        return false;
    return closed || value();
}

bool Parser::continue_object(std::uint32_t index) {
    bool closed = false;
    if (!separator(index, '}', "EOF while parsing an object", "expected `,` or `}`", closed))
        return false;
    if (closed)
        return true;
    if (*p_ != '"')
        return fail_here("key must be a string");
    // Pushes the key's entry, and `value` below pushes the member's value right after it. Member
    // iteration relies on the two being neighbours.
    if (!string())
        return false;
    skip_whitespace();
    if (p_ == end_)
        return fail_at_end("EOF while parsing an object");
    if (*p_ != ':')
        return fail_here("expected `:`");
    ++p_;
    skip_whitespace();
    if (p_ == end_)
        return fail_at_end("EOF while parsing a value");
    return value();
}

// `value` has already matched the first letter, so comparison starts at the second. Text cut
// short, as in "nul", is reported as an end of file, while "nulx" fails at the "x". Letters
// following a complete word are left for the caller to refuse.
bool Parser::literal(std::string_view word, Kind kind, bool truth) {
    Entry& e = push(kind);
    e.payload.boolean = truth;
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
        if (p_ == end_)
            return fail_at_end("EOF while parsing a value");
        if (*p_ != static_cast<unsigned char>(word[i]))
            return fail_here("expected ident");
    }
    e.end = offset(p_);
    return true;
}

// Reads exactly four hexadecimal digits and leaves the cursor after them: "00e9" builds up 0, 0,
// 14 and then 14 * 16 + 9 = 233.
bool Parser::hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
        if (p_ == end_)
            return fail_at_end("EOF while parsing a string");
        const int digit = percent::hex_value(static_cast<char>(*p_));
        if (digit < 0)
            return fail_here("invalid escape");
        out = out * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

// The cursor stands on the backslash; the decoded character goes to the document's buffer.
bool Parser::escape() {
    ++p_;
    if (p_ == end_)
        return fail_at_end("EOF while parsing a string");
    char plain = 0;
    switch (*p_) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            ++p_;
            std::uint32_t cp = 0;
            if (!hex4(cp))
                return false;
            // A low surrogate may only come second in a pair. The cursor is already past the
            // digits, so the error names the last of them.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail_after("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // The length test comes first so that neither byte is read past the end of the
                // text.
                if (p_ + 1 >= end_ || p_[0] != '\\' || p_[1] != 'u')
                    return fail_here("unexpected end of hex escape");
                p_ += 2;
                std::uint32_t low = 0;
                if (!hex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail_after("lone leading surrogate in hex escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(strings_, cp);
            return true;
        }
        default:
            return fail_here("invalid escape");
    }
    strings_.push_back(plain);
    ++p_;
    return true;
}

// The entry spans both quotes, while its payload covers only the characters between them. A string
// without escapes refers to the source text and copies nothing; the first escape switches to
// building the whole string in `strings_`.
bool Parser::string() {
    Entry* e = &push(Kind::String);
    const std::size_t index = entries_.size() - 1;
    ++p_;
    const unsigned char* run = p_;
    bool decoded = false;
    std::size_t decoded_start = 0;
    while (true) {
        // Runs over plain bytes by table lookup; the branches below see only the bytes that the
        // table does not mark as plain.
        while (p_ < end_ && utf8::kPlainInString[*p_])
            ++p_;
        if (p_ == end_)
            return fail_at_end("EOF while parsing a string");
        const unsigned char c = *p_;
        if (c == '"')
            break;
        if (c >= 0x80) {
            const std::size_t n = utf8::sequence_length(p_, end_);
            if (n == 0)
                return fail_here("invalid unicode code point");
            p_ += n;
        } else if (c == '\\') {
            // Done at the first escape only. The start is kept as an offset because the buffer may
            // move as it grows.
            if (!decoded) {
                decoded = true;
                decoded_start = strings_.size();
            }
            // Copies the plain stretch before the escape, then `escape` adds its character and a
            // new stretch begins. For a\nb this appends "a", a newline and finally "b" after the
            // loop, a length of 3.
            strings_.append(reinterpret_cast<const char*>(run), p_ - run);
            if (!escape())
                return false;
            run = p_;
        } else {
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
    e = &entries_[index];
    if (decoded) {
        strings_.append(reinterpret_cast<const char*>(run), p_ - run);
        e->decoded = true;
        e->payload.text = {static_cast<std::uint32_t>(decoded_start),
                           static_cast<std::uint32_t>(strings_.size() - decoded_start)};
    } else {
        // No escape has moved `run`, so it still stands just after the opening quote.
        e->payload.text = {offset(run), static_cast<std::uint32_t>(p_ - run)};
    }
    ++p_;
    e->end = offset(p_);
    return true;
}

// One digit or more, as a fraction and an exponent need.
bool Parser::digits() {
    if (p_ == end_)
        return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p_))
        return fail_here("invalid number");
    while (p_ < end_ && is_digit(*p_))
        ++p_;
    return true;
}

// Checks the grammar by hand and sums the integer digits on the way, so that integers fitting 64
// bits stay exact. What has a fraction or an exponent, or does not fit, becomes a double.
bool Parser::number() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative)
        ++p_;
    if (p_ == end_)
        return fail_at_end("EOF while parsing a value");
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the second digit.
    if (*p_ == '0') {
        ++p_;
        if (p_ < end_ && is_digit(*p_))
            return fail_here("invalid number");
    } else if (is_digit(*p_)) {
        for (; p_ < end_ && is_digit(*p_); ++p_) {
            const std::uint64_t digit = *p_ - '0';
            // Tests before multiplying, so the sum never wraps. With 1844674407370955161 read so
            // far, a digit of 5 still fits and a 6 does not. Once set, `overflow` stays set and
            // the sum is no longer used.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
        }
    } else {
        return fail_here("invalid number");
    }
    bool fraction = false;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (!digits())
            return false;
        fraction = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        if (!digits())
            return false;
        // An exponent makes a double even of a whole value, so "1e2" is not an integer kind.
        fraction = true;
    }
    Entry& e = push(Kind::Float);
    // The cursor is already past the number, so the start that `push` recorded must be replaced.
    e.begin = offset(start);
    e.end = offset(p_);
    if (!fraction && !overflow) {
        if (!negative) {
            e.kind = Kind::Unsigned;
            e.payload.u = magnitude;
            return true;
        }
        // "-0" is a fraction (negative zero), as no integer kind can hold it.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
            e.kind = Kind::Signed;
            // Negated while unsigned, where wrapping is well defined, so that a magnitude of 2^63
            // also works and gives the lowest 64-bit integer.
            e.payload.i = static_cast<std::int64_t>(0 - magnitude);
            return true;
        }
    }
    const auto text = reinterpret_cast<const char*>(start);
    double d = 0;
    const auto result = std::from_chars(text, reinterpret_cast<const char*>(p_), d);
    // `from_chars` reports numbers too large and too small with the same code and leaves `d`
    // unchanged, so `is_tiny` tells them apart. "1e-400" becomes zero, with its sign kept, and
    // "1e400" is an error.
    if (result.ec == std::errc::result_out_of_range) {
        if (!is_tiny(std::string_view(text, p_ - start)))
            return fail_after("number out of range");
        d = negative ? -0.0 : 0.0;
    }
    e.payload.d = d;
    return true;
}

Position Document::position_at(std::uint32_t offset) const {
    const std::string_view before = text_.substr(0, offset);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto lines = std::count(before.begin(), before.begin() + line_start, '\n');
    return {static_cast<std::uint32_t>(lines + 1), static_cast<std::uint32_t>(offset - line_start)};
}

std::expected<Document, ReadError> Document::parse(std::string_view text, ParseOptions options) {
    Document document;
    document.text_ = text;
    // Refused before parsing, since offsets are stored in 32 bits and a longer text would wrap
    // them. This error carries no position.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(ReadError("document too large"));
    Parser parser(document, options);
    if (!parser.run())
        return std::unexpected(parser.take_error());
    return document;
}

// Meant for the three number kinds; the caller must check the kind first, as the default branch
// reads the payload as a double. Integers beyond 2^53 may be rounded.
double Node::number() const {
    switch (kind()) {
        case Kind::Unsigned:
            return static_cast<double>(unsigned_value());
        case Kind::Signed:
            return static_cast<double>(signed_value());
        default:
            return float_value();
    }
}

// The raw text as written: a string keeps its quotes and escapes, and a container runs from its
// opening to its closing bracket.
std::string_view Node::source() const {
    return document_->text_.substr(begin_offset(), end_offset() - begin_offset());
}

std::string_view Node::preceding_text() const {
    return document_->text_.substr(0, begin_offset());
}

}  // namespace pimo_capture_core::json
