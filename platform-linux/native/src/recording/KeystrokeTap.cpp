/*
 * Follows the keyboard and the mouse buttons through raw input events and reports the keystrokes,
 * clicks and drags that the mode lets through. create() sets up the XKB context, keymap and state;
 * handle() then sends each event to handleKey() or handleButton(), which update the tap's own
 * state, have keystroke() or mouseAction() filter the result and call the callbacks with the
 * event's time. Events must come in order and without gaps, because the held modifiers, the keys
 * that are down and the pending press are all built up from them.
 */
#include "platform-linux/native/src/recording/KeystrokeTap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <gtk/gtk.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>

#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

namespace {

// Logical distance a pressed pointer must travel to count as a drag. The constructor multiplies it
// by the desktop scale: at scale 2 it is 16 pixels.
constexpr double kDragDistancePoints = 8.0;

spdlog::logger& tapLog() {
    return log::logger(log::target("keystrokes"));
}

// The desktop's double-click time (ms) and distance (pixels), as GTK has them.
std::pair<std::int64_t, double> doubleClickSettings() {
    // These values stay when GTK has no default settings. They are gint because g_object_get
    // writes through the pointers in the properties' own type.
    gint timeMs = 400;
    gint distance = 5;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-double-click-time", &timeMs, "gtk-double-click-distance",
                     &distance, nullptr);
    return {timeMs, distance};
}

// Control characters count too, so the text that Escape or Ctrl combinations type does not end up
// as a label.
bool isTrimmed(gunichar c) {
    return g_unichar_isspace(c) || g_unichar_iscntrl(c);
}

std::string trimmed(const std::string& text) {
    // The GLib calls below need valid UTF-8; anything else gives an empty text.
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr))
        return {};
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    while (begin < end && isTrimmed(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    // Steps back by whole characters, not bytes, and stops at the first one to keep, so white
    // space inside the text survives.
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !isTrimmed(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

}  // namespace

std::unique_ptr<KeystrokeTap> KeystrokeTap::create(KeystrokeMode mode, RawInputMonitor& monitor) {
    if (mode == KeystrokeMode::off)
        return nullptr;
    if (!monitor.hasRawInput()) {
        tapLog().error("no keystroke tap: the X server has no XInput 2.2");
        return nullptr;
    }
    // The constructor is private, out of reach of make_unique. From here on an early return
    // destroys the half-built tap, and its destructor releases what exists so far.
    std::unique_ptr<KeystrokeTap> tap(new KeystrokeTap(mode, monitor.connection()));
    xcb_connection_t* xcb = XGetXCBConnection(monitor.connection().display());
    // The XKB extension has to be set up on this connection before the xkb_x11 calls below can use
    // it.
    if (!tap->xkb_ || !xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                                   nullptr, nullptr, nullptr)) {
        tapLog().error("could not create the keystroke tap");
        return nullptr;
    }
    // The id is -1 on failure. Each step runs only if the one before it worked, so the single
    // check of `state_` covers the device, the keymap and the state.
    tap->keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(xcb);
    if (tap->keyboardDevice_ >= 0)
        tap->keymap_ = xkb_x11_keymap_new_from_device(tap->xkb_, xcb, tap->keyboardDevice_,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
    // Starts from the device's present state, so a modifier already held or locked when the
    // recording begins is known.
    if (tap->keymap_)
        tap->state_ = xkb_x11_state_new_from_device(tap->keymap_, xcb, tap->keyboardDevice_);
    if (!tap->state_) {
        tapLog().error("could not create the keystroke tap");
        return nullptr;
    }
    return tap;
}

// The double-click settings are read here once; a later change on the desktop does not reach this
// tap.
KeystrokeTap::KeystrokeTap(KeystrokeMode mode, x11::Connection& connection)
    : mode_(mode),
      connection_(connection),
      xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
      clicks_(doubleClickSettings().first, doubleClickSettings().second),
      dragDistancePx_(kDragDistancePoints * desktopScale(connection)) {}

// The pointers may be null, as create() also destroys taps whose setup stopped halfway.
KeystrokeTap::~KeystrokeTap() {
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (xkb_)
        xkb_context_unref(xkb_);
}

void KeystrokeTap::handle(const RawInputEvent& event) {
    if (stopped_)
        return;
    switch (event.type) {
        case RawInputEvent::Type::keyDown:
        case RawInputEvent::Type::keyUp:
            handleKey(event);
            break;
        // Motion comes this way too: handleButton() needs it to tell a drag from a click.
        default:
            handleButton(event);
            break;
    }
}

std::optional<KeyLabel> KeystrokeTap::layoutLabel(unsigned int keycode) {
    Display* display = connection_.display();
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    // Asked at every press, so a layout switched meanwhile applies at once.
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(
        xkb_, XGetXCBConnection(display), keyboardDevice_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return std::nullopt;
    // A fresh state with no modifiers and just the current group locked: Shift+1 on a US layout is
    // labelled "1", not "!". The tap's own `state_` would bring the held modifiers in.
    xkb_state* plain = xkb_state_new(keymap);
    std::optional<KeyLabel> label;
    if (plain) {
        xkb_state_update_mask(plain, 0, 0, 0, 0, 0, state.group);
        label.emplace();
        label->keysym = xkb_state_key_get_one_sym(plain, keycode);
        // xkbcommon cuts longer text to this size and ends it with a zero; a key that types
        // nothing leaves it empty.
        char text[64] = {};
        xkb_state_key_get_utf8(plain, keycode, text, sizeof text);
        label->text = trimmed(text);
        xkb_state_unref(plain);
    }
    xkb_keymap_unref(keymap);
    return label;
}

// The effective modifiers include latched and locked ones. The call gives a negative number for a
// name the keymap lacks, so the test is above 0 and such a modifier counts as not held.
KeyModifiers KeystrokeTap::held() const {
    auto active = [this](const char* name) {
        return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    return {.control = active(XKB_MOD_NAME_CTRL),
            .option = active(XKB_MOD_NAME_ALT),
            .shift = active(XKB_MOD_NAME_SHIFT),
            .command = active(XKB_MOD_NAME_LOGO)};
}

void KeystrokeTap::handleKey(const RawInputEvent& event) {
    const unsigned int code = event.detail;
    if (event.type == RawInputEvent::Type::keyUp) {
        // Has to happen for each release: otherwise held() would go on reporting a modifier that
        // was let go, and `down_` would take the key's next press for a repeat.
        xkb_state_update_key(state_, code, XKB_KEY_UP);
        down_.erase(code);
        if (onTimedRelease)
            onTimedRelease(code, event.timeUs);
        return;
    }
    // X repeats a held key as further presses without releases.
    if (!down_.insert(code).second)
        return;
    // The modifiers of this press are those held before it.
    const KeyModifiers modifiers = held();
    // Comes before the label is looked up, so the state stays right even when the lookup fails and
    // nothing is reported.
    xkb_state_update_key(state_, code, XKB_KEY_DOWN);
    const auto label = layoutLabel(code);
    if (!label)
        return;
    auto stroke = keystroke(code, label->keysym, modifiers, label->text, mode_);
    if (stroke && onTimedKey)
        onTimedKey(*stroke, event.timeUs);
}

void KeystrokeTap::handleButton(const RawInputEvent& event) {
    if (event.type == RawInputEvent::Type::motion) {
        // Motion matters just between a press and its release, and no longer once the drag was
        // reported.
        if (!pressedAt_)
            return;
        // The position is asked of the server. If it gives none, the press stays pending and the
        // next motion tries again.
        const auto at = rootPointer(connection_);
        if (!at || std::hypot(at->x - pressedAt_->x, at->y - pressedAt_->y) < dragDistancePx_)
            return;
        const MouseButton button = pressedAt_->button;
        // Cleared before reporting, so one press gives at most one drag however far the pointer
        // goes on. The click itself was already reported at the press.
        pressedAt_.reset();
        auto action = mouseAction(Keystroke::Drag{button}, held(), mode_);
        if (action && onTimedKey)
            onTimedKey(*action, event.timeUs);
        return;
    }
    // Wheel buttons leave here before `pressedAt_` is touched, so scrolling with a button held
    // does not disturb a pending drag.
    const auto button = mouseButtonOfX(event.detail);
    if (!button)
        return;
    if (event.type == RawInputEvent::Type::buttonUp) {
        pressedAt_.reset();
        return;
    }
    const auto at = rootPointer(connection_).value_or(RootPointer{});
    pressedAt_ = PressedAt{*button, static_cast<double>(at.x), static_cast<double>(at.y)};
    // Counted before the mode filters: in shortcuts mode the first left click is dropped but still
    // counts, so the second comes out as "Double click". The server's time measures the gap
    // between presses, while `timeUs` is what gets reported.
    const std::int64_t count = clicks_.press(*button, event.serverMs, at.x, at.y);
    auto action = mouseAction(Keystroke::Click{*button, count}, held(), mode_);
    if (action && onTimedKey)
        onTimedKey(*action, event.timeUs);
}

}  // namespace pimo_capture_native
