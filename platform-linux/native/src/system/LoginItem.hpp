// Opening at login through an XDG autostart entry: the user's
// `$XDG_CONFIG_HOME/autostart/app.pimo.capture.desktop`, which also hides a system-wide entry of
// the same name. The entry on disk is the only record; nothing is kept in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pimo_capture_native::login_item {

inline constexpr const char* kEntryName = "app.pimo.capture.desktop";

// Where entries are looked for, and the program an entry starts.
struct Places {
    std::filesystem::path userFolder;                  // the user's autostart folder
    std::vector<std::filesystem::path> systemFolders;  // $XDG_CONFIG_DIRS/autostart, in order
    std::filesystem::path program;
};

// From the process's environment and its own executable.
Places processPlaces();

enum class Status : std::int32_t { Disabled = 0, Enabled = 1 };

// Enabled when the entry in force (the user's, else the first system one) exists, reads as a
// desktop entry and is not `Hidden=true`.
Status status(const Places& places);

// Nothing changes when the status already is the one asked for. Enabling writes the user's entry;
// disabling removes it, or hides a system entry with a user entry saying `Hidden=true`. Entries
// are written atomically. Answers the status read afterwards, or the failure's text.
std::expected<Status, std::string> setEnabled(const Places& places, bool enabled);

// The user entry's text: starts `program` with no arguments.
std::expected<std::string, std::string> entryText(const std::filesystem::path& program,
                                                  bool hidden);

}  // namespace pimo_capture_native::login_item
