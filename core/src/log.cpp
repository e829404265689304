/*
 * Hands out named loggers and sends their lines through one shared distributing sink to the
 * standard output, log files and captures. Loggers are made on first request and stay in the map
 * from then on, so the references handed out remain valid. The facility's mutex covers the map and
 * the level, while the sinks do their own locking. A Capture attaches its own sink when built and
 * detaches it when destroyed.
 */
#include "core/src/log.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace pimo_capture_core::log {

namespace {

// Time with milliseconds and zone offset, then level, logger name and message. It is set on each
// output sink, not on captures, which store the bare message.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v";

// Every logger writes to one distributing sink, so adding a file or a capture reaches all of them.
struct Facility {
    std::mutex mutex;  // guards `loggers`, `stdout_sink` and the level
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> stdout_sink;
    // The transparent comparison lets a lookup use the string_view directly, without building a
    // string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    Level level = Level::Info;

    Facility() {
        stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        stdout_sink->set_pattern(kPattern);
        sinks->add_sink(stdout_sink);
    }
};

Facility& facility() {
    static Facility* instance = new Facility();  // outlives every static logger user
    return *instance;
}

spdlog::level::level_enum to_spd(Level level) {
    // The cast relies on Level having the same order and values as spdlog's levels, from trace at
    // 0 to error at 4; a level inserted in between would shift the rest.
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
    auto& f = facility();
    // Held across lookup and insertion, so two threads asking for the same new target get one
    // logger.
    std::lock_guard lock(f.mutex);
    auto found = f.loggers.find(target);
    if (found != f.loggers.end())
        return *found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), f.sinks);
    // set_level reaches only loggers that already exist, so a new one must pick up the current
    // level here.
    created->set_level(to_spd(f.level));
    // Every line reaches the file as it is written: a person watching the log sees it at once,
    // and the last lines before a crash are not left in a buffer.
    created->flush_on(spdlog::level::trace);
    return *f.loggers.emplace(std::string(target), std::move(created)).first->second;
}

void set_level(Level level) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    f.level = level;
    for (auto& [name, each] : f.loggers)
        each->set_level(to_spd(level));
}

Level level() {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    return f.level;
}

void set_stdout(bool enabled) {
    auto& f = facility();
    std::lock_guard lock(f.mutex);
    // Removing first keeps the sink from being listed twice, which would print each line twice
    // when enabled repeatedly. Removing an absent sink does nothing.
    f.sinks->remove_sink(f.stdout_sink);
    if (enabled)
        f.sinks->add_sink(f.stdout_sink);
}

std::expected<void, std::string> add_file(const std::filesystem::path& path, std::size_t max_bytes,
                                          std::size_t kept_files) {
    // spdlog reports a file it cannot open by throwing; the text of that exception becomes the
    // returned error.
    try {
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_bytes,
                                                                           kept_files);
        file->set_pattern(kPattern);
        // Taken without the facility's mutex, since the distributing sink locks its own list. Each
        // call adds another file and replaces none.
        facility().sinks->add_sink(std::move(file));
        return {};
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "trace";
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warn:
            return "warn";
        case Level::Error:
            return "error";
    }
    // Reached only by a value cast from outside the enumeration.
    return "?";
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;  // guarded by base_sink's mutex (and `guard` for readers)
    mutable std::mutex guard;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(guard);
        // The name and payload are views that last only for this call, so both are copied into
        // strings.
        records.push_back({static_cast<Level>(msg.level),
                           std::string(msg.logger_name.data(), msg.logger_name.size()),
                           std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
    facility().sinks->add_sink(sink_);
}

Capture::~Capture() {
    facility().sinks->remove_sink(sink_);
}

std::vector<Record> Capture::records() const {
    // Returns a copy made under the lock, so messages and contains can walk it while other threads
    // go on logging.
    std::lock_guard lock(sink_->guard);
    return sink_->records;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
    std::vector<std::string> out;
    for (auto& record : records()) {
        if (record.target == target)
            out.push_back(record.message);
    }
    return out;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
    for (auto& record : records()) {
        if (record.level == level && record.target == target && record.message == message) {
            return true;
        }
    }
    return false;
}

void Capture::clear() {
    // Drops the lines so far; the sink stays attached and later lines are still recorded.
    std::lock_guard lock(sink_->guard);
    sink_->records.clear();
}

}  // namespace pimo_capture_core::log
