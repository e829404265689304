/*
 * Turns starting at login on and off by reading and writing desktop entry files. `processPlaces`
 * gathers the folders and the program's path, and `status` and `setEnabled` work only on the
 * `Places` they are given. Both judge a file through `examine`, where a user file of any kind,
 * even an unreadable one, outranks the system folders. `setEnabled` compares the present status
 * first, builds the text before touching the disk, and reads the status again at the end.
 */
#include "platform-linux/native/src/system/LoginItem.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include "framework/src/desktop_entry_exec.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"

namespace pimo_capture_native::login_item {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

// A relative value counts as unset, as the XDG rules ask, so a folder never depends on the working
// directory. HOME passes the same test.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

// The entry's file when it exists; whether it is hidden, or none when it is not an entry at all.
enum class Found { Missing, Active, Hidden, Unusable };

Found examine(const fs::path& path) {
    std::error_code failed;
    // The error code keeps this from throwing; a path that cannot be looked up reads as Missing.
    if (!fs::exists(path, failed))
        return Found::Missing;
    GKeyFile* file = g_key_file_new();
    Found found = Found::Unusable;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr) &&
        g_key_file_has_group(file, kGroup)) {
        GError* error = nullptr;
        // Without a `Hidden` key GLib answers FALSE and sets the error, so an entry is Active
        // unless it says otherwise. The error is only freed, never reported.
        bool hidden = g_key_file_get_boolean(file, kGroup, "Hidden", &error) != FALSE;
        g_clear_error(&error);
        found = hidden ? Found::Hidden : Found::Active;
    }
    g_key_file_free(file);
    return found;
}

// The first system entry of that name, which the user's entry overrides.
std::optional<fs::path> systemEntry(const Places& places) {
    for (const auto& folder : places.systemFolders) {
        auto path = folder / kEntryName;
        // An Unusable file ends the search too: it still hides entries of the same name in later
        // folders.
        if (examine(path) != Found::Missing)
            return path;
    }
    return std::nullopt;
}

std::expected<void, std::string> writeEntry(const fs::path& path, const std::string& text) {
    std::error_code failed;
    fs::create_directories(path.parent_path(), failed);
    if (failed)
        return std::unexpected(
            fmt::format("could not create {}: {}", path.parent_path().string(), failed.message()));
    // g_file_set_contents writes a temporary file, flushes it and renames it over the entry.
    GError* error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0644, &error)) {
        std::string message = fmt::format("could not write {}: {}", path.string(), error->message);
        g_error_free(error);
        return std::unexpected(message);
    }
    return {};
}

}  // namespace

Places processPlaces() {
    Places places;
    if (auto home = variable("XDG_CONFIG_HOME"))
        places.userFolder = fs::path(*home) / "autostart";
    else if (auto user = variable("HOME"))
        places.userFolder = fs::path(*user) / ".config" / "autostart";
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
    std::size_t start = 0;
    // With "/a::b" the pieces are "/a", an empty one and "b"; only "/a" is absolute and kept.
    // `start` then becomes 6, past the size of 5, which ends the loop.
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        auto folder = list.substr(start, end - start);
        if (!folder.empty() && folder[0] == '/')
            places.systemFolders.push_back(fs::path(folder) / "autostart");
        start = end + 1;
    }
    std::error_code failed;
    // On failure the path comes back empty, which `entryText` later refuses; reading the status
    // still works.
    places.program = fs::read_symlink("/proc/self/exe", failed);
    return places;
}

std::expected<std::string, std::string> entryText(const fs::path& program, bool hidden) {
    const auto text = program.string();
    if (program.empty() || !program.is_absolute())
        return std::unexpected(std::string("the program's own path is unknown"));
    // Each key is one line: a path with a line break cannot be written as an Exec value.
    for (char c : text) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where `char` is signed,
        // and every accented path would be refused.
        if (static_cast<unsigned char>(c) < 0x20)
            return std::unexpected(std::string(
                "the program's path holds a control character and cannot start at login"));
    }
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return std::unexpected(std::string("the program's path is not UTF-8"));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Pimo Capture\n"
        "Comment=Screenshots and screen recordings\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n"
        "{}",
        pimo_framework::desktop_entry::exec_argument(text), hidden ? "Hidden=true\n" : "");
}

Status status(const Places& places) {
    Found found =
        places.userFolder.empty() ? Found::Missing : examine(places.userFolder / kEntryName);
    // Only a missing user file lets a system entry decide. A hidden or unusable one stops here and
    // gives Disabled.
    if (found == Found::Missing) {
        if (auto system = systemEntry(places))
            found = examine(*system);
    }
    return found == Found::Active ? Status::Enabled : Status::Disabled;
}

std::expected<Status, std::string> setEnabled(const Places& places, bool enabled) {
    const Status wanted = enabled ? Status::Enabled : Status::Disabled;
    // Only the status is compared, so an active entry keeps its `Exec` line even when that differs
    // from `places.program`.
    if (status(places) == wanted)
        return wanted;
    // Checked after the status, so disabling what is already disabled succeeds even without a user
    // folder.
    if (places.userFolder.empty())
        return std::unexpected(std::string("no autostart folder: HOME is not set"));
    const auto user = places.userFolder / kEntryName;
    // Deleting the user file is enough only when no system entry would take over. With one
    // present, disabling writes a user entry with `Hidden=true`; enabling writes the same file
    // without that line, replacing a hidden one.
    if (enabled || systemEntry(places)) {
        auto text = entryText(places.program, !enabled);
        if (!text)
            return std::unexpected(text.error());
        if (auto written = writeEntry(user, *text); !written)
            return std::unexpected(written.error());
    } else if (::unlink(user.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            fmt::format("could not remove {}: {}", user.string(), std::strerror(errno)));
    }
    // Read back from disk, so the answer can differ from `wanted` if another process changed the
    // entry meanwhile.
    return status(places);
}

}  // namespace pimo_capture_native::login_item
