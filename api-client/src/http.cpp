/*
 * Performs blocking HTTP requests with libcurl and returns the final answer's head and body, or a
 * failure text. Agent::send checks the header values, then runs send_once for each address,
 * following redirects itself so that may_follow can judge each target. Each run borrows an easy
 * handle from a pool, and libcurl's callbacks record head, body, phase times and failures in one
 * Transfer on the stack. Afterwards send_once weighs that record against libcurl's result code: a
 * failure before the head is a failed request, one after it is an answer whose body could not be
 * read.
 */
#include "api-client/src/http.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

namespace pimo_capture_api_client::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Idle handles kept with their open connections for the next calls.
constexpr std::size_t kMaxIdleHandles = 8;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Line ends are cut only at the back, where libcurl leaves them on each header line; a bare
    // line end thus becomes empty and marks the end of the head.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
    const std::string* value = find_header(headers, "content-length");
    if (!value)
        return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The whole value must be digits that fit 64 bits. "12, 12", an empty value or an overflow
    // counts as no declared length, and on_body's running count then enforces the cap.
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

std::string seconds_text(milliseconds limit) {
    // The g format drops trailing zeros: 1500 ms reads "1.5 s" and 60000 ms reads "60 s".
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// One request to one address: the callbacks' shared state.
struct Transfer {
    Transfer(const Request& request, CURL* easy) : request(request), easy(easy) {}

    // Held by reference, as is the handle by pointer; both must stay valid until curl_easy_perform
    // returns.
    const Request& request;
    CURL* easy;
    Clock::time_point start = Clock::now();

    Head head;
    // Decides what a failed transfer means: without a complete head there is no answer to return.
    bool head_complete = false;
    bool wanted = false;
    // The body was deliberately left unread: not wanted, or a redirect to follow.
    bool dropped = false;
    bool following = false;
    std::string body;
    // Bytes handed to body_sink instead of being kept in body. They count towards max_body in the
    // same way.
    std::uint64_t sunk = 0;
    // The text of a failure this side caused (a cap, a phase limit, the body source).
    std::optional<std::string> own_failure;

    std::uint64_t sent = 0;
    // Each is set when its phase ends and starts the clock of the next one; an empty value means
    // that phase is still to come.
    std::optional<Clock::time_point> connected_at, body_started_at, body_sent_at, head_at;

    void head_done() {
        head_complete = true;
        head_at = Clock::now();
        // The same conditions as in Agent::send: a redirect without a Location header, or with
        // redirects turned off, is an ordinary answer, and wants_body decides about its body.
        if (request.max_redirects > 0 && is_redirect(head.status) &&
            find_header(head.headers, "location")) {
            following = true;
            return;
        }
        // A request without wants_body gets no body.
        wanted = request.wants_body && request.wants_body(head);
    }

    // Phase limits: which phase the request is in, and whether it has run out of time.
    bool over_time() {
        const PhaseLimits& limits = *request.phases;
        const auto now = Clock::now();
        auto exceeded = [&](Clock::time_point since, milliseconds limit, std::string_view what) {
            if (now - since <= limit)
                return false;
            own_failure = fmt::format("{} took longer than {}", what, seconds_text(limit));
            return true;
        };
        // Not connected yet: the time libcurl reports for name resolution tells resolving from
        // connecting. If resolving took 2 s, the connect limit counts from 2 s after the start.
        if (!connected_at) {
            curl_off_t resolved_us = 0;
            curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved_us);
            if (resolved_us == 0)
                return exceeded(start, limits.resolve, "resolving the host name");
            return exceeded(start + std::chrono::microseconds(resolved_us), limits.connect,
                            "connecting");
        }
        // Without a source there are no read calls to time, so both points fall back to the moment
        // of connection and the wait for the answer starts there.
        const auto started = request.source ? body_started_at : connected_at;
        const auto sent_all = request.source ? body_sent_at : connected_at;
        if (!started)
            return exceeded(*connected_at, limits.send_head, "sending the request head");
        if (!sent_all)
            return exceeded(*started, limits.send_body, "sending the request body");
        if (!head_complete)
            return exceeded(*sent_all, limits.answer_head, "waiting for the answer");
        // Counts from the end of the head and is not renewed by arriving data, so it limits the
        // whole body rather than a pause in it.
        return exceeded(*head_at, limits.answer_body, "reading the answer body");
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // A status line starts a new head. Clearing the old one keeps headers of an interim answer,
    // such as 103, out of the final answer.
    if (line.starts_with("HTTP/")) {
        t.head = Head{};
        t.head_complete = false;
        const auto space = line.find(' ');
        // Reads the three characters after the first space: in "HTTP/1.1 200 OK" the space is at 8
        // and characters 9 to 11 give 200. The length test keeps the read inside the line.
        if (space != std::string_view::npos && line.size() >= space + 4)
            std::from_chars(line.data() + space + 1, line.data() + space + 4, t.head.status);
        return length;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
        if (t.head.status < 200)
            return length;  // an interim answer; the final one follows
        t.head_done();
        if (t.following || !t.wanted) {
            // With no body to come, the transfer may end normally, which leaves the connection
            // open for reuse. Otherwise returning 0 makes libcurl stop, and dropped tells
            // send_once that this stop was intended.
            const bool no_body = t.head.status == 204 || t.head.status == 304 ||
                                 content_length(t.head.headers) == std::uint64_t{0};
            if (no_body && !t.following)
                return length;
            t.dropped = true;
            return 0;
        }
        // A declared length over the cap stops the transfer before any body is read. The head is
        // already complete, so the caller gets it together with a body_failure.
        if (const auto declared = content_length(t.head.headers);
            declared && *declared > t.request.max_body) {
            t.own_failure =
                fmt::format("the answer body is longer than {} bytes", t.request.max_body);
            return 0;
        }
        return length;
    }
    // A line that begins with a blank continues the previous header's value; the two are joined by
    // one space. Without a previous header it is read as an ordinary line.
    if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
        auto& value = t.head.headers.back().value;
        value += ' ';
        value += content;
        return length;
    }
    const auto colon = content.find(':');
    if (colon != std::string_view::npos)
        t.head.headers.push_back({std::string(trim(content.substr(0, colon))),
                                  std::string(trim(content.substr(colon + 1)))});
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!t.wanted)
        return length;
    // Tested before the piece is stored, so neither body nor the sink receives more than max_body
    // bytes; exactly max_body is still accepted.
    if (t.body.size() + t.sunk + length > t.request.max_body) {
        t.own_failure = fmt::format("the answer body is longer than {} bytes", t.request.max_body);
        return 0;
    }
    if (t.request.body_sink) {
        // An error from the sink ends the transfer, and its text becomes the failure.
        if (auto taken = t.request.body_sink(std::string_view(data, length)); !taken) {
            t.own_failure = std::move(taken.error());
            return 0;
        }
        t.sunk += length;
        return length;
    }
    t.body.append(data, length);
    return length;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // The first read marks the end of sending the head, which is how over_time tells the two
    // phases apart.
    if (!t.body_started_at)
        t.body_started_at = Clock::now();
    auto read = t.request.source->read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), size * count));
    if (!read) {
        t.own_failure = std::move(read.error());
        return CURL_READFUNC_ABORT;
    }
    // Counts bytes handed to libcurl. Reaching source_length ends the body phase, and the wait for
    // the answer is timed from then on.
    t.sent += *read;
    if (t.sent >= t.request.source_length && !t.body_sent_at)
        t.body_sent_at = Clock::now();
    return *read;
}

// libcurl calls this when the connection is ready and the request is about to go out, so the time
// covers the TLS handshake too.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->connected_at = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A value other than 0 makes libcurl abort the transfer; over_time has by then stored the text
    // that names the phase.
    return static_cast<Transfer*>(user)->over_time() ? 1 : 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The absolute address a Location value names, resolved against the address it came from.
std::optional<std::string> resolve_location(const std::string& from, const std::string& location) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) ==
            CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    // Folds only ASCII letters, so the result does not depend on the process locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const Header& header : headers) {
        // The first match wins when a header is repeated. The pointer is into the list and ends
        // with it.
        if (same_name(header.name, name))
            return &header.value;
    }
    return nullptr;
}

bool is_sendable_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses control characters other than tab, DEL and bytes outside ASCII. A line break in
        // a token or type could otherwise end the header early and begin another one.
        if ((byte < 0x20 && c != '\t') || byte > 0x7E)
            return false;
    }
    return true;
}

struct Agent::Shared {
    std::string ca_pem;
    CURLSH* share = nullptr;
    // One lock per kind of data libcurl shares between handles (name resolutions, TLS sessions).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    std::mutex pool_mutex;  // guards idle
    std::vector<CURL*> idle;

    // Takes the handle used last, whose connections are the most likely to be still open. The lock
    // is released before a new handle is made; the result is null if libcurl cannot make one.
    CURL* take() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                CURL* easy = idle.back();
                idle.pop_back();
                return easy;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* easy) {
        // The reset also drops the pointers to the finished call's Transfer, error buffer and
        // header list, so it must come before the handle goes into the pool, where another thread
        // can take it at once.
        curl_easy_reset(easy);  // keeps the handle's open connections
        {
            std::lock_guard lock(pool_mutex);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

    std::expected<Response, Failure> send_once(const Request& request, const std::string& address,
                                               Clock::time_point deadline);
};

Agent::Agent(std::string trusted_ca_pem) : shared_(std::make_unique<Shared>()) {
    static std::once_flag once;
    // Process-wide set-up, done once however many agents are made and before the first other
    // libcurl call here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    shared_->ca_pem = std::move(trusted_ca_pem);
    shared_->share = curl_share_init();
    // Handles on different threads use the share at the same time, so libcurl needs these
    // callbacks. They are in place before any kind of data is shared, and each kind locks only its
    // own mutex.
    curl_share_setopt(
        shared_->share, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
            static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
        });
    curl_share_setopt(
        shared_->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
        });
    // The callbacks get the Shared object itself. It lives on the heap behind a unique_ptr, so its
    // address stays the same for the life of the agent.
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Agent::~Agent() {
    // Idle handles go first, because libcurl refuses to free a share that handles still use.
    // Handles out on a running call are not in this list, so sends must have ended before the
    // agent is destroyed.
    for (CURL* easy : shared_->idle)
        curl_easy_cleanup(easy);
    curl_share_cleanup(shared_->share);
}

std::expected<Response, Failure> Agent::Shared::send_once(const Request& request,
                                                          const std::string& address,
                                                          Clock::time_point deadline) {
    CURL* easy = take();
    if (!easy)
        return std::unexpected(Failure{"cannot start a request"});
    Transfer t(request, easy);
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    // Keeps libcurl from using signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy's answer to CONNECT is not the answer to the request.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    if (!ca_pem.empty()) {
        // The blob is copied, so the local may go out of scope. Clearing the default file and
        // directory leaves only the given certificates trusted.
        curl_blob blob{ca_pem.data(), ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }

    Slist headers;
    for (const Header& header : request.headers) {
        const std::string line = header.name + ": " + header.value;
        // The append returns the head of the list, so ownership is released first and taken back
        // with the result; a plain reset would free a list still in use. libcurl does not copy the
        // list, which therefore lives until this function returns.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    if (request.body || request.source) {
        // The body goes out at once, not after an interim answer.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        // The explicit size lets the body hold zero bytes. POSTFIELDS does not copy the data, so
        // the request must keep its body until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.source) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.source_length));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    }
    // Replaces only the method word. A PATCH with a body still runs as a POST inside libcurl, and
    // a DELETE without one as a GET.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    if (request.phases) {
        // libcurl's connect timeout spans name resolution too, so it gets the sum of both limits;
        // the progress callback checks each one separately.
        const auto connecting = request.phases->resolve + request.phases->connect;
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connecting.count()));
        // libcurl calls the progress function only when this is off.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    } else {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // Each redirect gets what is left of the overall limit: after 9,800 of 10,000 ms, 200 ms.
        // The minimum is 1 because 0 would mean no limit at all.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<long>(1, static_cast<long>(left.count()))));
    }

    const CURLcode rc = curl_easy_perform(easy);
    give_back(easy);

    std::string failure;
    // When a callback stops the transfer, libcurl reports only a write error or an abort, so this
    // side's own text comes first.
    if (t.own_failure)
        failure = *t.own_failure;
    else if (error_text[0] != '\0')
        failure = error_text;
    else
        failure = curl_easy_strerror(rc);

    if (rc == CURLE_OK)
        return Response{std::move(t.head), std::move(t.body), std::nullopt};
    if (!t.head_complete)
        return std::unexpected(Failure{std::move(failure)});
    // libcurl reports an error here too, but the stop was intended, so the answer counts as
    // complete with an empty body.
    if (t.dropped)
        return Response{std::move(t.head), {}, std::nullopt};
    // The part of the body already read is discarded; body_failure tells the caller that the empty
    // body is not the real one.
    return Response{std::move(t.head), {}, std::move(failure)};
}

std::expected<Response, Failure> Agent::send(const Request& request) const {
    for (const Header& header : request.headers) {
        if (!is_sendable_value(header.value))
            return std::unexpected(Failure{fmt::format("invalid value of header {}", header.name)});
    }
    // Set once before the loop, so a chain of redirects shares one time limit.
    const auto deadline = Clock::now() + request.overall;
    std::string address = request.url;
    for (unsigned hop = 0;; ++hop) {
        // Each hop repeats the same method, headers and body and changes only the address, so a
        // request with credentials must not allow redirects.
        auto answer = shared_->send_once(request, address, deadline);
        if (!answer || request.max_redirects == 0 || !is_redirect(answer->head.status))
            return answer;
        const std::string* location = find_header(answer->head.headers, "location");
        if (!location)
            return answer;
        // With a limit of 10, hops 0 to 9 may each follow a redirect; a redirect in answer to hop
        // 10 is the failure.
        if (hop == request.max_redirects)
            return std::unexpected(
                Failure{fmt::format("Maximum ({}) redirects followed", request.max_redirects)});
        const auto target = resolve_location(address, *location);
        auto next = target ? url::Url::parse(*target) : std::unexpected(std::string());
        // A Location that cannot be resolved or parsed is refused like a forbidden one. Without
        // may_follow, any address that parses is followed.
        if (!next || (request.may_follow && !request.may_follow(*next)))
            return std::unexpected(Failure{"redirect to an address that is not allowed"});
        address = next->text();
    }
}

}  // namespace pimo_capture_api_client::http
