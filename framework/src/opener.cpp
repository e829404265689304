/*
 * Turns a link or a path into a URI and hands it to GIO or, to show a file in its folder, to a
 * D-Bus call on the session bus. The public functions check their input first, then go through the
 * helpers above them, which turn each GLib error into a plain string. reveal falls back to
 * open_path when the D-Bus call fails. No state is kept between calls, and both the bus call and
 * its connection block the calling thread.
 */
#include "framework/src/opener.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>

#include "core/src/log.hpp"

namespace pimo_framework::opener {

namespace {

constexpr std::string_view kLog = "pimo_framework::opener";

// Takes ownership of the error and frees it, so the caller must not touch it afterwards. A null
// error gives the fallback text.
std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::unexpected("could not open " + uri + ": " + take_message(error));
    return {};
}

std::expected<std::string, std::string> uri_of(const std::filesystem::path& path) {
    GError* error = nullptr;
    auto* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri)
        return std::unexpected(take_message(error));
    std::string out = uri;
    g_free(uri);
    return out;
}

std::expected<void, std::string> show_items(const std::string& uri) {
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return std::unexpected(take_message(error));
    // ShowItems takes an array of URIs, which GLib reads up to the closing null.
    const char* uris[] = {uri.c_str(), nullptr};
    auto* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Released before the result is looked at, so that success and failure both drop the
    // reference.
    g_object_unref(bus);
    if (!result)
        return std::unexpected(take_message(error));
    g_variant_unref(result);
    return {};
}

}  // namespace

std::expected<void, std::string> open_link(std::string_view url) {
    auto* scheme = g_uri_parse_scheme(std::string(url).c_str());
    // A text without a scheme gives null here and ends up refused by the list below.
    std::string lowered = scheme ? scheme : "";
    g_free(scheme);
    for (auto& c : lowered)
        c = static_cast<char>(g_ascii_tolower(c));
    constexpr std::array<std::string_view, 3> kAllowed{"http", "https", "mailto"};
    if (std::ranges::find(kAllowed, lowered) == kAllowed.end())
        return std::unexpected("only web and mail links can be opened: " + std::string(url));
    return launch_default(std::string(url));
}

std::expected<void, std::string> open_path(const std::filesystem::path& path) {
    std::error_code failure;
    if (!std::filesystem::exists(path, failure))
        return std::unexpected(path.string() + " does not exist");
    auto absolute = std::filesystem::absolute(path, failure);
    if (failure)
        return std::unexpected(path.string() + ": " + failure.message());
    auto uri = uri_of(absolute);
    if (!uri)
        return std::unexpected(uri.error());
    return launch_default(*uri);
}

std::expected<void, std::string> reveal(const std::filesystem::path& path) {
    std::error_code failure;
    // Fails for a missing file and resolves symbolic links, so the folder shown is the one that
    // really holds the file.
    auto canonical = std::filesystem::canonical(path, failure);
    if (failure)
        return std::unexpected("could not reveal " + path.string() + ": " + failure.message());
    auto uri = uri_of(canonical);
    if (!uri)
        return std::unexpected(uri.error());
    auto shown = show_items(*uri);
    if (shown)
        return {};
    pimo_capture_core::log::debug(kLog, "no file manager showed {} ({}); opening its folder",
                                  canonical.string(), shown.error());
    return open_path(canonical.parent_path());
}

}  // namespace pimo_framework::opener
