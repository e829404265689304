// The keystroke tap of a recording: turns the raw key and button events of every client into
// the keystrokes the recording's mode reports, with labels from the current keyboard layout and
// modifiers from the XKB state. Auto-repeated presses report nothing; every key release is told.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform-linux/native/src/recording/Keystroke.hpp"
#include "platform-linux/native/src/recording/RawInput.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace pimo_capture_native {

// The key's symbol and the text it types on the current layout group without modifiers; the
// text trimmed of white space and control characters at both ends.
struct KeyLabel {
    std::uint32_t keysym = 0;
    std::string text;
};

class KeystrokeTap {
  public:
    // None for mode off, and without XInput 2.2 (logged). Feeds on `monitor`'s events, which
    // must outlive the tap.
    static std::unique_ptr<KeystrokeTap> create(KeystrokeMode mode, RawInputMonitor& monitor);
    ~KeystrokeTap();
    KeystrokeTap(const KeystrokeTap&) = delete;
    KeystrokeTap& operator=(const KeystrokeTap&) = delete;

    // A keystroke to show and its host-clock time.
    std::function<void(const Keystroke&, std::int64_t timeUs)> onTimedKey;
    // A released key's code and its time.
    std::function<void(std::int64_t code, std::int64_t timeUs)> onTimedRelease;

    // Handles one raw event (the capture passes every event of its monitor).
    void handle(const RawInputEvent& event);
    // Nothing is reported after it.
    void stop() { stopped_ = true; }

    // The label of `keycode` on the layout group in use now.
    std::optional<KeyLabel> layoutLabel(unsigned int keycode);

  private:
    KeystrokeTap(KeystrokeMode mode, x11::Connection& connection);
    void handleKey(const RawInputEvent& event);
    void handleButton(const RawInputEvent& event);
    // The modifiers held at the event being handled.
    KeyModifiers held() const;

    struct PressedAt {
        MouseButton button;
        double x;
        double y;
    };

    KeystrokeMode mode_;
    x11::Connection& connection_;
    xkb_context* xkb_ = nullptr;
    int keyboardDevice_ = -1;
    // The keyboard's state as the events handled so far left it: the server's state has moved on
    // by the time an event is handled.
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    // Keys down now, to tell auto-repeats.
    std::set<unsigned int> down_;
    std::optional<PressedAt> pressedAt_;
    ClickCounter clicks_;
    double dragDistancePx_;
    bool stopped_ = false;
};

}  // namespace pimo_capture_native
