/*
 * Puts a small D-Bus service on the session bus for tests and offers a call helper for the client
 * side. A BusService has a connection of its own, passes incoming method calls to the given
 * function and answers property reads from a map. Calls are dispatched by the main context that
 * was the thread's default at construction, so that loop must run while a client waits. call()
 * runs the loop itself, so a test can be client and service on the same thread.
 */
#include "framework/tests/support/bus_service.hpp"

#include <memory>
#include <optional>
#include <stdexcept>

#include "framework/tests/support/gtk_display.hpp"

namespace pimo_framework::testing {

namespace {

// g_bus_get_sync would return the connection shared by the whole process. A separate one can be
// closed without cutting off other users, and gives the service its own address on the bus.
GDBusConnection* private_connection() {
    GError* error = nullptr;
    auto* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address)
        throw std::runtime_error(error->message);
    auto* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection)
        throw std::runtime_error(error->message);
    return connection;
}

}  // namespace

BusService::BusService(const std::string& bus_name, const std::string& object_path,
                       const std::string& interface_xml, Method method,
                       std::map<std::string, GVariant*> properties)
    : connection_(private_connection()), method_(std::move(method)) {
    // Values fresh from g_variant_new are floating; sinking them gives the map its own reference,
    // released in the destructor.
    for (auto& [name, value] : properties)
        properties_[name] = g_variant_ref_sink(value);
    // The parser expects a node element at the top, so callers pass just the interface. The first
    // interface in the text is the one registered below.
    auto* info =
        g_dbus_node_info_new_for_xml(("<node>" + interface_xml + "</node>").c_str(), nullptr);
    if (!info)
        throw std::runtime_error("bad interface description");
    static const GDBusInterfaceVTable table{
        .method_call =
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) {
                // The object's address is the callback data, so a BusService must stay at the same
                // place in memory while it is registered.
                auto* self = static_cast<BusService*>(data);
                // A null result from method_ becomes an empty reply, and a floating one is taken
                // over by GDBus. The sender may be null, which cannot be turned into a
                // std::string, hence the fallback.
                g_dbus_method_invocation_return_value(
                    invocation, self->method_(method, parameters, sender ? sender : ""));
            },
        .get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer data) -> GVariant* {
            auto* self = static_cast<BusService*>(data);
            auto found = self->properties_.find(name);
            // GDBus releases the value it is given, so it gets an extra reference and the map
            // keeps its own.
            return found == self->properties_.end() ? nullptr : g_variant_ref(found->second);
        },
        .set_property = nullptr,
        .padding = {},
    };
    // The object is registered before the name is requested, so a client that sees the name appear
    // also finds the object behind it.
    g_dbus_connection_register_object(connection_, object_path.c_str(), info->interfaces[0], &table,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    auto* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!reply)
        throw std::runtime_error("could not own " + bus_name);
    g_variant_unref(reply);
}

BusService::~BusService() {
    // Closing the connection makes the bus drop the name, so a later test can run as if the
    // service had never been there.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    for (auto& [name, value] : properties_)
        g_variant_unref(value);
}

GVariant* call(const std::string& bus_name, const std::string& object_path,
               const std::string& interface, const std::string& method, GVariant* parameters) {
    // This is the process's shared connection, so its reference is released at the end but the
    // connection is not closed.
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    struct Outcome {
        std::optional<GVariant*> reply;
        std::string error;
    };
    // Shared with the callback, which may come after a caller that gave up waiting.
    auto outcome = std::make_shared<Outcome>();
    // The call is asynchronous because a blocking one would stop the loop that a service on this
    // thread needs to answer.
    g_dbus_connection_call(
        bus, bus_name.c_str(), object_path.c_str(), interface.c_str(), method.c_str(), parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The heap-allocated pointer made for this call is copied and deleted here, once; the
            // copy keeps the outcome alive until the callback ends.
            auto outcome = *static_cast<std::shared_ptr<Outcome>*>(data);
            delete static_cast<std::shared_ptr<Outcome>*>(data);
            GError* error = nullptr;
            // Filled on failure too, then with a null pointer, so the wait below also ends for an
            // error. An outcome without a value means that no answer has come yet.
            outcome->reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                outcome->error = error->message;
                g_error_free(error);
            }
        },
        new std::shared_ptr<Outcome>(outcome));
    run_until([&] { return outcome->reply.has_value(); });
    g_object_unref(bus);
    if (!outcome->reply || !*outcome->reply)
        throw std::runtime_error(method + " failed: " + outcome->error);
    // The caller owns this reply and has to release it with g_variant_unref.
    return *outcome->reply;
}

}  // namespace pimo_framework::testing
