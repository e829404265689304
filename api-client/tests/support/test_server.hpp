// A small HTTP server on 127.0.0.1 for the client's tests, over TLS with a certificate authority
// made when the test runs, or over plain TCP. Each request's head is read and handed to the
// test's handler, which decides byte for byte what happens next: read the body or not, answer,
// stall, or close. Every request is recorded with its exact bytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pimo_capture_api_client::testing_support {

// A certificate authority and one server certificate it signed, made fresh with OpenSSL.
class TestAuthority {
  public:
    // The server certificate names `dns_names` and `ip_addresses` as its subject alternative
    // names.
    explicit TestAuthority(std::vector<std::string> dns_names = {"localhost"},
                           std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"});
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's certificate, for the client to trust.
    const std::string& ca_pem() const { return ca_pem_; }

    struct Keys;
    const Keys& keys() const { return *keys_; }

  private:
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
};

struct ReceivedHeader {
    std::string name;
    std::string value;
};

// One request as it arrived.
struct Received {
    std::string method;
    std::string target;
    std::vector<ReceivedHeader> headers;
    // The head exactly as sent, up to and including the empty line.
    std::string head;
    // The body bytes read (by Content-Length); `complete` when all of them came.
    std::string body;
    bool complete = false;

    // The first value of a header, name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

class Connection;

// What a handler sees of one request and the connection it came on.
class Exchange {
  public:
    const Received& request() const { return request_; }

    // Reads the body the head declares; false when the connection ended first.
    bool read_body();
    // Sends raw bytes.
    void send(std::string_view bytes);
    // Reads the body unless that was done, then answers with the status, the headers and
    // the body, adding Content-Length (204 and 304 go without a body).
    void respond(int status, const std::vector<ReceivedHeader>& headers = {},
                 std::string_view body = {});
    void respond_json(int status, std::string_view body);
    // Waits for `duration`, or less when the server stops.
    void wait(std::chrono::milliseconds duration);
    // Closes the connection once the handler returns.
    void close() { close_ = true; }

  private:
    friend class TestServer;
    Exchange(Connection& connection, Received request, class TestServer& server)
        : connection_(connection), request_(std::move(request)), server_(server) {}

    // Records the request as it stands: when the handler first sends, else when it returns.
    void record();

    Connection& connection_;
    Received request_;
    TestServer& server_;
    bool body_read_ = false;
    bool recorded_ = false;
    bool close_ = false;
};

class TestServer {
  public:
    using Handler = std::function<void(Exchange&)>;

    // TLS with the authority's server certificate.
    explicit TestServer(const TestAuthority& authority, Handler handler = {});
    // Plain HTTP.
    explicit TestServer(Handler handler = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Replaces the handler; a request finds the one in force when its head arrives.
    void on(Handler handler);
    // Makes each connection's receive buffer small, so that a peer that is not read from
    // stalls soon.
    void use_small_receive_buffer();

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:{port}{path}" (or http).
    std::string url(std::string_view path = "/") const;

    // Every request so far, recorded when its handler first sent something or else returned.
    std::vector<Received> requests() const;
    // Waits until `count` requests were handled; false after `timeout`.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::size_t connection_count() const;

  private:
    friend class Exchange;
    void start();
    void accept_loop();
    void serve(std::shared_ptr<Connection> connection);
    bool stopping() const;
    void wait_stop(std::chrono::milliseconds duration);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    Handler handler_;
    bool stopping_ = false;
    std::vector<Received> received_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> workers_;
};

}  // namespace pimo_capture_api_client::testing_support
