/*
 * Hands out named spdlog loggers that all write through one shared sink, which passes messages on
 * to stderr and to any sink added later. Since the loggers share it, adding or removing a sink
 * also affects loggers that already exist.
 */
#include "platform-linux/native/src/NativeLog.hpp"

#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform-linux/native/src/Bundle.hpp"

namespace pimo_capture_native::log {

namespace {

struct Facility {
    std::mutex mutex;  // guards `loggers`
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // The transparent comparison lets a lookup use a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    Facility() {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v");
        sinks->add_sink(std::move(err));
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

// Creates the logger on first use and returns the same one afterwards. The reference stays valid
// after the lock is released, because entries are not removed and the facility is never destroyed.
spdlog::logger& logger(std::string_view target) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    auto found = f.loggers.find(target);
    if (found != f.loggers.end())
        return *found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), f.sinks);
    // Warnings and worse are flushed at once; lesser messages may wait in a sink's buffer.
    created->flush_on(spdlog::level::warn);
    return *f.loggers.emplace(std::string(target), std::move(created)).first->second;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    facility().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    facility().sinks->remove_sink(sink);
}

// Rethrowing is the way to reach the exception's type and text. `failure` must not be null, as
// rethrowing a null pointer is undefined.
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
