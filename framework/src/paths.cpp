/*
 * Works out folders from environment variables, with the user's home as the fallback, and touches
 * no folder on disk. Variables are read through an Environment function, so resolve depends only
 * on its arguments, while app_folders and home_folder pass it the real process. absolute_variable
 * is the shared filter: what it rejects counts as not set.
 */
#include "framework/src/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <glib.h>

namespace pimo_framework::paths {

namespace {

std::optional<std::filesystem::path> absolute_variable(const Environment& environment,
                                                       std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute())
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::string> password_home() {
    // The system may give no size and return -1; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means the user has no entry, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    // The entry points into `buffer`, so the text is copied out before that goes away.
    return std::string(found->pw_dir);
}

}  // namespace

Environment process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        if (const char* value = std::getenv(std::string(name).c_str()))
            return std::string(value);
        // The password database is asked only when HOME is unset, not when it is empty or
        // relative.
        if (name == "HOME")
            return password_home();
        return std::nullopt;
    };
}

std::expected<AppFolders, std::string> resolve(std::string_view bundle_id,
                                               const Environment& environment) {
    // A missing home is no error yet: it matters only if one of the four variables below has to
    // fall back to it.
    auto home = absolute_variable(environment, "HOME");
    auto base =
        [&](std::string_view variable,
            std::string_view under_home) -> std::expected<std::filesystem::path, std::string> {
        // With the id "app.x", XDG_DATA_HOME=/d gives /d/app.x; unset, with the home /home/u, it
        // gives /home/u/.local/share/app.x.
        if (auto set = absolute_variable(environment, variable))
            return *set / bundle_id;
        if (!home)
            return std::unexpected("the home folder is unknown, and " + std::string(variable) +
                                   " is not set");
        return *home / under_home / bundle_id;
    };
    auto data = base("XDG_DATA_HOME", ".local/share");
    auto config = base("XDG_CONFIG_HOME", ".config");
    auto cache = base("XDG_CACHE_HOME", ".cache");
    auto state = base("XDG_STATE_HOME", ".local/state");
    // Tested before the dereferences below; the first failure in this order is the one reported.
    for (auto* each : {&data, &config, &cache, &state}) {
        if (!*each)
            return std::unexpected(each->error());
    }
    // The runtime folder has no default under the home, so it falls back to the cache folder
    // already resolved.
    auto runtime_base = absolute_variable(environment, "XDG_RUNTIME_DIR");
    return AppFolders{
        .data = *data,
        .config = *config,
        .cache = *cache,
        .log = *state / "logs",
        .runtime = runtime_base ? *runtime_base / bundle_id : *cache / "runtime",
    };
}

std::expected<AppFolders, std::string> app_folders() {
    return resolve(kBundleIdentifier, process_environment());
}

std::expected<std::filesystem::path, std::string> home_folder() {
    if (auto home = absolute_variable(process_environment(), "HOME"))
        return *home;
    return std::unexpected(std::string("the home folder is unknown"));
}

std::expected<std::filesystem::path, std::string> pictures_folder() {
    // Null when no such folder is configured. The text belongs to GLib and is copied into the
    // path.
    if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES))
        return std::filesystem::path(configured);
    auto home = home_folder();
    if (!home)
        return std::unexpected("the Pictures folder is unknown: " + home.error());
    return *home / "Pictures";
}

}  // namespace pimo_framework::paths
