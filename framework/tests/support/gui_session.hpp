// How web-view tests drive the main loop: waiting on it, and running script in a page.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/src/window.hpp"

namespace pimo_framework::testing {

// Runs the main context until `done` answers true; false when `timeout` passed first.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
void pump_for(std::chrono::milliseconds duration);

// Waits until the window's page has finished loading.
bool wait_for_page(window::Window& window);

// Runs `body`, the body of an async JavaScript function, in the window's page. Answers
// {"ok": result} or {"error": what it threw} (strings and JSON values as they are, an Error as
// "Error: <message>"), or {"timeout": true}.
nlohmann::json run_script(window::Window& window, std::string_view body);

}  // namespace pimo_framework::testing
