// HTTP statuses as the client reports them: the registered reason phrases, and the account
// status rule that turns an answer outside 2xx into the error of an account call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/account.hpp"

namespace pimo_capture_api_client::status {

// The standard reason phrase ("Service Unavailable"); "<unknown status code>" for a code
// without one.
std::string_view reason_phrase(std::uint16_t code);

// "HTTP 503 Service Unavailable".
std::string described(std::uint16_t code);

// An account call's answer outside 200 to 299: 400, 401, 403 refuse the credentials; 408, 429
// and 502 to 504 mean the service is not reachable for now; 500, 501 and 505 to 599 that it
// failed; anything else is unexpected.
pimo_capture_core::account::ApiError account_error(std::uint16_t code);

}  // namespace pimo_capture_api_client::status
