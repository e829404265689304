// JSON text parsed into a flat tree that keeps what the record readers need: each object's members
// in text order with repeated keys, integers apart from fractions, and where every value stands
// in the text, so that reader errors can name a line and column.
#pragma once

#include <cstdint>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/errors.hpp"
#include "core/src/json/value.hpp"

namespace pimo_capture_core::json {

class Document;
class Node;
struct MemberNode;
template <typename Step>
class NodeRange;

namespace detail {
struct NodeEntry {
    struct Text {
        std::uint32_t offset;
        std::uint32_t length;
    };
    union Payload {
        bool boolean;
        std::uint64_t u;
        std::int64_t i;
        double d;
        Text text;
        std::uint32_t count;
    };
    Kind kind;
    bool decoded;  // a string whose escapes were decoded into the document's own buffer
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t next;  // the entry after this value and everything inside it
    Payload payload;
};
}  // namespace detail

// A value inside a `Document`; valid while the document stays where it is.
class Node {
  public:
    Node() = default;

    Kind kind() const { return entry().kind; }
    bool boolean() const { return entry().payload.boolean; }
    std::uint64_t unsigned_value() const { return entry().payload.u; }
    std::int64_t signed_value() const { return entry().payload.i; }
    double float_value() const { return entry().payload.d; }
    // Any number as a double.
    double number() const;
    std::string_view string() const;
    // Elements of an array, members of an object.
    std::uint32_t size() const { return entry().payload.count; }

    // Byte offsets of the value in the text: its first byte, and one past its last.
    std::uint32_t begin_offset() const { return entry().begin; }
    std::uint32_t end_offset() const { return entry().end; }
    // The value's own text, and all the text before it.
    std::string_view source() const;
    std::string_view preceding_text() const;

    // Iterates the elements of an array.
    struct ElementStep;
    using Elements = NodeRange<ElementStep>;
    Elements elements() const;
    // Iterates the members of an object in text order, repeated keys included.
    struct MemberStep;
    using Members = NodeRange<MemberStep>;
    Members members() const;

    bool operator==(const Node&) const = default;

  private:
    friend class Document;
    using Entry = detail::NodeEntry;
    Node(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
    const Entry& entry() const;
    Node next() const;

    const Document* document_ = nullptr;
    std::uint32_t index_ = 0;
};

struct MemberNode {
    Node key;
    Node value;
};

// The items of an array or object, one `Step` at a time from the entry after the container's.
template <typename Step>
class NodeRange {
  public:
    class iterator {
      public:
        using value_type = typename Step::Item;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Node at) : at_(at) {}
        value_type operator*() const { return Step::item(at_); }
        iterator& operator++() {
            at_ = Step::after(at_);
            return *this;
        }
        iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator&) const = default;

      private:
        Node at_;
    };
    NodeRange(Node first, Node last) : first_(first), last_(last) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(last_); }

  private:
    Node first_, last_;
};

struct ParseOptions {
    // The most arrays and objects open at once; 0 for no limit.
    std::uint32_t max_depth = 0;
};

// Nesting that the free-form parse and the record readers allow: opening the 128th array or
// object fails with "recursion limit exceeded".
inline constexpr std::uint32_t kMaxDepth = 127;

class Document {
  public:
    // Parses `text`, which must outlive the document. Fails with the syntax error and its position.
    static std::expected<Document, ReadError> parse(std::string_view text,
                                                    ParseOptions options = {});

    Node root() const { return Node(this, 0); }
    std::string_view text() const { return text_; }
    // The line and column of the byte before `offset` (the column of a fault at byte i is that of
    // offset i + 1; the end of the text is offset `text().size()`).
    Position position_at(std::uint32_t offset) const;

    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

  private:
    friend class Node;
    friend class Parser;
    Document() = default;

    std::string_view text_;
    std::vector<detail::NodeEntry> entries_;
    std::string strings_;
};

inline const detail::NodeEntry& Node::entry() const {
    return document_->entries_[index_];
}

inline Node Node::next() const {
    return Node(document_, entry().next);
}

struct Node::ElementStep {
    using Item = Node;
    static Node item(Node element) { return element; }
    static Node after(Node element) { return element.next(); }
};

// A member is two entries: its key, then its value.
struct Node::MemberStep {
    using Item = MemberNode;
    static MemberNode item(Node key) { return {key, Node(key.document_, key.index_ + 1)}; }
    static Node after(Node key) { return Node(key.document_, key.index_ + 1).next(); }
};

inline Node::Elements Node::elements() const {
    return Elements(Node(document_, index_ + 1), next());
}

inline Node::Members Node::members() const {
    return Members(Node(document_, index_ + 1), next());
}

inline std::string_view Node::string() const {
    const Entry& e = entry();
    const char* base = e.decoded ? document_->strings_.data() : document_->text_.data();
    return {base + e.payload.text.offset, e.payload.text.length};
}

}  // namespace pimo_capture_core::json
