// The desktop portal's colour-scheme setting on the test's session bus, as a desktop that
// switches between light and dark offers it: read at start, then announced on every change.
#pragma once

#include <cstdint>

typedef struct _GDBusConnection GDBusConnection;

namespace pimo_capture_lib::testing {

class FakePortal {
  public:
    // 0 states nothing, 1 prefers dark, 2 prefers light. Needs a session bus.
    explicit FakePortal(std::uint32_t scheme);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    void set_scheme(std::uint32_t scheme);

  private:
    GDBusConnection* connection_ = nullptr;
    unsigned owner_ = 0;
    unsigned object_ = 0;
    std::uint32_t scheme_;
};

}  // namespace pimo_capture_lib::testing
