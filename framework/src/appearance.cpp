/*
 * Works out whether the desktop prefers dark or light and tells the handlers when that changes.
 * Two sources feed it: GTK's settings, followed by signal, and the portal's colour scheme, read
 * once over D-Bus and then followed by signal. Both lead to `settled`, which mirrors the portal's
 * scheme into GTK, recomputes `current` and calls the handlers if the result differs from `last_`.
 * The constructor starts from GTK's answer, because the portal's arrives later through the main
 * loop.
 */
#include "framework/src/appearance.hpp"

#include <cstring>
#include <string_view>

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace pimo_framework::appearance {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 states nothing. Older portals
// wrap the value in one more variant.
std::optional<Appearance> scheme_of(GVariant* value) {
    // The loop releases each wrapper as it steps inwards, so it needs a reference of its own; the
    // caller keeps the one it came with. A variant holding the number 1 is unwrapped once and
    // gives Dark.
    g_variant_ref(value);
    while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    // Stays empty for 0, for other numbers and for values of another type, which lets the GTK
    // settings decide.
    std::optional<Appearance> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        auto scheme = g_variant_get_uint32(value);
        if (scheme == 1)
            out = Appearance::Dark;
        else if (scheme == 2)
            out = Appearance::Light;
    }
    g_variant_unref(value);
    return out;
}

bool prefer_dark(GtkSettings* settings) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Only a change is written: every write notifies, and the notification comes back here.
void set_prefer_dark(GtkSettings* settings, bool dark) {
    if (prefer_dark(settings) != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
}

}  // namespace

struct Monitor::Callbacks {
    // Also runs for the monitor's own writes to the dark preference, inside the call that makes
    // them.
    static void gtk_changed(GObject*, GParamSpec*, gpointer self) {
        static_cast<Monitor*>(self)->settled();
    }

    static void portal_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self) {
        const char* name_space = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        // The subscription filters by namespace only, so other keys of that namespace arrive here
        // too.
        if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
            auto& monitor = *static_cast<Monitor*>(self);
            monitor.portal_ = scheme_of(value);
            monitor.settled();
        }
        g_variant_unref(value);
    }

    static void read(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!reply) {
            g_error_free(error);  // no portal: the GTK settings decide
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        auto& monitor = *static_cast<Monitor*>(self);
        monitor.portal_ = scheme_of(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        monitor.settled();
    }

    static void connected(GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            g_error_free(error);
            return;
        }
        auto& monitor = *static_cast<Monitor*>(self);
        if (g_cancellable_is_cancelled(monitor.cancellable_)) {
            g_object_unref(bus);
            return;
        }
        monitor.bus_ = bus;
        // Subscribing before reading leaves no gap: a change made while the read is under way
        // still arrives as a signal.
        monitor.subscription_ = g_dbus_connection_signal_subscribe(
            bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::portal_changed, self, nullptr);
        g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                               g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, monitor.cancellable_, &Callbacks::read,
                               self);
    }
};

Monitor::Monitor() : cancellable_(g_cancellable_new()) {
    // Set before any signal is connected, so the first notification has a value to be compared
    // with.
    last_ = from_gtk();
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) {
        settings_handlers_[0] =
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                             G_CALLBACK(&Callbacks::gtk_changed), this);
        // The theme's name is watched as well because `from_gtk` takes a dark theme as a dark
        // appearance.
        settings_handlers_[1] = g_signal_connect(settings, "notify::gtk-theme-name",
                                                 G_CALLBACK(&Callbacks::gtk_changed), this);
    }
    // Without a session bus address the portal is not asked (asking would start a bus).
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &Callbacks::connected, this);
}

Monitor::~Monitor() {
    // Cancelling makes an unfinished read end in an error, and `read` then returns before it uses
    // the monitor.
    g_cancellable_cancel(cancellable_);
    if (bus_) {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    GtkSettings* settings = gtk_settings_get_default();
    // An id of 0 means the constructor found no GTK settings to connect to.
    for (auto id : settings_handlers_) {
        if (settings && id)
            g_signal_handler_disconnect(settings, id);
    }
    g_object_unref(cancellable_);
}

Appearance Monitor::current() const {
    return portal_.value_or(from_gtk());
}

// The handler is not called with the present value; a caller that needs it asks `current`.
void Monitor::on_change(std::function<void(Appearance)> handler) {
    handlers_.push_back(std::move(handler));
}

void Monitor::settled() {
    // Writing the preference can re-enter this method through `gtk_changed`. The inner call finds
    // nothing left to write, reports the change and updates `last_`, so the outer one then sees no
    // difference and the handlers hear of it once.
    mirror_portal();
    auto now = current();
    if (now == last_)
        return;
    last_ = now;
    for (auto& handler : handlers_)
        handler(now);
}

// The web views' `prefers-color-scheme` follows GTK's dark preference, not the portal, so the
// portal's stated scheme is written into GTK's settings; with none stated GTK's own value returns.
void Monitor::mirror_portal() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    if (portal_) {
        // GTK's own preference is saved only at the first mirroring; later it would be the
        // portal's value that is read back.
        if (!gtk_prefer_dark_)
            gtk_prefer_dark_ = prefer_dark(settings);
        set_prefer_dark(settings, *portal_ == Appearance::Dark);
    } else if (gtk_prefer_dark_) {
        bool own = *gtk_prefer_dark_;
        // Cleared before the write, because the write's notification comes back here and must find
        // nothing left to restore.
        gtk_prefer_dark_.reset();
        set_prefer_dark(settings, own);
    }
}

Appearance Monitor::from_gtk() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return Appearance::Light;
    gboolean prefer_dark = FALSE;
    char* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // The search is case-sensitive, hence both spellings. A theme named "Adwaita-dark" counts as
    // dark even with the preference off.
    bool dark = prefer_dark ||
                (theme && std::string_view(theme).find("dark") != std::string_view::npos) ||
                (theme && std::string_view(theme).find("Dark") != std::string_view::npos);
    g_free(theme);
    return dark ? Appearance::Dark : Appearance::Light;
}

}  // namespace pimo_framework::appearance
