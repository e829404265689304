// The entry of every web-view test program: its own X server, no session bus unless a test
// starts one, then the tests.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/services.hpp"

// GTK, fontconfig and WebKit keep caches and type data for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace {

class Display : public ::testing::Environment {
  public:
    void SetUp() override { server_ = std::make_unique<pimo_framework::testing::XServer>(); }
    void TearDown() override { server_.reset(); }

  private:
    std::unique_ptr<pimo_framework::testing::XServer> server_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pimo-test-bus", 1);
    ::testing::AddGlobalTestEnvironment(new Display);
    return RUN_ALL_TESTS();
}
