// The URL schemes' side in WebKit: every request becomes a `scheme::Request`; a request from a
// foreign origin is refused before any handler sees it; the answer goes back on the main thread
// with the sharing headers for the application's own origin.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/src/log.hpp"
#include "framework/src/runtime.hpp"
#include "framework/src/scheme_state.hpp"

namespace pimo_framework {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::scheme";

// Appends the request's body in chunks, blocking until the stream ends; a request without a stream
// leaves the vector as it was. The stream comes with a reference of our own, dropped at the end.
void read_body(WebKitURISchemeRequest* request, std::vector<std::uint8_t>& body) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return;
    std::uint8_t chunk[64 * 1024];
    gssize read = 0;
    while ((read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
        body.insert(body.end(), chunk, chunk + read);
    g_object_unref(stream);
}

// Sends `response`; for a request of the application's own origin (`shared_with`) the answer
// may be read by that page.
void finish(WebKitURISchemeRequest* request, scheme::Response response,
            const std::optional<std::string>& shared_with) {
    GBytes* bytes = nullptr;
    if (response.lender) {
        // The lent bytes are not copied: a shared pointer on the heap travels with the GBytes,
        // whose free function deletes it when the last reference goes. Until then the lender keeps
        // the bytes valid.
        auto* lender = new std::shared_ptr<const void>(std::move(response.lender));
        bytes = g_bytes_new_with_free_func(
            response.lent_body.data(), response.lent_body.size(),
            [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); }, lender);
    } else {
        // The vector moves to the heap so that its bytes outlive this call, since WebKit may read
        // the stream later. The GBytes only points into it and deletes it when released.
        auto* body = new std::vector<std::uint8_t>(std::move(response.body));
        bytes = g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (shared_with) {
        // Replaced, not appended, so a handler's own value for this header cannot stand beside
        // ours; "Vary" is appended and keeps what the handler put there.
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", shared_with->c_str());
        soup_message_headers_append(headers, "Vary", "Origin");
    }
    auto type = scheme::find_header(response.headers, "Content-Type");
    webkit_uri_scheme_response_set_content_type(
        answer, type ? std::string(*type).c_str() : "application/octet-stream");
    // The answer takes ownership of the headers, so they are not freed below; for the other
    // objects only our own references are dropped.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

scheme::Response text_response(int status, std::string_view text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, {text.begin(), text.end()}};
}

}  // namespace

void Runtime::register_scheme(std::string name, scheme::Handler handler) {
    // WebKit takes a scheme only once per context, so a second registration swaps the handler
    // inside the entry that the context already points to.
    if (auto known = schemes_.find(name); known != schemes_.end()) {
        known->second->handler = std::move(handler);
        return;
    }
    auto* entry = new SchemeEntry{this, name, std::move(handler)};
    // From here the context owns the entry, through the destroy function; `schemes_` keeps a plain
    // pointer to it.
    webkit_web_context_register_uri_scheme(
        context_, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto& entry = *static_cast<SchemeEntry*>(data);
            if (!entry.runtime) {
                GError* gone = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED,
                                                   "the application is closing");
                webkit_uri_scheme_request_finish_error(request, gone);
                g_error_free(gone);
                return;
            }
            entry.runtime->handle_scheme_request(entry, request);
        },
        entry, [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure keeps a secure page from treating these loads as mixed content; CORS-enabled lets
    // scripts send cross-origin requests here, which `handle_scheme_request` then checks by
    // origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    schemes_[std::move(name)] = entry;
}

void Runtime::handle_scheme_request(const SchemeEntry& entry, WebKitURISchemeRequest* pending) {
    scheme::Request request;
    const char* method = webkit_uri_scheme_request_get_http_method(pending);
    request.method = method ? method : "GET";
    request.url = webkit_uri_scheme_request_get_uri(pending);
    std::string_view address = request.url;
    address.remove_prefix(std::min(address.size(), entry.name.size() + 3));  // "<scheme>://"
    address = address.substr(0, address.find('#'));
    auto slash = address.find('/');
    address = slash == std::string_view::npos ? "/" : address.substr(slash);
    auto question = address.find('?');
    request.path = address.substr(0, question);
    if (question != std::string_view::npos)
        request.query = address.substr(question + 1);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(pending)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<scheme::Headers*>(out)->emplace_back(name, value);
            },
            &request.headers);
    }
    if (auto origin = scheme::find_header(request.headers, "Origin"))
        request.origin = std::string(*origin);
    // Checked before the body is read or a handler runs. A request without an Origin header
    // passes, and the 403 carries no sharing header.
    if (request.origin && *request.origin != origin_) {
        log::warn(kTarget, "{}: refused to share a response with {:?}", entry.name,
                  *request.origin);
        finish(pending, {403, {}, {}}, std::nullopt);
        return;
    }
    if (auto* window = find(webkit_uri_scheme_request_get_web_view(pending)))
        request.window = window->label();
    read_body(pending, request.body);
    if (!entry.handler) {
        serve_asset(std::move(request), pending);
        return;
    }

    // The handler may answer after WebKit's callback has returned, so an extra reference holds the
    // request until the main-thread step has finished it.
    g_object_ref(pending);
    // Captures the funnel and copies of two fields but not the runtime, so a late answer does not
    // touch it. The copies must be made before the request is moved into the handler.
    auto deliver = [funnel = funnel_, pending, shared_with = request.origin,
                    label = request.path](scheme::Response response) {
        auto answered = funnel->run([pending, shared_with, response = std::move(response)] {
            finish(pending, std::move(response), shared_with);
            g_object_unref(pending);
        });
        if (!answered)
            log::warn(kTarget, "{}: the answer came after the main loop ended", label);
    };
    scheme::Responder responder(std::make_shared<scheme::Responder::State>(
        std::move(deliver), scheme::Response{500, {}, {}}));
    try {
        entry.handler(std::move(request), responder);
    } catch (const std::exception& failure) {
        log::error(kTarget, "{} handler failed: {}", entry.name, failure.what());
        // Has no effect if the handler answered before it threw, as the first answer counts.
        responder.respond(text_response(500, failure.what()));
    }
}

void Runtime::serve_asset(scheme::Request request, WebKitURISchemeRequest* pending) {
    // Without a resolver the result takes the same shape as a missing asset, so both end in the
    // 404 below.
    auto asset = assets_ ? assets_(request.path)
                         : std::expected<scheme::Asset, std::string>(
                               std::unexpected("asset not found: " + request.path));
    if (!asset) {
        log::warn(kTarget, "{}", asset.error());
        finish(pending, text_response(404, asset.error()), std::nullopt);
        return;
    }
    scheme::Response response{200, std::move(asset->headers), std::move(asset->body)};
    response.headers.emplace_back("Content-Type", asset->content_type);
    finish(pending, std::move(response), request.origin);
}

}  // namespace pimo_framework
