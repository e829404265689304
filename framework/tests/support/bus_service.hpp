// A service of the test's own on the session bus: one object, one interface, methods answered by
// a function, fixed properties. It runs on its own connection, served by the default main
// context, so the code under test reaches it as it would reach a real desktop service.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

namespace pimo_framework::testing {

class BusService {
  public:
    // Answers a method call: the reply's parameters (a tuple, or nullptr for none).
    using Method = std::function<GVariant*(const std::string& method, GVariant* parameters,
                                           const std::string& sender)>;

    BusService(const std::string& bus_name, const std::string& object_path,
               const std::string& interface_xml, Method method,
               std::map<std::string, GVariant*> properties = {});
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

  private:
    GDBusConnection* connection_ = nullptr;
    Method method_;
    std::map<std::string, GVariant*> properties_;  // sunk references
};

// Calls a method on the session bus without blocking the main loop that may serve it: runs the
// default main context until the answer is there. Throws on a failed call.
GVariant* call(const std::string& bus_name, const std::string& object_path,
               const std::string& interface, const std::string& method, GVariant* parameters);

}  // namespace pimo_framework::testing
