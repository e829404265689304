/*
 * Serves one desktop setting on the session bus over a connection of its own. The constructor
 * connects, registers the object and then takes the portal's name; the destructor gives these up
 * again. The method call and the change signal both take their value from scheme_, so a client
 * that reads once and then listens gets a consistent picture. Name and calls are handled through
 * the main loop, which the test has to keep running.
 */
#include "app/tests/support/fake_portal.hpp"

#include <gio/gio.h>

#include <cstring>
#include <stdexcept>

#include "framework/tests/support/gui_session.hpp"

namespace pimo_capture_lib::testing {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

}  // namespace

FakePortal::FakePortal(std::uint32_t scheme) : scheme_(scheme) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // A separate connection instead of the one g_bus_get shares across the process, so closing
        // it in the destructor doesn't cut off other users of the bus.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!connection_) {
        // Reached both when there is no address and when connecting fails. The message is copied
        // because the error that owns it is freed before the throw.
        std::string what = error ? error->message : "no session bus";
        if (error)
            g_error_free(error);
        throw std::runtime_error(what);
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable table{
        .method_call =
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                const char* name_space = nullptr;
                const char* key = nullptr;
                // The & in the format yields pointers into parameters instead of copies, so there
                // is nothing to free.
                g_variant_get(parameters, "(&s&s)", &name_space, &key);
                if (std::strcmp(name_space, "org.freedesktop.appearance") != 0 ||
                    std::strcmp(key, "color-scheme") != 0) {
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
                    return;
                }
                // With scheme 1 the reply is a variant that holds a second variant that holds the
                // number 1.
                auto scheme = static_cast<FakePortal*>(data)->scheme_;
                // Older portals wrap the value once more; the reader takes both.
                g_dbus_method_invocation_return_value(
                    invocation,
                    g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
            },
        .get_property = nullptr,
        .set_property = nullptr,
        .padding = {},
    };
    // Registered before the name is requested, so a client that calls as soon as the name appears
    // already finds the object.
    object_ = g_dbus_connection_register_object(connection_, kPath, info->interfaces[0], &table,
                                                this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can be released.
    g_dbus_node_info_unref(info);
    bool owned = false;
    owner_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &owned, nullptr);
    // The callback that sets owned is delivered by the main loop, so the loop has to turn here;
    // returning earlier would let a test start before clients can find the portal.
    if (!pimo_framework::testing::pump_until([&] { return owned; }))
        throw std::runtime_error("the portal's name was not granted");
}

FakePortal::~FakePortal() {
    // The name and the object are given up while the connection is still open, as both belong to
    // it.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

void FakePortal::set_scheme(std::uint32_t scheme) {
    // Stored before the signal goes out, so a client that answers the signal with a Read gets the
    // new value.
    scheme_ = scheme;
    // Here the number is wrapped in one variant only, unlike the reply to Read.
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the signal; the flush blocks until it has been written out.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace pimo_capture_lib::testing
