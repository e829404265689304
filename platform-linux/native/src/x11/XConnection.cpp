/*
 * Lends out Xlib connections and reads window properties over them. connect takes an idle
 * connection from a process-wide pool or opens one, and the lease's destructor gives it back, or
 * closes it if the server link was lost. Xlib reports errors through process-wide handlers, so
 * these look the display up in the pool: errors on a pooled connection are recorded on it, others
 * go to the previous handler. Callers therefore detect a failed request by comparing the error
 * count before and after it. Extension answers and atoms are cached on the connection and so
 * survive from one lease to the next.
 */
#include "platform-linux/native/src/x11/XConnection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace pimo_capture_native::x11 {

// Hands out idle connections and knows every open one, so that the process-wide error handlers
// can tell the module's connections from the toolkit's.
class Pool {
  public:
    static Pool& instance() {
        static Pool* pool = new Pool();  // outlives the threads that still hold leases at exit
        return *pool;
    }

    std::expected<Lease, std::string> lease() {
        const char* wanted = std::getenv("DISPLAY");
        std::string name = wanted ? wanted : "";
        std::vector<Connection*> stale;
        Connection* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            // A connection to another display (the environment changed) is of no further use.
            for (auto it = idle_.begin(); it != idle_.end();) {
                // All idle connections are checked, not just the one to be lent. Those on loan are
                // not in this list and are left alone.
                if ((*it)->name() != name) {
                    stale.push_back(*it);
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
            if (!idle_.empty()) {
                found = idle_.back();
                idle_.pop_back();
            }
        }
        // Done after the lock is released, because close takes the same non-recursive mutex.
        for (auto* connection : stale)
            close(connection);
        if (found)
            return Lease(found);

        // Installed before the first display is opened, so this pool's handlers are in place for
        // its first request.
        installHandlers();
        Display* display = XOpenDisplay(wanted);
        if (display == nullptr)
            return std::unexpected("cannot open display \"" + name + "\"");
        auto* connection = new Connection(display, name);
        {
            std::lock_guard lock(mutex_);
            // From here on the error handlers recognise the display as one of the pool's.
            open_.emplace(display, connection);
        }
        XSetIOErrorExitHandler(display, &Connection::onIoErrorExit, connection);
        return Lease(connection);
    }

    void giveBack(Connection* connection) {
        // A lost connection must not return to the idle list, where the next lease would pick it
        // up.
        if (connection->lost()) {
            close(connection);
            return;
        }
        std::lock_guard lock(mutex_);
        idle_.push_back(connection);
    }

    // Runs inside the error handlers, which Xlib calls in the middle of requests. Xlib calls that
    // can raise errors must therefore not be made while holding the mutex, or this would deadlock.
    Connection* find(Display* display) {
        std::lock_guard lock(mutex_);
        auto found = open_.find(display);
        return found == open_.end() ? nullptr : found->second;
    }

    // The handlers that were in place before this pool's; they still serve displays the pool does
    // not know.
    XErrorHandler previousErrorHandler = nullptr;
    XIOErrorHandler previousIoErrorHandler = nullptr;

  private:
    void installHandlers() {
        std::call_once(handlersInstalled_, [this] {
            previousErrorHandler = XSetErrorHandler(&Connection::onError);
            previousIoErrorHandler = XSetIOErrorHandler(&Connection::onIoError);
        });
    }

    void close(Connection* connection) {
        {
            std::lock_guard lock(mutex_);
            // The entry goes before the Display is freed, since Xlib may give a later connection
            // the same address. The delete follows outside the lock because closing can run the
            // error handler, which locks in find.
            open_.erase(connection->display());
        }
        delete connection;
    }

    std::once_flag handlersInstalled_;
    std::mutex mutex_;  // guards `idle_` and `open_`
    std::vector<Connection*> idle_;
    std::map<Display*, Connection*> open_;
};

Connection::Connection(Display* display, std::string name)
    : display_(display), name_(std::move(name)) {}

Connection::~Connection() {
    // Released first, while the display is still open.
    segments_.reset();
    if (!lost_)
        XCloseDisplay(display_);
    // A lost connection's memory is left alone: Xlib must not touch its broken socket again.
}

// Recording the error and returning lets the process go on, where Xlib's default handler would end
// it.
int Connection::onError(Display* display, XErrorEvent* event) {
    if (auto* connection = Pool::instance().find(display)) {
        ++connection->errorCount_;
        connection->lastErrorCode_ = event->error_code;
        return 0;
    }
    auto previous = Pool::instance().previousErrorHandler;
    return previous ? previous(display, event) : 0;
}

int Connection::onIoError(Display* display) {
    if (auto* connection = Pool::instance().find(display)) {
        connection->lost_ = true;
        return 0;
    }
    auto previous = Pool::instance().previousIoErrorHandler;
    return previous ? previous(display) : 0;
}

void Connection::onIoErrorExit(Display*, void* self) {
    // Returning keeps the process alive; the connection is dropped when its lease ends.
    static_cast<Connection*>(self)->lost_ = true;
}

Atom Connection::atom(const char* name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end())
        return found->second;
    // False makes the server create a missing atom. A failed request gives None, which is not
    // cached, so the next call asks again.
    Atom atom = XInternAtom(display_, name, False);
    if (atom != None)
        atoms_.emplace(name, atom);
    return atom;
}

// Errors arrive asynchronously, so XSync waits until the server has handled all earlier requests.
// If the count was 3 before a request and that request fails, it is now 4 and the result is false.
bool Connection::syncedWithoutErrors(std::uint64_t errorsBefore) {
    XSync(display_, False);
    return !lost_ && errorCount_ == errorsBefore;
}

bool Connection::hasShm() {
    // An empty optional means not asked yet; a cached false is an answer too, so the server is
    // asked once per connection.
    if (!shm_)
        shm_ = XShmQueryExtension(display_) == True;
    return *shm_;
}

bool Connection::hasShape() {
    if (!shape_) {
        int events, errors;
        shape_ = XShapeQueryExtension(display_, &events, &errors) == True;
    }
    return *shape_;
}

bool Connection::hasDamage(int* eventBase) {
    if (!damageEventBase_) {
        // -1 stands for a missing extension, apart from the empty optional that means not asked
        // yet. The caller's eventBase is set in both cases, but is of use only when the result is
        // true.
        int events = -1, errors;
        if (XDamageQueryExtension(display_, &events, &errors) != True)
            events = -1;
        damageEventBase_ = events;
    }
    *eventBase = *damageEventBase_;
    return *damageEventBase_ >= 0;
}

bool Connection::hasRandr() {
    if (!randr_) {
        int events, errors, major = 0, minor = 0;
        // Version 1.5 brought the monitor requests, so 1.4 is refused while 1.5 and 2.0 pass. The
        // && chain asks for the version only if the extension exists.
        randr_ = XRRQueryExtension(display_, &events, &errors) == True &&
                 XRRQueryVersion(display_, &major, &minor) != 0 &&
                 (major > 1 || (major == 1 && minor >= 5));
    }
    return *randr_;
}

bool Connection::hasResourceExtension() {
    if (!resource_) {
        int events, errors, major = 0, minor = 0;
        // Same pattern with 1.2 as the lowest version, the one that added the client id queries.
        resource_ = XResQueryExtension(display_, &events, &errors) == True &&
                    XResQueryVersion(display_, &major, &minor) != 0 &&
                    (major > 1 || (major == 1 && minor >= 2));
    }
    return *resource_;
}

Lease::~Lease() {
    if (connection_ != nullptr)
        Pool::instance().giveBack(connection_);
}

std::expected<Lease, std::string> connect() {
    return Pool::instance().lease();
}

namespace {

// One XGetWindowProperty of up to `maxLongs` 32-bit units; the reply's data is freed by the caller.
struct PropertyReply {
    // Xlib allocates the data; the destructor frees it on every way out of the readers, including
    // replies rejected for their type or format.
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    ~PropertyReply() {
        if (data)
            XFree(data);
    }
};

// The status alone is not enough: a window that vanished raises an X error, seen here as a changed
// count. A property that is not set succeeds with type None and also counts as unread.
bool readProperty(Connection& connection, Window window, Atom property, Atom type,
                  PropertyReply& reply) {
    constexpr long kMaxLongs = 1 << 20;  // 4 MiB: far above any property read here
    unsigned long after = 0;
    auto errors = connection.errorCount();
    int status =
        XGetWindowProperty(connection.display(), window, property, 0, kMaxLongs, False, type,
                           &reply.type, &reply.format, &reply.count, &after, &reply.data);
    return status == Success && connection.errorCount() == errors && !connection.lost() &&
           reply.data != nullptr && reply.type != None;
}

}  // namespace

// A missing property, a wrong type, a wrong format and an empty list all give the same empty
// vector.
std::vector<unsigned long> longs(Connection& connection, Window window, Atom property, Atom type) {
    PropertyReply reply;
    if (!readProperty(connection, window, property, type, reply) || reply.format != 32)
        return {};
    if (type != AnyPropertyType && reply.type != type)
        return {};
    // Xlib hands format-32 data over as C longs, sign-extended: keep the 32 bits that were sent.
    const auto* values = reinterpret_cast<const unsigned long*>(reply.data);
    // Copied, because the reply's memory is freed on return. Where a long has 64 bits, a sent
    // 0xffffffff arrives with all 64 bits set and is masked back to 0xffffffff.
    std::vector<unsigned long> kept(values, values + reply.count);
    for (auto& value : kept)
        value &= 0xffffffffUL;
    return kept;
}

// Tells an absent property from a stored 0, which comes back as a value.
std::optional<unsigned long> firstLong(Connection& connection, Window window, Atom property,
                                       Atom type) {
    auto values = longs(connection, window, property, type);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

std::optional<Bytes> bytes(Connection& connection, Window window, Atom property, Atom type) {
    PropertyReply reply;
    if (!readProperty(connection, window, property, type, reply) || reply.format != 8)
        return std::nullopt;
    if (type != AnyPropertyType && reply.type != type)
        return std::nullopt;
    // The count is in bytes for format 8, so embedded zero bytes are kept. The actual type goes
    // along, as a caller that passed AnyPropertyType cannot know it otherwise.
    return Bytes{std::string(reinterpret_cast<const char*>(reply.data), reply.count), reply.type};
}

}  // namespace pimo_capture_native::x11
