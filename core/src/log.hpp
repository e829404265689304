// The logging facility: one logger per module path ("pimo_capture_core::capture"), Info and above
// by default, to the standard output and, once set, to a size-limited log file; each line is
// flushed as it is written. Tests install a `Capture` to read the exact lines written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace pimo_capture_core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// The logger whose name is the module path `target`; created on first use, shared afterwards.
spdlog::logger& logger(std::string_view target);

// The lowest level written by every logger (Info unless changed).
void set_level(Level level);
Level level();

// Whether lines go to the standard output (on by default).
void set_stdout(bool enabled);

// Adds the log file; it is rotated when it passes `max_bytes`, keeping `kept_files` old ones.
std::expected<void, std::string> add_file(const std::filesystem::path& path, std::size_t max_bytes,
                                          std::size_t kept_files);

template <typename... Args>
void write(Level at, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    auto& out = logger(target);
    auto spd = static_cast<spdlog::level::level_enum>(at);
    if (out.should_log(spd))
        out.log(spd, format, std::forward<Args>(args)...);
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, format, std::forward<Args>(args)...);
}

// One written line as a test sees it.
struct Record {
    Level level;
    std::string target;
    std::string message;
    bool operator==(const Record&) const = default;
};

// Captures every line written while it lives (tests only; one at a time).
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // The messages of `target`'s lines, in order.
    std::vector<std::string> messages(std::string_view target) const;
    bool contains(Level level, std::string_view target, std::string_view message) const;
    void clear();

  private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

std::string_view level_name(Level level);

}  // namespace pimo_capture_core::log
