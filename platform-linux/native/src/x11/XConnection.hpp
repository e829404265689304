// The native module's own connections to the X server, for the areas that read the screen
// (displays, screenshots, the window list): one connection per concurrent user, kept for reuse,
// with protocol errors trapped per connection and a broken connection marked lost instead of
// ending the process.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo_capture_native::x11 {

struct SegmentPool;

// One connection to the server of $DISPLAY; used by one thread at a time (see `Lease`).
class Connection {
  public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int screen() const { return DefaultScreen(display_); }
    // The display name it was opened with ("" for the default).
    const std::string& name() const { return name_; }

    // Interned on first use, then cached.
    Atom atom(const char* name);

    // True once the connection broke; nothing it answers afterwards can be trusted.
    bool lost() const { return lost_; }
    // Protocol errors raised so far by this connection's requests; compare two readings taken
    // around a request after `XSync` to see whether it failed.
    std::uint64_t errorCount() const { return errorCount_; }
    int lastErrorCode() const { return lastErrorCode_; }

    // Sends what is queued and waits until the server has handled it; true when none of it
    // raised a protocol error and the connection still stands.
    bool syncedWithoutErrors(std::uint64_t errorsBefore);

    // The shared-memory segments of this connection's screen grabs (ScreenGrab.cpp).
    std::shared_ptr<SegmentPool>& segments() { return segments_; }

    // Extension availability, probed once.
    bool hasShm();
    bool hasShape();
    bool hasDamage(int* eventBase);
    bool hasRandr();
    bool hasResourceExtension();

  private:
    friend class Pool;
    Connection(Display* display, std::string name);

    static int onError(Display* display, XErrorEvent* event);
    static int onIoError(Display* display);
    static void onIoErrorExit(Display* display, void* self);

    Display* display_;
    std::string name_;
    bool lost_ = false;
    std::uint64_t errorCount_ = 0;
    int lastErrorCode_ = 0;
    std::map<std::string, Atom, std::less<>> atoms_;
    std::shared_ptr<SegmentPool> segments_;
    std::optional<bool> shm_, shape_, randr_, resource_;
    std::optional<int> damageEventBase_;
};

// Exclusive use of one connection until the lease ends; the connection then goes back for reuse,
// unless it was lost.
class Lease {
  public:
    Lease(Lease&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

  private:
    friend class Pool;
    explicit Lease(Connection* connection) : connection_(connection) {}
    Connection* connection_;
};

// A connection to the server named by $DISPLAY, reused when one is free; the failure's text
// ("cannot open display \":9\"").
std::expected<Lease, std::string> connect();

// ---- Properties ----

// A format-32 property of `type` (`AnyPropertyType` for any) as its 32-bit values; empty when the
// window lacks it, it has another type or format, or the window is gone.
std::vector<unsigned long> longs(Connection& connection, Window window, Atom property, Atom type);
// The first value of such a property.
std::optional<unsigned long> firstLong(Connection& connection, Window window, Atom property,
                                       Atom type);
// A format-8 property of `type` (`AnyPropertyType` for any) as its bytes, with its type.
struct Bytes {
    std::string bytes;
    Atom type = None;
};
std::optional<Bytes> bytes(Connection& connection, Window window, Atom property, Atom type);

}  // namespace pimo_capture_native::x11
