// The application's own folders: data, configuration, cache, log and runtime files, each the
// user's XDG folder of that kind joined with the bundle identifier. Resolving creates nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_framework::paths {

// The bundle identifier that names the folders.
inline constexpr std::string_view kBundleIdentifier = "app.pimo.capture";

struct AppFolders {
    std::filesystem::path data;     // $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
    std::filesystem::path config;   // $XDG_CONFIG_HOME/<id>, else ~/.config/<id>
    std::filesystem::path cache;    // $XDG_CACHE_HOME/<id>, else ~/.cache/<id>
    std::filesystem::path log;      // $XDG_STATE_HOME/<id>/logs, else ~/.local/state/<id>/logs
    std::filesystem::path runtime;  // $XDG_RUNTIME_DIR/<id>, else the cache folder's "runtime"

    bool operator==(const AppFolders&) const = default;
};

// Reads one environment variable; nullopt when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
Environment process_environment();

// The folders of `bundle_id`. A variable that is unset, empty or relative is ignored, as the XDG
// base directory rules say; without HOME (and a variable that stands in) there is no answer.
std::expected<AppFolders, std::string> resolve(std::string_view bundle_id,
                                               const Environment& environment);

// `resolve` for the bundle identifier over the process environment.
std::expected<AppFolders, std::string> app_folders();

// The user's Pictures folder: the XDG user directory when one is configured, else ~/Pictures.
std::expected<std::filesystem::path, std::string> pictures_folder();

// The user's home folder ($HOME, else the password database).
std::expected<std::filesystem::path, std::string> home_folder();

}  // namespace pimo_framework::paths
