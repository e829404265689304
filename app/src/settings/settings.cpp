/*
 * Builds what the Settings window shows and carries out the changes that need checking before they
 * are stored. view takes the settings, the shortcuts in force and a lookup for hotkey problems,
 * and derives the folder text, the example name and one row for each action. The setters validate
 * first and only then call the store, so a refused value never reaches the file. save_folder
 * serves both the view and the opening of the folder, so the two agree on the fallback.
 */
#include "app/src/settings/settings.hpp"

#include <array>
#include <system_error>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/recording/camera.hpp"
#include "core/src/time.hpp"
#include "framework/src/opener.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::settings {

namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;
namespace fs = std::filesystem;
using core::shortcuts::ShortcutAction;

namespace {

constexpr std::string_view kModule = "pimo_capture_lib::settings";
constexpr std::string_view kTarget = "pimo_capture_lib::settings";
constexpr std::string_view kDefaultFolderName = "Pimo Capture";
constexpr std::string_view kExampleApp = "Safari";

// Indexed by the numeric value of SettingsSection, so the order must match the enum: Recent is 4
// and gives "recent". A section added or moved there needs the same change here, or the names
// shift.
constexpr std::array<std::string_view, 8> kPageNames = {
    "general", "shortcuts", "saving", "recording", "recent", "shared", "permissions", "account",
};

}  // namespace

std::string_view page_name(SettingsSection section) {
    return kPageNames[static_cast<std::size_t>(section)];
}

void json_form(json::Enum<SettingsSection>& form) {
    form.type("SettingsSection", kModule, "A section of the Settings window.");
    form.variant(SettingsSection::General, "General");
    form.variant(SettingsSection::Shortcuts, "Shortcuts");
    form.variant(SettingsSection::Saving, "Saving");
    form.variant(SettingsSection::Recording, "Recording");
    form.variant(SettingsSection::Recent, "Recent")
        .doc("The list of what the user captured, which the tray also opens directly.");
    form.variant(SettingsSection::Shared, "Shared")
        .doc("The list of what the user shared, which the tray also opens directly.");
    form.variant(SettingsSection::Permissions, "Permissions");
    form.variant(SettingsSection::Account, "Account");
}

void json_form(json::Record<SettingsSectionRequested>& form) {
    form.type("SettingsSectionRequested", kModule,
              "An open Settings window should show `section`.");
    form.field("section", &SettingsSectionRequested::section);
}

void json_form(json::Record<ShortcutBinding>& form) {
    form.type("ShortcutBinding", kModule,
              "One shortcut action, its hotkey and why that hotkey does nothing, if it does.");
    form.field("action", &ShortcutBinding::action);
    form.field("hotkey", &ShortcutBinding::hotkey);
    form.field("problem", &ShortcutBinding::problem);
}

// Ties each field name to a member by pointer. A member left out here still compiles but is absent
// from the form.
void json_form(json::Record<SettingsView>& form) {
    form.type("SettingsView", kModule, "What the Settings window shows.");
    form.field("shortcuts", &SettingsView::shortcuts);
    form.field("show_in_dock", &SettingsView::show_in_dock);
    form.field("save_folder", &SettingsView::save_folder);
    form.field("file_name_pattern", &SettingsView::file_name_pattern);
    form.field("file_name_example", &SettingsView::file_name_example);
    form.field("file_name_pattern_problem", &SettingsView::file_name_pattern_problem)
        .doc(
            "Why the saved pattern gives no name, or null; captures then take the default name, "
            "which the example shows.");
    form.field("recording", &SettingsView::recording);
    form.field("check_for_updates", &SettingsView::check_for_updates);
    form.field("unread_settings_file", &SettingsView::unread_settings_file)
        .doc(
            "Where the settings file that could not be read at start is kept, for display; null "
            "when the settings were read.");
}

pimo_framework::Result<fs::path> save_folder(const core::settings::Settings& settings) {
    if (settings.save_folder)
        return *settings.save_folder;
    // Asked for only when no folder is saved, so a missing Pictures folder is an error only for
    // users who have not chosen a folder.
    auto pictures = pimo_framework::paths::pictures_folder();
    if (!pictures)
        return pimo_framework::fail(pictures.error());
    return *pictures / kDefaultFolderName;
}

// Compares the paths as text, so a folder that does not exist yet can be shown and links are not
// resolved. With the home /home/u, /home/u/Shots becomes ~/Shots, while /home/u2 gives ../u2 and
// is returned as it stands.
std::string display_path(const fs::path& path) {
    auto home = pimo_framework::paths::home_folder();
    if (home && !home->empty()) {
        auto inside = path.lexically_relative(*home);
        if (inside == ".")
            return "~";
        // An empty result means there is no relative path, as between a relative and an absolute
        // one. Comparing the whole first component, not its first two characters, keeps a folder
        // named ..old inside home.
        if (!inside.empty() && *inside.begin() != "..")
            return "~/" + inside.string();
    }
    // The JSON writer replaces bytes that are not UTF-8.
    return path.string();
}

// Uses the present local time, so two calls with one pattern can differ. It doubles as the test of
// whether a pattern is usable: view and set_file_name_pattern both rely on its error.
std::expected<std::string, ipc::IpcError> file_name_example(std::string_view pattern) {
    core::time::SystemClock clock;
    auto name =
        core::file_name::render(pattern, core::time::local_now(clock), std::string(kExampleApp));
    if (!name)
        return std::unexpected(ipc::IpcError::from(name.error()));
    return *name + ".movo";
}

std::expected<SettingsView, ipc::IpcError> view(
    const core::settings::Settings& settings, const core::shortcuts::Shortcuts& in_force,
    const ProblemOf& problem_of, const std::optional<std::filesystem::path>& unread_file) {
    // The folder is the one thing that can make the whole view fail; a bad pattern is reported
    // inside it.
    auto folder = save_folder(settings);
    if (!folder)
        return std::unexpected(ipc::IpcError::from(folder.error()));
    std::optional<std::string> problem;
    auto example = file_name_example(settings.file_name_pattern);
    if (!example) {
        log::warn(kTarget, "the saved file name pattern does not render: {}",
                  example.error().message());
        // Copied before example is replaced on the next line, which discards the error.
        problem = example.error().message();
        example = file_name_example(core::file_name::kDefaultPattern);
    }
    // If even the default pattern fails to render, value_or leaves the example empty and the view
    // is still answered.
    SettingsView view{
        .shortcuts = {},
        .show_in_dock = std::nullopt,
        .save_folder = display_path(*folder),
        .file_name_pattern = settings.file_name_pattern,
        .file_name_example = example.value_or(std::string()),
        .file_name_pattern_problem = std::move(problem),
        .recording = settings.recording,
        .check_for_updates = settings.check_for_updates,
        .unread_settings_file =
            unread_file ? std::optional(display_path(*unread_file)) : std::nullopt,
    };
    for (auto action : core::shortcuts::kActions) {
        auto hotkey = in_force.get(action);
        std::optional<shortcuts::HotkeyProblem> problem;
        // Asked only for actions that have a hotkey, and only when there is a lookup to call;
        // otherwise the row goes out with no problem.
        if (hotkey && problem_of)
            problem = problem_of(action);
        view.shortcuts.push_back({action, std::move(hotkey), problem});
    }
    return view;
}

ipc::IpcError write_failed(const store::IoError& error) {
    return ipc::IpcError::from(error);
}

std::expected<std::string, ipc::IpcError> set_file_name_pattern(store::SettingsStore& store,
                                                                std::string pattern) {
    // Rendered first, so a pattern that gives no name is not saved, and also because the update
    // below moves the pattern away.
    auto example = file_name_example(pattern);
    if (!example)
        return example;
    if (auto saved = store.update(store::FileNamePattern{std::move(pattern)}); !saved)
        return std::unexpected(write_failed(saved.error()));
    return example;
}

std::expected<void, ipc::IpcError> set_recording_options(
    store::SettingsStore& store, core::recording::options::RecordingOptions options) {
    // The checks run in turn and stop at the first failure, so checked holds that one error even
    // when several values are wrong.
    auto checked = options.audio.validate();
    if (checked)
        checked = options.validate_countdown();
    // The view points into options.camera, so this check must finish before options is moved into
    // the change.
    if (checked)
        checked = core::recording::camera::validate_camera(
            options.camera ? std::optional<std::string_view>(*options.camera) : std::nullopt);
    if (!checked)
        return std::unexpected(ipc::IpcError::from(checked.error()));
    if (auto saved = store.update(store::RecordingDefaults{std::move(options)}); !saved)
        return std::unexpected(write_failed(saved.error()));
    return {};
}

std::expected<void, ipc::IpcError> open_save_folder(const store::SettingsStore& store) {
    auto folder = save_folder(store.get());
    if (!folder)
        return std::unexpected(ipc::IpcError::from(folder.error()));
    // Missing parents are created too, so the save folder itself comes into being here; folders
    // that already exist are no error. A failure returns before anything is opened.
    for (const char* child : {"Images", "Videos"}) {
        std::error_code failed;
        fs::create_directories(*folder / child, failed);
        if (failed)
            return std::unexpected(ipc::IpcError::from(failed));
    }
    if (auto opened = pimo_framework::opener::open_path(*folder); !opened)
        return std::unexpected(ipc::IpcError::platform(opened.error()));
    return {};
}

}  // namespace pimo_capture_lib::settings
