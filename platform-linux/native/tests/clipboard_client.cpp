// A second X client for the clipboard tests, another process than the one that copies:
//   read SELECTION TARGET   writes the selection's value to stdout (exit 2 when refused)
//   targets SELECTION       writes the offered target names, one a line
//   manager                 a clipboard-manager stand-in: owns CLIPBOARD_MANAGER, answers
//                           SAVE_TARGETS by saving every target of CLIPBOARD (the freedesktop
//                           convention), takes CLIPBOARD once its owner is gone and serves the
//                           saved values; reports "ready" on file descriptor 3, runs until killed.
// Values too large for one property (INCR) are not handled: the tests copy small data.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform-linux/native/src/x11/SelectionReply.hpp"

namespace {

// Set once in main before any helper runs. The unmapped window is the requestor of conversions and
// the owner of selections, so the events of both roles arrive on it.
Display* display = nullptr;
Window window = 0;

Atom atom(const char* name) {
    return XInternAtom(display, name, False);
}

// Waits up to `milliseconds` for an event of `type` on our window.
bool waitFor(int type, XEvent* event, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Takes just the matching event and leaves the others queued, so a SelectionRequest that
    // arrives while the manager is inside a conversion is still there for its main loop.
    while (!XCheckTypedWindowEvent(display, window, type, event)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        pollfd watched{ConnectionNumber(display), POLLIN, 0};
        poll(&watched, 1, static_cast<int>(std::min<long>(left, 50)));
    }
    return true;
}

struct Value {
    Atom type = 0;
    int format = 8;
    std::string bytes;  // for format 32, the client's array of longs
};

// Has the selection's owner write the value to a property on our window and reads it back. A
// refusal, no answer within 5 s, a failed read, a missing property and an INCR reply all give
// nullopt; an empty value is still a value, with no bytes.
std::optional<Value> convert(Atom selection, Atom target) {
    Atom property = atom("PIMO_CLIPBOARD_VALUE");
    // A leftover of an earlier conversion would otherwise be readable under the same name.
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (!waitFor(SelectionNotify, &event, 5000) || event.xselection.property == None)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<Value> value;
    if (type != atom("INCR") && type != None) {
        // Xlib hands out format 32 items as longs, so three atoms take 24 bytes where a long has
        // 8, not 12; formats 8 and 16 take 1 and 2 bytes an item.
        std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        value = Value{type, format, std::string(reinterpret_cast<char*>(data), count * unit)};
    }
    if (data != nullptr)
        XFree(data);
    return value;
}

std::vector<Atom> targetsOf(Atom selection) {
    std::vector<Atom> targets;
    auto value = convert(selection, atom("TARGETS"));
    if (!value || value->format != 32)
        return targets;
    const auto* atoms = reinterpret_cast<const long*>(value->bytes.data());
    for (std::size_t i = 0; i < value->bytes.size() / sizeof(long); ++i)
        targets.push_back(static_cast<Atom>(atoms[i]));
    return targets;
}

int runManager() {
    Atom manager = atom("CLIPBOARD_MANAGER");
    Atom clipboard = atom("CLIPBOARD");
    XSetSelectionOwner(display, manager, window, CurrentTime);
    // XSetSelectionOwner gives no verdict, so ownership is read back before "ready" goes out;
    // whoever waits for that word then finds the manager in place.
    if (XGetSelectionOwner(display, manager) != window)
        return 1;
    dprintf(3, "ready\n");
    close(3);

    std::map<Atom, Value> saved;
    // A save with at least one value sets waitingToServe. Taking CLIPBOARD clears it and sets
    // serving, which lasts until another client takes the selection.
    bool waitingToServe = false;
    bool serving = false;
    // These describe the selection or act on it and hold no data to save; converting DELETE, for
    // one, would ask the owner to drop its content.
    const Atom skipped[] = {atom("TARGETS"), atom("MULTIPLE"), atom("TIMESTAMP"),
                            atom("SAVE_TARGETS"), atom("DELETE")};
    while (true) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
                serving = false;
                continue;
            }
            if (event.type != SelectionRequest)
                continue;
            const auto& request = event.xselectionrequest;
            // Old clients may send no property; ICCCM then has the target's name used as the
            // property.
            Atom property = request.property != None ? request.property : request.target;
            if (request.selection == manager && request.target == atom("SAVE_TARGETS")) {
                // The conversions below run inside the handling of this request, so the owner has
                // to keep answering requests while it waits for its reply. `request` stays intact
                // meanwhile, as convert fills an event of its own.
                saved.clear();
                for (Atom target : targetsOf(clipboard)) {
                    if (std::find(std::begin(skipped), std::end(skipped), target) !=
                        std::end(skipped))
                        continue;
                    // Values of format 16 or 32 are left out, which lets the serving branch write
                    // format 8 for whatever it finds in `saved`.
                    if (auto value = convert(clipboard, target); value && value->format == 8)
                        saved[target] = *value;
                }
                waitingToServe = !saved.empty();
                // Answered after the last value has been fetched, since the owner may quit on this
                // reply.
                pimo_capture_native::answerSelectionRequest(display, request, property);
            } else if (request.selection == clipboard && serving) {
                if (request.target == atom("TARGETS")) {
                    std::vector<Atom> targets{atom("TARGETS")};
                    for (const auto& [target, value] : saved)
                        targets.push_back(target);
                    // The property has to be written before the reply, because the requestor reads
                    // it once notified. Atom is an unsigned long, the item size Xlib expects for
                    // format 32.
                    XChangeProperty(display, request.requestor, property, XA_ATOM, 32,
                                    PropModeReplace,
                                    reinterpret_cast<unsigned char*>(targets.data()),
                                    static_cast<int>(targets.size()));
                    pimo_capture_native::answerSelectionRequest(display, request, property);
                } else if (auto found = saved.find(request.target); found != saved.end()) {
                    XChangeProperty(
                        display, request.requestor, property, found->second.type, 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(found->second.bytes.data()),
                        static_cast<int>(found->second.bytes.size()));
                    pimo_capture_native::answerSelectionRequest(display, request, property);
                } else {
                    pimo_capture_native::answerSelectionRequest(display, request, None);
                }
            } else {
                // Covers other targets of the manager selection and requests for CLIPBOARD while
                // nothing is served; a refusal spares the requestor its timeout.
                pimo_capture_native::answerSelectionRequest(display, request, None);
            }
        }
        // The owner's window went with its process: the saved copy takes its place.
        if (waitingToServe && XGetSelectionOwner(display, clipboard) == None) {
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            serving = XGetSelectionOwner(display, clipboard) == window;
            waitingToServe = false;
        }
        pollfd watched{ConnectionNumber(display), POLLIN, 0};
        // The timeout matters: CLIPBOARD losing its owner sends no event here, so the check above
        // has to run about every 20 ms even without traffic.
        poll(&watched, 1, 20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr || argc < 2)
        return 1;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    std::string mode = argv[1];
    if (mode == "manager")
        return runManager();
    if (mode == "read" && argc == 4) {
        auto value = convert(atom(argv[2]), atom(argv[3]));
        if (!value || value->format != 8)
            return 2;
        std::fwrite(value->bytes.data(), 1, value->bytes.size(), stdout);
        return 0;
    }
    if (mode == "targets" && argc == 3) {
        for (Atom target : targetsOf(atom(argv[2]))) {
            char* name = XGetAtomName(display, target);
            std::printf("%s\n", name);
            XFree(name);
        }
        return 0;
    }
    return 1;
}
