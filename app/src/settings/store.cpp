/*
 * Keeps the settings in memory and mirrors them to settings.json in the config folder. load reads
 * the file, falls back to defaults when it cannot use it, and remembers where an unusable file is.
 * Each change then takes the same path: copy the current settings, alter the copy, write it out,
 * and only then make it current. write_mutex_ is held along that whole path so that changes cannot
 * undo each other, while settings_mutex_ covers only short accesses to the shared values; where
 * both are needed, write_mutex_ is taken first.
 */
#include "app/src/settings/store.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/files.hpp"

namespace pimo_capture_lib::settings::store {

namespace log = pimo_capture_core::log;
namespace json = pimo_capture_core::json;
namespace files = pimo_capture_project_storage::files;
using core::settings::Settings;
using pimo_capture_project_storage::error::ErrorKind;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::settings::store";
constexpr std::string_view kFileName = "settings.json";
// How many files set aside a folder holds before the next one stays where it is.
constexpr int kAsideNames = 100;

// Settings are a few hundred bytes; a file far past that is no settings file.
constexpr std::uint64_t kFileLimit = 1024 * 1024;

// The whole file, or why it could not be read (NotFound when it is not there; invalid data when
// it is no regular file or too large to be settings, which counts as an invalid file).
std::expected<std::string, IoError> read_whole(const std::filesystem::path& path) {
    return files::read_stored_file(path, kFileLimit);
}

// Old builds named two hotkeys differently: `showCaptureBar` is now `openMainWindow`, and the
// window capture hotkey is gone. Only the value in memory changes.
void migrate(json::Value& document) {
    // A document or a shortcuts value that is not an object is left alone here; read_document
    // judges it afterwards.
    auto* object = document.as_object();
    if (!object)
        return;
    auto* shortcuts_value = object->find("shortcuts");
    auto* shortcuts = shortcuts_value ? shortcuts_value->as_object() : nullptr;
    if (!shortcuts)
        return;
    if (const auto* old = shortcuts->find("showCaptureBar")) {
        // Copied before the erase, which destroys the value that old points to.
        json::Value moved = *old;
        shortcuts->erase("showCaptureBar");
        // A file with both names keeps its openMainWindow value, and the old one is dropped.
        if (!shortcuts->find("openMainWindow"))
            shortcuts->insert_or_assign("openMainWindow", std::move(moved));
    }
    shortcuts->erase("captureWindow");
}

// The order matters: the document is migrated before read_document, so that reading meets only the
// present names, and recent_days is normalized last, on the typed value.
std::expected<Settings, json::ReadError> parse(std::string_view bytes) {
    auto document = json::Value::parse(bytes);
    if (!document)
        return std::unexpected(document.error());
    migrate(*document);
    auto settings = core::settings::read_document(*document);
    if (!settings)
        return std::unexpected(settings.error());
    settings->recent_days = settings->recent_days.normalized();
    return settings;
}

// Replaces a file that is already at the target, which write_atomically needs and rename_new must
// avoid.
std::expected<void, IoError> rename_file(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return pimo_capture_project_storage::fail_errno();
    return {};
}

// Renames `from` to `to` unless something is at `to`; answers whether it renamed.
std::expected<bool, IoError> rename_new(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so nothing can appear at the target in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // A file system that cannot refuse to replace: only this process writes the folder.
    if (errno == EINVAL || errno == ENOSYS) {
        std::error_code unknown;
        // symlink_status looks at the name itself, so a dangling link also counts as taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(to, unknown)))
            return false;
        if (auto renamed = rename_file(from, to); !renamed)
            return std::unexpected(renamed.error());
        return true;
    }
    return pimo_capture_project_storage::fail_errno();
}

// Moves the unusable `settings.json` aside under the first free name, so that an earlier one is
// never replaced, and makes that durable; answers where it went.
std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& path) {
    // Tries settings.invalid.json, then settings.invalid-2.json, and so on up to
    // settings.invalid-100.json. Only a taken name leads to the next one; another error ends the
    // search at once.
    for (int number = 1; number <= kAsideNames; ++number) {
        auto aside = aside_path(path, number);
        auto moved = rename_new(path, aside);
        if (!moved)
            return std::unexpected(moved.error());
        if (!*moved)
            continue;
        // Moved all the same: the next update must not look for it in its old place.
        if (auto synced = files::sync_folder(path.parent_path()); !synced)
            log::warn(kTarget, "could not flush {}: {}", path.parent_path().string(),
                      synced.error().message());
        return aside;
    }
    return std::unexpected(IoError(ErrorKind::AlreadyExists, "no free name to set it aside"));
}

// Copies the part that a Change carries into the settings and leaves the rest. The closing
// static_assert makes an alternative added to Change without a branch here fail to compile instead
// of passing as hotkeys.
void apply(Settings& settings, const Change& change) {
    std::visit(
        [&settings]<typename C>(const C& value) {
            if constexpr (std::is_same_v<C, DockIcon>) {
                settings.show_in_dock = value.shown;
            } else if constexpr (std::is_same_v<C, UpdateChecks>) {
                settings.check_for_updates = value.enabled;
            } else if constexpr (std::is_same_v<C, SaveFolder>) {
                settings.save_folder = value.folder;
            } else if constexpr (std::is_same_v<C, RecentDays>) {
                settings.recent_days = value.limits;
            } else if constexpr (std::is_same_v<C, ExportPreferences>) {
                settings.video_export.settings = value.settings;
                // Only the folder of an export is remembered: /home/u/out/a.mp4 gives /home/u/out,
                // while a bare a.mp4 has an empty parent and clears the stored folder.
                auto parent = value.destination.parent_path();
                settings.video_export.folder =
                    parent.empty() ? std::nullopt : std::optional(std::move(parent));
            } else if constexpr (std::is_same_v<C, FileNamePattern>) {
                settings.file_name_pattern = value.pattern;
            } else if constexpr (std::is_same_v<C, RecordingDefaults>) {
                settings.recording = value.options;
            } else if constexpr (std::is_same_v<C, CaptureToolChoice>) {
                settings.capture_tool = value.tool;
            } else {
                static_assert(std::is_same_v<C, Hotkeys>);
                settings.shortcuts = value.shortcuts;
            }
        },
        change);
}

}  // namespace

// replace_extension drops the last extension and adds the dot itself, so settings.json gives
// settings.invalid.json for 1 and settings.invalid-2.json for 2.
std::filesystem::path aside_path(const std::filesystem::path& path, int number) {
    auto moved = path;
    moved.replace_extension(number == 1 ? std::string("invalid.json")
                                        : fmt::format("invalid-{}.json", number));
    return moved;
}

// Writes beside the target and renames over it, so a reader finds either the whole old file or the
// whole new one. An error before the rename leaves the old file untouched.
std::expected<void, IoError> write_atomically(const std::filesystem::path& path,
                                              std::string_view bytes) {
    const auto folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(folder, failed);
        if (failed)
            return std::unexpected(IoError::from_errno(failed.value()));
    }
    auto temporary = path;
    // settings.json becomes settings.json.tmp in the same folder, since a rename cannot cross file
    // systems. A leftover from a failed attempt is truncated by the next one.
    temporary.replace_extension("json.tmp");
    {
        auto file = files::File::open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!file)
            return std::unexpected(file.error());
        if (auto written = files::write_all(file->fd(), files::as_bytes(bytes)); !written)
            return written;
        // Flushed before the rename, so a crash never leaves a renamed but empty file.
        if (auto synced = files::full_sync(file->fd()); !synced)
            return synced;
        // Closed explicitly because closing can still report a write error, and that must stop the
        // rename.
        if (auto closed = file->close(); !closed)
            return closed;
    }
    if (auto renamed = rename_file(temporary, path); !renamed)
        return renamed;
    // The rename is a change to the folder, so it is durable only once the folder is flushed. A
    // bare file name has no parent, hence the current folder.
    return files::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

// Answers a store whatever state the file is in. A missing file gives defaults without a warning,
// an unreadable one stays in place until the first save, and one with invalid content is moved
// aside now. No lock is taken because no other thread has the store yet.
std::shared_ptr<SettingsStore> SettingsStore::load(const std::filesystem::path& config_folder,
                                                   DefaultHotkey default_hotkey) {
    std::shared_ptr<SettingsStore> store(
        new SettingsStore(config_folder / kFileName, std::move(default_hotkey)));
    const auto& path = store->path_;
    auto bytes = read_whole(path);
    if (!bytes && bytes.error().kind() != ErrorKind::InvalidData) {
        if (bytes.error().kind() != ErrorKind::NotFound) {
            log::warn(kTarget, "cannot read {}: {}; using defaults", path.string(),
                      bytes.error().message());
            // The file may be good and only unreadable for now, so it stays. The flag tells save
            // to move it aside before writing in its place.
            store->unloaded_file_in_place_ = true;
            store->unread_file_ = path;
        }
        return store;
    }
    // Data that read_whole refused is given the form of a parse error, so both kinds of invalid
    // file take the same path below.
    auto settings =
        bytes ? parse(*bytes) : std::unexpected(json::ReadError(bytes.error().message()));
    if (settings) {
        store->settings_ = std::move(*settings);
        return store;
    }
    log::warn(kTarget, "{} is invalid ({}); using defaults", path.string(),
              settings.error().text());
    if (auto moved = move_aside(path); !moved) {
        log::warn(kTarget, "could not move {} aside: {}", path.string(), moved.error().message());
        // The bad file is still in place, so the flag makes the next save try the move again.
        store->unloaded_file_in_place_ = true;
        store->unread_file_ = path;
    } else {
        log::info(kTarget, "kept the invalid settings as {}", moved->string());
        store->unread_file_ = *moved;
    }
    return store;
}

std::optional<std::filesystem::path> SettingsStore::unread_file() const {
    std::lock_guard lock(settings_mutex_);
    return unread_file_;
}

Settings SettingsStore::get() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

// Completes the saved hotkeys with defaults without storing them. A default is skipped when
// another action has that hotkey: if the user gave A the default of B, B stays without one.
// Defaults filled in earlier count too, so the first action in kActions wins.
core::shortcuts::Shortcuts SettingsStore::shortcuts() const {
    core::shortcuts::Shortcuts filled;
    {
        // Released before the loop, so the default_hotkey_ callback does not run under the lock.
        std::lock_guard lock(settings_mutex_);
        filled = settings_.shortcuts;
    }
    auto entries = filled.entries();
    for (auto action : core::shortcuts::kActions) {
        if (entries.contains(action) || !default_hotkey_)
            continue;
        auto hotkey = default_hotkey_(action);
        if (hotkey && !core::shortcuts::Shortcuts(entries).user_of(*hotkey))
            entries.emplace(action, std::move(*hotkey));
    }
    return core::shortcuts::Shortcuts(std::move(entries));
}

// The caller must hold write_mutex_, which also guards unloaded_file_in_place_ here, and must not
// hold settings_mutex_, which is taken inside.
std::expected<void, IoError> SettingsStore::save(Settings next) {
    // When the old file cannot be moved aside, the save fails before writing, so settings that
    // were never read are not replaced.
    if (unloaded_file_in_place_) {
        auto moved = move_aside(path_);
        if (!moved) {
            log::warn(kTarget, "could not move {} aside: {}", path_.string(),
                      moved.error().message());
            return std::unexpected(moved.error());
        }
        log::info(kTarget, "kept the settings that could not be read as {}", moved->string());
        // Cleared even if the write below fails, because the file has already left its old place.
        unloaded_file_in_place_ = false;
        std::lock_guard lock(settings_mutex_);
        unread_file_ = *moved;
    }
    auto document = core::settings::write_document(next);
    if (!document)
        return std::unexpected(
            IoError(ErrorKind::InvalidData, std::string(document.error().text())));
    if (auto written = write_atomically(path_, *document); !written)
        return written;
    // Reached only after a successful write, so a failed save leaves readers with the earlier
    // settings.
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(next);
    return {};
}

std::expected<void, IoError> SettingsStore::update(const Change& change) {
    // Held from the copy to the save: otherwise two updates could start from the same settings and
    // the later write would undo the earlier change.
    std::lock_guard lock(write_mutex_);
    auto next = get();
    apply(next, change);
    return save(std::move(next));
}

std::vector<std::string> SettingsStore::custom_colors() const {
    std::lock_guard lock(settings_mutex_);
    return settings_.custom_colors.colors();
}

std::expected<std::vector<std::string>, ColorError> SettingsStore::add_custom_color(
    std::string_view color) {
    std::lock_guard lock(write_mutex_);
    auto next = get();
    if (auto added = next.custom_colors.add(color); !added)
        return std::unexpected(ColorError(added.error()));
    // Taken before next is moved into save, and answered only if the write succeeds.
    auto colors = next.custom_colors.colors();
    if (auto saved = save(std::move(next)); !saved)
        return std::unexpected(ColorError(saved.error()));
    return colors;
}

std::expected<std::vector<std::string>, IoError> SettingsStore::remove_custom_color(
    std::string_view color) {
    std::lock_guard lock(write_mutex_);
    auto next = get();
    // The result of the removal is not looked at, so the settings are written again either way.
    next.custom_colors.remove(color);
    auto colors = next.custom_colors.colors();
    if (auto saved = save(std::move(next)); !saved)
        return std::unexpected(saved.error());
    return colors;
}

}  // namespace pimo_capture_lib::settings::store
