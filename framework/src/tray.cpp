/*
 * Puts an icon, a title and a menu in the desktop's panel through an AppIndicator. The indicator
 * takes its image by name from a folder, so the pixels are first written there as a PNG. The path
 * of the current file is kept, so that it can be removed when a new icon replaces it or the tray
 * goes away.
 */
#include "framework/src/tray.hpp"

#include <unistd.h>

#include <system_error>

namespace pimo_framework::tray {

std::expected<std::filesystem::path, std::string> write_icon_file(
    const std::filesystem::path& folder, const std::string& stem, const IconPixels& icon) {
    // The width is widened before multiplying, so the product is computed as a size_t; a 2 by 3
    // icon needs exactly 24 bytes. The sides are tested first because a negative one would convert
    // to a huge size.
    if (icon.width_px <= 0 || icon.height_px <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width_px) * icon.height_px * 4)
        return std::unexpected(std::string("the tray icon's pixels do not match its size"));
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure)
        return std::unexpected("could not create " + folder.string() + ": " + failure.message());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failure);
    // The pixbuf borrows the caller's pixels (no destroy function is given), so they must stay
    // valid until it is released after the save.
    auto* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width_px,
                                 icon.height_px, icon.width_px * 4, nullptr, nullptr);
    auto path = folder / (stem + ".png");
    // Being in the same folder, the temporary file can be renamed over the target in one step, and
    // a reader never finds half a PNG under the final name.
    auto temporary = folder / (stem + ".png.tmp");
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        std::filesystem::remove(temporary, failure);
        return std::unexpected("could not write the tray icon: " + message);
    }
    std::filesystem::rename(temporary, path, failure);
    if (failure)
        return std::unexpected("could not write the tray icon: " + failure.message());
    return path;
}

Tray::Tray(TrayOptions options, menu_widget::MenuWidget menu)
    : options_(std::move(options)), menu_(std::move(menu)) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayOptions options,
                                                               const IconPixels& icon,
                                                               menu_widget::MenuWidget menu) {
    std::unique_ptr<Tray> tray(new Tray(std::move(options), std::move(menu)));
    auto stem = tray->options_.id + "-" + std::to_string(getpid()) + "-0";
    auto written = write_icon_file(tray->options_.icon_folder, stem, icon);
    if (!written)
        return std::unexpected(written.error());
    tray->icon_file_ = *written;
    // The indicator asks for the session bus and for the panel's watcher at once and reads its
    // connection when the watcher answers; connected beforehand, the bus always answers first.
    // (Otherwise a fast watcher leaves the item unregistered and the panel without the icon.)
    tray->session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The stem, such as "main-4242-0", is the icon's name within the folder; the process id keeps
    // two running copies from sharing a file.
    tray->indicator_ = app_indicator_new_with_path(tray->options_.id.c_str(), stem.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   tray->options_.icon_folder.c_str());
    app_indicator_set_title(tray->indicator_, tray->options_.title.c_str());
    app_indicator_set_menu(tray->indicator_, tray->menu_.gtk_menu());
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    // Null when `create` returned early because the icon could not be written.
    if (indicator_) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (session_bus_)
        g_object_unref(session_bus_);
    std::error_code ignored;
    std::filesystem::remove(icon_file_, ignored);
}

std::expected<void, std::string> Tray::set_icon(const IconPixels& icon) {
    auto stem = options_.id + "-" + std::to_string(getpid()) + "-" + std::to_string(++icon_serial_);
    auto written = write_icon_file(options_.icon_folder, stem, icon);
    if (!written)
        return std::unexpected(written.error());
    app_indicator_set_icon_full(indicator_, stem.c_str(), options_.title.c_str());
    std::error_code ignored;
    // The old file goes only once the indicator names the new one.
    std::filesystem::remove(icon_file_, ignored);
    icon_file_ = *written;
    return {};
}

void Tray::set_title(const std::string& title) {
    options_.title = title;
    app_indicator_set_title(indicator_, title.c_str());
}

void Tray::set_menu(menu_widget::MenuWidget menu) {
    // The indicator gets the new menu before the assignment destroys the old one.
    app_indicator_set_menu(indicator_, menu.gtk_menu());
    menu_ = std::move(menu);
}

}  // namespace pimo_framework::tray
