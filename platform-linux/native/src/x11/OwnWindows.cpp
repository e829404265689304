#include "platform-linux/native/src/x11/OwnWindows.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform-linux/native/src/x11/XWindows.hpp"

namespace pimo_capture_native {

OwnWindows OwnWindows::read(x11::Connection& connection) {
    OwnWindows own;
    own.pid_ = getpid();
    if (!connection.hasResourceExtension())
        return own;
    Display* display = connection.display();
    XResClientIdSpec everyClient{0, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    auto errors = connection.errorCount();
    if (XResQueryClientIds(display, 1, &everyClient, &count, &ids) == Success &&
        connection.errorCount() == errors) {
        for (long i = 0; i < count; ++i)
            if (XResGetClientPid(&ids[i]) == own.pid_)
                own.clientBases_.push_back(ids[i].spec.client);
    }
    if (ids)
        XResClientIdsDestroy(count, ids);
    // Every client's ids span the same mask.
    int clients = 0;
    XResClient* ranges = nullptr;
    if (XResQueryClients(display, &clients, &ranges) != 0 && ranges != nullptr && clients > 0)
        own.clientMask_ = ranges[0].resource_mask;
    if (ranges)
        XFree(ranges);
    if (own.clientMask_ == 0)
        own.clientBases_.clear();
    return own;
}

bool OwnWindows::createdHere(Window window) const {
    XID base = window & ~clientMask_;
    return std::find(clientBases_.begin(), clientBases_.end(), base) != clientBases_.end();
}

bool OwnWindows::owns(x11::Connection& connection, Window window) const {
    if (createdHere(window))
        return true;
    auto pid = x11::firstLong(connection, window, connection.atom("_NET_WM_PID"), XA_CARDINAL);
    return pid && isOwnProcess(*pid);
}

std::optional<std::vector<TopLevel>> ownFrames(x11::Connection& connection, const OwnWindows& own) {
    auto frames = x11::children(connection, connection.root());
    if (!frames)
        return std::nullopt;
    std::map<Window, Window> clientOf;  // frame -> the own window it shows
    bool managed = x11::windowManagerRunning(connection);
    if (managed) {
        auto clients = x11::longs(connection, connection.root(),
                                  connection.atom("_NET_CLIENT_LIST"), XA_WINDOW);
        for (Window client : clients) {
            if (!own.owns(connection, client))
                continue;
            if (auto frame = x11::topLevelOf(connection, client))
                clientOf.emplace(*frame, client);
        }
    }
    for (Window frame : *frames) {
        if (clientOf.contains(frame))
            continue;
        if (own.createdHere(frame)) {
            clientOf.emplace(frame, frame);
            continue;
        }
        auto seen = x11::attributes(connection, frame);
        // A manager's frame shows a client of its list; what else is left is unmanaged.
        if (!seen || !seen->viewable || (managed && !seen->overrideRedirect))
            continue;
        Window client =
            managed || seen->overrideRedirect ? frame : x11::clientWindow(connection, frame);
        if (own.owns(connection, client))
            clientOf.emplace(frame, client);
    }

    std::vector<TopLevel> held;
    for (Window frame : *frames)
        if (auto found = clientOf.find(frame); found != clientOf.end())
            held.push_back({frame, found->second, {}});
    if (connection.lost())
        return std::nullopt;
    return held;
}

std::optional<std::vector<TopLevel>> shownOf(x11::Connection& connection,
                                             const std::vector<TopLevel>& frames) {
    std::vector<TopLevel> shown;
    for (const auto& top : frames) {
        auto seen = x11::attributes(connection, top.frame);
        if (!seen || !seen->viewable)
            continue;
        // An unmapped client leaves its frame up until the window manager catches up: not ours.
        if (top.client != top.frame) {
            auto client = x11::attributes(connection, top.client);
            if (!client || !client->viewable)
                continue;
        }
        if (x11::fullyTransparent(connection, top.frame) ||
            x11::fullyTransparent(connection, top.client))
            continue;
        shown.push_back({top.frame, top.client, seen->outer});
    }
    if (connection.lost())
        return std::nullopt;
    return shown;
}

std::optional<std::vector<TopLevel>> ownTopLevels(x11::Connection& connection,
                                                  const OwnWindows& own) {
    auto frames = ownFrames(connection, own);
    if (!frames)
        return std::nullopt;
    return shownOf(connection, *frames);
}

}  // namespace pimo_capture_native
