#include "api-client/tests/support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "api-client/src/http.hpp"

namespace pimo_capture_api_client::testing_support {

namespace {

[[noreturn]] void fail(std::string_view what) {
    throw std::runtime_error(fmt::format("test server: {}", what));
}

void add_extension(X509* issuer, X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        fail("bad certificate extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

std::string reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        default:
            return "Status";
    }
}

}  // namespace

struct TestAuthority::Keys {
    EVP_PKEY* ca_key = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* leaf_key = nullptr;
    X509* leaf = nullptr;
};

TestAuthority::TestAuthority(std::vector<std::string> dns_names,
                             std::vector<std::string> ip_addresses)
    : keys_(std::make_unique<Keys>()) {
    Keys& k = *keys_;
    k.ca_key = EVP_EC_gen("P-256");
    k.leaf_key = EVP_EC_gen("P-256");
    if (!k.ca_key || !k.leaf_key)
        fail("cannot make keys");

    k.ca = new_certificate(k.ca_key, "Pimo Capture Test Authority", 1);
    X509_set_issuer_name(k.ca, X509_get_subject_name(k.ca));
    add_extension(k.ca, k.ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(k.ca, k.ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(k.ca, k.ca, NID_subject_key_identifier, "hash");
    X509_sign(k.ca, k.ca_key, EVP_sha256());

    k.leaf = new_certificate(k.leaf_key, "Pimo Capture Test Server", 2);
    X509_set_issuer_name(k.leaf, X509_get_subject_name(k.ca));
    std::string names;
    for (const auto& name : dns_names)
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& address : ip_addresses)
        names += (names.empty() ? "IP:" : ",IP:") + address;
    add_extension(k.ca, k.leaf, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(k.ca, k.leaf, NID_key_usage, "critical,digitalSignature");
    add_extension(k.ca, k.leaf, NID_ext_key_usage, "serverAuth");
    add_extension(k.ca, k.leaf, NID_authority_key_identifier, "keyid");
    if (!names.empty())
        add_extension(k.ca, k.leaf, NID_subject_alt_name, names);
    X509_sign(k.leaf, k.ca_key, EVP_sha256());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, k.ca);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    ca_pem_.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
}

TestAuthority::~TestAuthority() {
    X509_free(keys_->leaf);
    EVP_PKEY_free(keys_->leaf_key);
    X509_free(keys_->ca);
    EVP_PKEY_free(keys_->ca_key);
}

std::optional<std::string> Received::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (http::same_name(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

std::size_t Received::header_count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& h : headers)
        count += http::same_name(h.name, name) ? 1 : 0;
    return count;
}

// One accepted connection, over TLS or plain TCP; read and written by its one worker thread,
// shut down from the server's thread when it stops.
class Connection {
  public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_)
            SSL_free(ssl_);
        ::close(fd_);
    }

    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
    // Bytes read, 0 at the end of the stream or on an error.
    std::size_t read(char* buffer, std::size_t size) {
        if (ssl_) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void shut_down() { ::shutdown(fd_, SHUT_RDWR); }

    // Bytes read past the last request's head, waiting to be read as its body or the next head.
    std::string pending;

    // Reads until `pending` holds `count` bytes or the stream ends.
    bool fill(std::size_t count) {
        char buffer[16384];
        while (pending.size() < count) {
            const std::size_t n = read(buffer, sizeof buffer);
            if (n == 0)
                return false;
            pending.append(buffer, n);
        }
        return true;
    }

    std::optional<Received> read_head() {
        std::size_t end;
        char buffer[16384];
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const std::size_t n = read(buffer, sizeof buffer);
            if (n == 0)
                return std::nullopt;
            pending.append(buffer, n);
        }
        Received request;
        request.head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        std::string_view rest(request.head);
        const auto line_end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, line_end);
        rest.remove_prefix(line_end + 2);
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        request.method = line.substr(0, first);
        request.target = line.substr(first + 1, second - first - 1);
        while (!rest.starts_with("\r\n")) {
            const auto next = rest.find("\r\n");
            const std::string_view header = rest.substr(0, next);
            const auto colon = header.find(':');
            std::string_view value = header.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.push_back({std::string(header.substr(0, colon)), std::string(value)});
            rest.remove_prefix(next + 2);
        }
        return request;
    }

  private:
    int fd_;
    SSL* ssl_;
};

bool Exchange::read_body() {
    if (body_read_)
        return request_.complete;
    body_read_ = true;
    const auto declared = request_.header("content-length");
    const std::size_t length = declared ? std::strtoull(declared->c_str(), nullptr, 10) : 0;
    request_.complete = connection_.fill(length);
    const std::size_t got = std::min(length, connection_.pending.size());
    request_.body = connection_.pending.substr(0, got);
    connection_.pending.erase(0, got);
    return request_.complete;
}

void Exchange::record() {
    if (recorded_)
        return;
    recorded_ = true;
    {
        std::lock_guard lock(server_.mutex_);
        server_.received_.push_back(request_);
    }
    server_.changed_.notify_all();
}

void Exchange::send(std::string_view bytes) {
    record();
    connection_.write(bytes);
}

void Exchange::respond(int status, const std::vector<ReceivedHeader>& headers,
                       std::string_view body) {
    read_body();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_of(status));
    for (const auto& h : headers)
        head += h.name + ": " + h.value + "\r\n";
    const bool has_body = status != 204 && status != 304;
    if (has_body)
        head += fmt::format("Content-Length: {}\r\n", body.size());
    head += "\r\n";
    send(head);
    if (has_body)
        send(body);
}

void Exchange::respond_json(int status, std::string_view body) {
    respond(status, {{"Content-Type", "application/json"}}, body);
}

void Exchange::wait(std::chrono::milliseconds duration) {
    server_.wait_stop(duration);
}

struct TestServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

TestServer::TestServer(const TestAuthority& authority, Handler handler)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate(tls_->context, authority.keys().leaf) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context, authority.keys().leaf_key) != 1)
        fail("cannot use the server certificate");
    start();
}

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
    start();
}

void TestServer::start() {
    // A peer that hangs up must not stop the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
        fail("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& connection : connections_)
            connection->shut_down();
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
}

void TestServer::on(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TestServer::use_small_receive_buffer() {
    const int size = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

std::string TestServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

std::vector<Received> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::size_t TestServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool TestServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TestServer::wait_stop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void TestServer::accept_loop() {
    while (true) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        SSL* ssl = nullptr;
        if (tls_) {
            ssl = SSL_new(tls_->context);
            SSL_set_fd(ssl, fd);
        }
        auto connection = std::make_shared<Connection>(fd, ssl);
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        connections_.push_back(connection);
        workers_.emplace_back([this, connection] { serve(connection); });
    }
}

void TestServer::serve(std::shared_ptr<Connection> connection) {
    if (!connection->handshake())
        return;
    while (!stopping()) {
        auto request = connection->read_head();
        if (!request)
            return;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        Exchange exchange(*connection, std::move(*request), *this);
        if (handler)
            handler(exchange);
        else
            exchange.respond(404);
        exchange.record();
        if (exchange.close_) {
            connection->shut_down();
            return;
        }
    }
}

}  // namespace pimo_capture_api_client::testing_support
