// The answers of the private scheme `pimo-capture`: bytes with their content type, the statuses
// of a route's outcome and the hand-over to the framework. Shared by the router and the features
// that answer a request themselves, such as the overlay's save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "framework/src/scheme.hpp"

namespace pimo_capture_lib::shell::protocol {

namespace core = pimo_capture_core;
using pimo_framework::scheme::Responder;
using pimo_framework::scheme::Response;

// Bytes to serve and their content type.
struct Content {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// 404 with an empty body, or 200 with the bytes and their type when the type is visible ASCII.
Response body_response(std::optional<Content> content);
Response status_response(int status, std::vector<std::uint8_t> body = {});
// The answer of a route's action: `success` on success, 410 for `SessionEnded`, 409 for
// `ExportInProgress`, else the log line "{label} rejected: {error}" and 400 with the text.
Response answer_route(const core::Result<void>& result, int success, std::string_view label);
// Sends the answer. The framework has refused foreign origins before the handler and adds the
// sharing headers for the application's own, so nothing is left to add here.
void finish_response(const Responder& responder, Response response);

}  // namespace pimo_capture_lib::shell::protocol
