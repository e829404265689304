/*
 * Gives each log target its own spdlog logger, all of them writing to one shared distributing
 * sink. Adding or removing a sink there therefore reaches loggers that were made earlier. Lines go
 * to standard error until `set_handler` installs a callback, and go back there when it is cleared.
 */
#include "platform-linux/native/src/support/NativeLog.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform-linux/native/src/support/Bundle.hpp"

namespace pimo_capture_native::log {

namespace {

// Hands each line to the application's handler, which writes it where its own lines go.
class HandlerSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::atomic<LineHandler> handler{nullptr};

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto callback = handler.load(std::memory_order_acquire);
        // `set_handler` clears the pointer before it takes this sink out, so a line can still
        // arrive with no handler set.
        if (!callback)
            return;
        // spdlog's views carry no terminating NUL, so both are copied for the C callback. The
        // pointers are valid only during the call.
        std::string target(msg.logger_name.data(), msg.logger_name.size());
        std::string text(msg.payload.data(), msg.payload.size());
        callback(static_cast<std::uint32_t>(msg.level), target.c_str(), text.c_str());
    }
    void flush_() override {}
};

struct Facility {
    std::mutex mutex;  // guards `loggers` and which of the two sinks is in use
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> standardError;
    std::shared_ptr<HandlerSink> handed = std::make_shared<HandlerSink>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Facility() {
        standardError = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        standardError->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v");
        sinks->add_sink(standardError);
    }
};

Facility& facility() {
    static Facility* instance = new Facility();  // outlives every thread that still logs at exit
    return *instance;
}

}  // namespace

std::string target(std::string_view area) {
    return std::string(kBundleIdentifier) + "." + std::string(area);
}

// Makes the logger on first use. The reference stays valid because entries are never removed from
// the map.
spdlog::logger& logger(std::string_view target) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    auto found = f.loggers.find(target);
    if (found != f.loggers.end())
        return *found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), f.sinks);
    created->flush_on(spdlog::level::warn);
    return *f.loggers.emplace(std::string(target), std::move(created)).first->second;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    facility().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    facility().sinks->remove_sink(sink);
}

void set_handler(LineHandler handler) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    // The sinks are swapped only when going from no handler to one or back. Replacing one handler
    // with another just changes the pointer, so the sink is not added twice.
    const bool wasHanded = f.handed->handler.exchange(handler) != nullptr;
    if (handler && !wasHanded) {
        f.sinks->remove_sink(f.standardError);
        f.sinks->add_sink(f.handed);
    } else if (!handler && wasHanded) {
        f.sinks->remove_sink(f.handed);
        f.sinks->add_sink(f.standardError);
    }
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined. Anything not
// derived from `std::exception` gets the fixed text.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "no message";
    }
}

}  // namespace pimo_capture_native::log
