/*
 * Sets up the desktop integration of one application for the current user: a desktop entry, a MIME
 * package and icons under the user's data folder, then the default handlers for its link scheme
 * and its project type. The texts are built in memory and go through one compare-then-write step,
 * so a repeated call leaves files that already match untouched. Whether the entry or the package
 * was written decides what follows: the MIME database is refreshed and the defaults are claimed
 * only where needed. The first error ends the work and leaves earlier files in place, for the next
 * call to continue from.
 */
#include "framework/src/desktop_entry.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include "core/src/log.hpp"
#include "framework/src/desktop_entry_exec.hpp"

namespace pimo_framework::desktop_entry {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::desktop_entry";

// Works in one pass over the input, so the ampersands it inserts are not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Single quotes pass unchanged, which suits the double-quoted attributes
// in `mime_text`.
std::string xml_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Strings of a desktop entry hold no line breaks.
std::string one_line(std::string_view text) {
    std::string out(text);
    // A break left in a value would end it early and turn the rest into a line of its own:
    // "A\nExec=x" becomes "A Exec=x" and stays one name.
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

Result<void> write(const std::filesystem::path& path, std::string_view text) {
    std::error_code ignored;
    // The error can be dropped because a folder that is still absent makes the write below fail,
    // and that failure is reported.
    std::filesystem::create_directories(path.parent_path(), ignored);
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the target, so a reader meets the old
    // content or the new, not half of it. The explicit length lets icon bytes containing zeros
    // through.
    if (!g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), &error)) {
        auto message = fmt::format("could not write {}: {}", path.string(), error->message);
        g_error_free(error);
        return fail(message);
    }
    return {};
}

// Writes `text` unless the file holds exactly that already; answers whether it wrote.
Result<bool> refresh(const std::filesystem::path& path, std::string_view text) {
    gchar* held = nullptr;
    gsize size = 0;
    // A file that is missing or cannot be read counts as different and goes on to the write;
    // `held` is then still null, with nothing to free.
    if (g_file_get_contents(path.c_str(), &held, &size, nullptr)) {
        const bool same = std::string_view(held, size) == text;
        g_free(held);
        if (same)
            return false;
    }
    if (auto written = write(path, text); !written)
        return std::unexpected(written.error());
    return true;
}

bool is_default_for(const std::string& type, const std::string& entry_id) {
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!current)
        return false;
    // The id belongs to `current` and may be null, so the comparison is finished before the object
    // is released.
    const char* id = g_app_info_get_id(current);
    const bool ours = id && entry_id == id;
    g_object_unref(current);
    return ours;
}

// Without the tool the type is still declared; it becomes known at the next refresh.
void refresh_mime_database(const std::filesystem::path& mime) {
    char* tool = g_find_program_in_path("update-mime-database");
    if (!tool)
        return;
    const char* argv[] = {tool, mime.c_str(), nullptr};
    int status = 0;
    GError* error = nullptr;
    // Blocks until the tool ends. Failing to start and ending badly are told apart, but both only
    // log, so the installation goes on.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, &error)) {
        log::warn(kTarget, "could not refresh the MIME database: {}", error->message);
        g_error_free(error);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        // This is the raw wait status, not the exit code: on Linux an exit code of 1 is logged as
        // 256.
        log::warn(kTarget, "update-mime-database failed with status {}", status);
    }
    g_free(tool);
}

}  // namespace

// The " %U" stands outside `exec_argument` so that it remains a field code, which the launcher
// replaces with the files or links to open. The scheme type must match the one claimed in
// `install_for_user`; the id "app.pimo.capture" gives "x-scheme-handler/app.pimo.capture".
std::string entry_text(const Integration& integration) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.5\n"
        "Name={}\n"
        "Comment={}\n"
        "Exec={} %U\n"
        "Icon={}\n"
        "Terminal=false\n"
        "Categories=Graphics;Utility;\n"
        "MimeType=x-scheme-handler/{};{};\n"
        "StartupNotify=true\n",
        one_line(integration.name), one_line(integration.comment),
        exec_argument(integration.executable.string()), one_line(integration.icon),
        one_line(integration.id), one_line(integration.project_type));
}

std::string mime_text(const Integration& integration) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"{}\">\n"
        "    <comment>{}</comment>\n"
        "    <glob pattern=\"{}\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n",
        xml_text(integration.project_type), xml_text(integration.project_comment),
        xml_text(integration.project_glob));
}

// Answers true when a file was written, a database refresh was called for or a default was set,
// and false when everything was already in place.
Result<bool> install_for_user(const Integration& integration) {
    std::filesystem::path data = g_get_user_data_dir();
    const auto entry_id = integration.id + ".desktop";
    const auto entry = data / "applications" / entry_id;
    const auto mime = data / "mime";
    auto entry_written = refresh(entry, entry_text(integration));
    if (!entry_written)
        return std::unexpected(entry_written.error());
    auto package_written =
        refresh(mime / "packages" / (integration.id + ".xml"), mime_text(integration));
    if (!package_written)
        return std::unexpected(package_written.error());
    bool changed = *entry_written || *package_written;
    for (const auto& icon : integration.icons) {
        const auto size = std::to_string(icon.size_px);
        // A 48 pixel icon lands in "icons/hicolor/48x48/apps". Its file name comes from the same
        // `icon` value as the entry's Icon key, which is how the desktop finds it.
        const auto path =
            data / "icons" / "hicolor" / (size + "x" + size) / "apps" / (integration.icon + ".png");
        auto written = refresh(
            path,
            std::string_view(reinterpret_cast<const char*>(icon.png.data()), icon.png.size()));
        if (!written)
            return std::unexpected(written.error());
        changed = changed || *written;
    }
    std::error_code unknown;
    // The tool creates "mime.cache", so its absence means an earlier refresh did not complete, and
    // it is tried again even though the package is unchanged.
    if (*package_written || !std::filesystem::exists(mime / "mime.cache", unknown)) {
        refresh_mime_database(mime);
        changed = true;
    }

    // GIO may not have seen an entry written just now: that one is made the default outright.
    GDesktopAppInfo* info = nullptr;
    for (const auto& type : {"x-scheme-handler/" + integration.id, integration.project_type}) {
        // With an unchanged entry, only a type that currently has another handler, or none, is
        // claimed.
        if (!*entry_written && is_default_for(type, entry_id))
            continue;
        // Loaded at the first type that needs it and reused for the second; every way out after
        // this point has to release it.
        if (!info)
            info = g_desktop_app_info_new_from_filename(entry.c_str());
        if (!info)
            return fail(fmt::format("{} is not a valid desktop entry", entry.string()));
        GError* error = nullptr;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
            auto message = fmt::format("could not make {} the handler of {}: {}", integration.id,
                                       type, error->message);
            g_error_free(error);
            g_object_unref(info);
            return fail(message);
        }
        changed = true;
    }
    if (info)
        g_object_unref(info);
    return changed;
}

}  // namespace pimo_framework::desktop_entry
