/*
 * Routes the native module's log lines into the application's logger. `forward` installs `write`
 * as the native handler, which maps the numeric level and writes one line per call.
 */
#include "platform-linux/src/native_log.hpp"

#include <string_view>

#include "core/src/log.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::native_log {

namespace {

namespace log = pimo_capture_core::log;

log::Level level_of(std::uint32_t native) {
    switch (native) {
        case 0:
            return log::Level::Trace;
        case 1:
            return log::Level::Debug;
        case 2:
            return log::Level::Info;
        case 3:
            return log::Level::Warn;
        // A level of 4 or more, known or not, is logged as an error.
        default:
            return log::Level::Error;
    }
}

void write(std::uint32_t level, const char* target, const char* message) {
    ffi::guard("native log line", [&] {
        // The message is an argument of "{}", not the format itself, so braces in native text stay
        // literal.
        log::write(level_of(level), target ? std::string_view(target) : "native", "{}",
                   message ? std::string_view(message) : std::string_view());
    });
}

}  // namespace

void forward() {
    vq_set_log_handler(&write);
}

}  // namespace pimo_capture_platform_linux::native_log

namespace pimo_capture_platform_linux {

void LinuxPlatform::forward_native_log() {
    native_log::forward();
}

}  // namespace pimo_capture_platform_linux
