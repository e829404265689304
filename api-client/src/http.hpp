// The client's one HTTP agent, on libcurl: TLS verified against the system's trust store, idle
// connections kept for reuse, a time limit per call or per phase of a call, answer bodies read
// only when wanted and never past a cap, and redirects followed only where a call allows them,
// each hop checked before it is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/src/url.hpp"

namespace pimo_capture_api_client::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// Whether two header names are the same, letters compared without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The first value of the header `name`.
const std::string* find_header(const Headers& headers, std::string_view name);

// Whether a header value can be sent as it is: visible ASCII and tabs only, so that no value can
// add a header line of its own.
bool is_sendable_value(std::string_view value);

// The head of the final answer (interim 1xx answers are skipped).
struct Head {
    std::uint16_t status = 0;
    Headers headers;
};

// Where a streamed request body comes from; the agent pulls it as it sends. An error stops the
// request.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// Time limits for each phase of one request, in place of a limit on the whole call.
struct PhaseLimits {
    std::chrono::milliseconds resolve;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds send_head;
    std::chrono::milliseconds send_body;
    std::chrono::milliseconds answer_head;
    std::chrono::milliseconds answer_body;
};

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order, after the agent's own (Host, Accept).
    Headers headers;
    // A body held whole, sent with its Content-Length; or a streamed one of a declared length.
    std::optional<std::string> body;
    BodySource* source = nullptr;
    std::uint64_t source_length = 0;
    // The limit of the whole call, from name resolution to the last byte of the answer body;
    // or, when `phases` is set, one limit per phase.
    std::chrono::milliseconds overall{10'000};
    std::optional<PhaseLimits> phases;
    // Asked once the head has arrived: whether to read the body. A body not wanted is dropped
    // unread and the connection closed.
    std::function<bool(const Head&)> wants_body;
    // The longest body read; a longer one fails the read.
    std::uint64_t max_body = 0;
    // When set, the wanted body is handed over chunk by chunk as it arrives instead of being
    // kept; a failure it answers stops the transfer with that text. `max_body` caps the total.
    std::function<std::expected<void, std::string>(std::string_view chunk)> body_sink;
    // Redirects followed, at most this many (none: a 3xx answer comes back as it is), each
    // target checked by `may_follow` before it is requested. Only for requests without a body
    // and without credentials.
    unsigned max_redirects = 0;
    std::function<bool(const url::Url&)> may_follow;
};

struct Response {
    Head head;
    // The body, when it was wanted and read whole.
    std::string body;
    // Why reading the wanted body failed after the head had arrived (too long, broken off, too
    // slow).
    std::optional<std::string> body_failure;
};

// The request failed before an answer's head arrived; the text says how.
struct Failure {
    std::string text;
};

class Agent {
  public:
    // `trusted_ca_pem` empty: server certificates are checked against the system's trust store.
    // Otherwise only against the certificates it holds (the tests' own authority).
    explicit Agent(std::string trusted_ca_pem = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Blocks until the answer has been read or the request has failed. Safe from any thread.
    std::expected<Response, Failure> send(const Request& request) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace pimo_capture_api_client::http
