// The native module's logging: one spdlog logger per target, named after the bundle identifier
// and the area ("app.pimo.capture.focus") or a serial queue's label, written to the standard error
// until the application hands it a handler, which then takes every line (`vq_set_log_handler`).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace pimo_capture_native::log {

// "app.pimo.capture." followed by `area`.
std::string target(std::string_view area);

// The logger named `target`; created on first use, shared afterwards.
spdlog::logger& logger(std::string_view target);

// Adds or removes a sink that every logger writes to (tests read lines with it).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Takes a line: level 0 trace … 5 critical, the logger's target and the message.
using LineHandler = void (*)(std::uint32_t level, const char* target, const char* message);
// Sends every line to `handler` in place of the standard error; null goes back to it.
void set_handler(LineHandler handler);

// The message a caught failure carries, or "no message".
std::string describe(std::exception_ptr failure);

}  // namespace pimo_capture_native::log
