// Web addresses by the rules of the WHATWG URL Standard, as far as the web service client needs
// them: parsing an absolute address with its normalisation, the text form, the origin, replacing
// the path, and appending form-encoded query pairs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo_capture_api_client::url {

// Scheme, host and port of an address whose scheme has them; opaque otherwise. Two opaque origins
// are never the same, not even one compared with itself.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;

    bool same_as(const Origin& other) const {
        return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
               port == other.port;
    }
};

class Url {
  public:
    // Parses an absolute address. Parsing normalises it: the scheme and a domain are lower-cased,
    // an IPv4 host is written as four decimal numbers, an IPv6 host in its compressed form within
    // brackets, a default port is dropped and an empty http(s) path becomes "/". Fails with a
    // description of the fault ("relative URL without a base", "invalid port number", ...).
    static std::expected<Url, std::string> parse(std::string_view text);

    // The serialised address.
    std::string text() const;

    const std::string& scheme() const { return scheme_; }
    // The host as serialised ("example.com", "127.0.0.1", "[::1]"); none for an address without
    // one (such as "data:...").
    const std::optional<std::string>& host() const { return host_; }
    // None when absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    std::string path() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_special() const;

    Origin origin() const;

    // Replaces the whole path, as the URL Standard's pathname setter does; an address with an
    // opaque path keeps it.
    void set_path(std::string_view path);

    // Appends name=value pairs to the query in the application/x-www-form-urlencoded form,
    // after an "&" when the query already holds something.
    void append_query_pairs(
        std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

  private:
    Url() = default;
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> segments_;  // the path as a list, unless `opaque_path_`
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The application/x-www-form-urlencoded byte serialiser: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// Encodes `text` as one path segment: every byte but letters, digits, "-" and "_" becomes "%XX",
// so that no "/", "." or "%" of it can change the path's structure.
std::string encode_segment(std::string_view text);

}  // namespace pimo_capture_api_client::url
