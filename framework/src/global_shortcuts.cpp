/*
 * Grabs key chords on the X root window over a connection of its own and calls a handler when one
 * is pressed. Registering turns a key name into a key code, that into a keysym, and the keysym
 * into a keycode of the current keymap, which is then grabbed once per lock combination. A GLib
 * source watches the connection and drains its events, which report presses, releases and keymap
 * changes; after a keymap change the chords are grabbed again. Keymap, grabs and held keys sit in
 * State without a lock, so calls belong on the thread that runs the context.
 */
#include "framework/src/global_shortcuts.hpp"

#include <X11/keysym.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`, a C++ keyword.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/src/log.hpp"

namespace pimo_framework::global_shortcuts {

namespace {

constexpr std::string_view kLog = "pimo_framework::global_shortcuts";

// xcb returns replies, errors and events as malloc memory that the receiver must release with
// free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

// Must cover each code that key_code can return, because register_chord and remap dereference the
// result unchecked. Zero has a branch of its own as its code follows that of 9, while its keysym
// precedes that of 1.
std::optional<xcb_keysym_t> keysym_of(std::uint8_t code) {
    if (code >= 0x04 && code <= 0x1D)
        return XK_a + (code - 0x04);
    if (code >= 0x1E && code <= 0x26)
        return XK_1 + (code - 0x1E);
    if (code == 0x27)
        return XK_0;
    if (code >= 0x3A && code <= 0x45)
        return XK_F1 + (code - 0x3A);
    if (code >= 0x68 && code <= 0x6F)
        return XK_F13 + (code - 0x68);
    return std::nullopt;
}

// The keyboard as the server maps it now: keysyms per keycode and the masks of the modifiers.
struct Keymap {
    xcb_keycode_t min_keycode = 0;
    // Stays 0 when the server gave no mapping; keycode_of then finds nothing.
    int keysyms_per_keycode = 0;
    // One row per keycode, starting at min_keycode, with keysyms_per_keycode entries in each row.
    std::vector<xcb_keysym_t> keysyms;
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    // read_keymap sets this to 0 when no modifier holds NumLock, which leaves it out of the lock
    // combinations.
    std::uint16_t num_lock = XCB_MOD_MASK_2;

    // The first keycode producing `keysym` at any level, as the core protocol clients look it
    // up; 0 (which a grab would read as "any key") when none does.
    xcb_keycode_t keycode_of(xcb_keysym_t keysym) const {
        if (keysyms_per_keycode == 0)
            return 0;
        auto count = static_cast<int>(keysyms.size()) / keysyms_per_keycode;
        // Levels form the outer loop so that a key giving the keysym unshifted wins over a lower
        // keycode giving it at a higher level. With min_keycode 8 and 4 keysyms per keycode, a
        // match at keysyms[120] is index 30, level 0, hence keycode 38.
        for (int level = 0; level < keysyms_per_keycode; ++level) {
            for (int index = 0; index < count; ++index) {
                if (keysyms[index * keysyms_per_keycode + level] == keysym)
                    return static_cast<xcb_keycode_t>(min_keycode + index);
            }
        }
        return 0;
    }

    bool produces(xcb_keycode_t keycode, std::initializer_list<xcb_keysym_t> wanted) const {
        int index = keycode - min_keycode;
        // The modifier mapping can name a keycode outside the table, so the whole row must lie
        // within it before it is read.
        if (index < 0 || (index + 1) * keysyms_per_keycode > static_cast<int>(keysyms.size()))
            return false;
        for (int level = 0; level < keysyms_per_keycode; ++level) {
            auto each = keysyms[index * keysyms_per_keycode + level];
            if (std::ranges::find(wanted, each) != wanted.end())
                return true;
        }
        return false;
    }

    std::uint16_t x_modifiers(Modifiers modifiers) const {
        // Alt and Super depend on the keymap, so the mask is valid only for the keymap that
        // produced it; remap computes it afresh.
        std::uint16_t mask = 0;
        if (modifiers & kShift)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & kControl)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & kAlt)
            mask |= alt;
        if (modifiers & kSuper)
            mask |= super;
        return mask;
    }

    // The lock combinations a chord is grabbed with, so that it fires with NumLock or CapsLock.
    std::vector<std::uint16_t> lock_combinations() const {
        // A grab matches the modifier state exactly, so each lock state needs a grab of its own.
        // With NumLock on Mod2 the masks are 0, 0x02, 0x10 and 0x12; without a NumLock modifier
        // the first two remain.
        std::vector<std::uint16_t> all{0, XCB_MOD_MASK_LOCK};
        if (num_lock != 0) {
            all.push_back(num_lock);
            all.push_back(num_lock | XCB_MOD_MASK_LOCK);
        }
        return all;
    }
};

Keymap read_keymap(xcb_connection_t* connection) {
    Keymap keymap;
    auto* setup = xcb_get_setup(connection);
    keymap.min_keycode = setup->min_keycode;
    // X keycodes lie between 8 and 255, so the count is at most 248 and fits in eight bits.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto mapping = owned(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    // Without a mapping the result holds no keysyms, so registering reports the key as
    // unavailable.
    if (!mapping)
        return keymap;
    keymap.keysyms_per_keycode = mapping->keysyms_per_keycode;
    auto* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    keymap.keysyms.assign(keysyms,
                          keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

    auto modifiers = owned(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!modifiers)
        return keymap;
    auto* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    // The reply holds eight rows of this many keycodes, ordered Shift, Lock, Control, Mod1 to
    // Mod5; unused slots are 0.
    int per_modifier = modifiers->keycodes_per_modifier;
    std::optional<std::uint16_t> alt, super, num_lock;
    // Shift, Lock and Control are fixed; Alt, Super and NumLock sit on whichever of Mod1–Mod5
    // holds their keys.
    for (int modifier = 3; modifier < 8; ++modifier) {
        // The row number is also the bit number: row 3 gives 0x08 for Mod1, row 6 gives 0x40 for
        // Mod4.
        auto mask = static_cast<std::uint16_t>(1 << modifier);
        for (int slot = 0; slot < per_modifier; ++slot) {
            auto keycode = keycodes[modifier * per_modifier + slot];
            if (keycode == 0)
                continue;
            // The lowest modifier holding either Alt key wins; Super and NumLock are settled the
            // same way.
            if (!alt && keymap.produces(keycode, {XK_Alt_L, XK_Alt_R}))
                alt = mask;
            if (!super && keymap.produces(keycode, {XK_Super_L, XK_Super_R}))
                super = mask;
            if (!num_lock && keymap.produces(keycode, {XK_Num_Lock}))
                num_lock = mask;
        }
    }
    keymap.alt = alt.value_or(XCB_MOD_MASK_1);
    keymap.super = super.value_or(XCB_MOD_MASK_4);
    // No fallback to Mod2 here: if another key sat there, pressed would ignore a modifier that is
    // not a lock.
    keymap.num_lock = num_lock.value_or(0);
    return keymap;
}

// A chord in two forms: modifiers and key_code do not depend on the keyboard layout and let remap
// find the chord again, while keycode and x_modifiers are what the server was given and what
// ungrab must repeat.
struct Grab {
    ShortcutId id;
    Modifiers modifiers;
    std::uint8_t key_code;
    xcb_keycode_t keycode;  // in the keymap of the time it was grabbed
    std::uint16_t x_modifiers;
};

// The GSource must come first, because GLib allocates the whole structure and passes it around as
// a GSource pointer that the callbacks cast back. `state` is not owned.
struct WatchSource {
    GSource source;
    GlobalShortcuts::State* state;
    gpointer tag;
};

}  // namespace

std::optional<std::uint8_t> key_code(std::string_view key_name) {
    // Names are case-sensitive: "KeyA" gives 0x04, "Digit1" 0x1E and "Digit0" 0x27.
    if (key_name.size() == 4 && key_name.starts_with("Key") && key_name[3] >= 'A' &&
        key_name[3] <= 'Z')
        return static_cast<std::uint8_t>(0x04 + (key_name[3] - 'A'));
    if (key_name.size() == 6 && key_name.starts_with("Digit") && key_name[5] >= '0' &&
        key_name[5] <= '9')
        return static_cast<std::uint8_t>(key_name[5] == '0' ? 0x27 : 0x1E + (key_name[5] - '1'));
    if (key_name.starts_with("F") && key_name.size() >= 2 && key_name.size() <= 3) {
        int number = 0;
        for (char c : key_name.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // Refuses "F0" and padded names such as "F05", so a key has one spelling.
        if (key_name[1] == '0' || number < 1 || number > 20)
            return std::nullopt;
        // The function keys form two separate runs: "F5" gives 0x3E, "F12" 0x45 and "F13" 0x68.
        return static_cast<std::uint8_t>(number <= 12 ? 0x3A + (number - 1) : 0x68 + (number - 13));
    }
    return std::nullopt;
}

struct GlobalShortcuts::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    GMainContext* context = nullptr;
    GSource* source = nullptr;
    Handler on_pressed;
    Keymap keymap;
    bool detectable_repeat = false;
    std::uint8_t xkb_first_event = 0;  // 0 without XKB, which then reports keymap changes
    bool drain_pending = false;  // replies may have queued events without the socket waking us
    bool broken = false;
    std::vector<Grab> grabs;
    std::set<xcb_keycode_t> held;  // keys of chords pressed and not yet released

    ~State() {
        // The source goes first, as it watches the connection's descriptor and points to this
        // State.
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        // Also covers the early returns of connect: xcb wants even a connection that failed to
        // open to be disconnected.
        if (connection)
            xcb_disconnect(connection);
    }

    void queue_drain() {
        // Waiting for a reply makes xcb read the socket and queue any events it meets there. The
        // descriptor then no longer signals them, so the flag makes the source ready and the
        // wakeup makes the loop look at it.
        drain_pending = true;
        g_main_context_wakeup(context);
    }

    // Grabs every lock combination; on the first refusal releases what it took.
    std::expected<void, std::string> grab(xcb_keycode_t keycode, std::uint16_t x_modifiers) {
        // The requests are sent together and checked afterwards, so their round trips overlap
        // instead of adding up.
        std::vector<std::pair<std::uint16_t, xcb_void_cookie_t>> cookies;
        for (auto locks : keymap.lock_combinations()) {
            auto mask = static_cast<std::uint16_t>(x_modifiers | locks);
            // Asynchronous modes keep keyboard and pointer events flowing while the chord is down;
            // a synchronous grab would freeze them until the client allowed them again.
            cookies.emplace_back(
                mask, xcb_grab_key_checked(connection, 0, root, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
        }
        std::vector<std::uint16_t> taken;
        std::optional<std::uint8_t> refusal;
        for (auto& [mask, cookie] : cookies) {
            if (auto error = owned(xcb_request_check(connection, cookie))) {
                // Keeps the first error for the message, while the loop goes on to find out which
                // masks were granted.
                refusal = refusal.value_or(error->error_code);
            } else {
                taken.push_back(mask);
            }
        }
        queue_drain();
        if (!refusal)
            return {};
        // A chord is held with all its lock combinations or not at all; otherwise it would fire or
        // not depending on NumLock.
        for (auto mask : taken)
            xcb_ungrab_key(connection, keycode, root, mask);
        sync();
        // The X server answers with an access error when another client already holds the same key
        // and modifiers.
        if (*refusal == XCB_ACCESS)
            return std::unexpected(std::string("another application holds this shortcut"));
        return std::unexpected("the X server refused the shortcut (error " +
                               std::to_string(*refusal) + ")");
    }

    void ungrab(const Grab& grab) {
        // The lock combinations must come from the keymap the chord was grabbed with, so call this
        // before replacing `keymap`.
        for (auto locks : keymap.lock_combinations())
            xcb_ungrab_key(connection, grab.keycode, root,
                           static_cast<std::uint16_t>(grab.x_modifiers | locks));
        sync();
    }

    // Waits until the server has carried out every request sent, so that a chord given back is
    // free for other clients once the call returns.
    void sync() {
        // The server handles a client's requests in order, so the reply to this small query shows
        // that the earlier ones are done. Its content does not matter.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        queue_drain();
    }

    // The keymap changed: grab every chord again with its new keycode.
    void remap() {
        // Must precede reading the new keymap, as the old keycodes and lock masks are needed to
        // release the grabs.
        for (auto& each : grabs)
            ungrab(each);
        keymap = read_keymap(connection);
        // These are keycodes of the old keymap; a stale one would make the next press of that key
        // look like a repeat.
        held.clear();
        // Chords that can be grabbed again are updated in place and keep their id. The others
        // leave the list, so is_registered then answers false for them.
        std::erase_if(grabs, [&](Grab& each) {
            auto keycode = keymap.keycode_of(*keysym_of(each.key_code));
            each.keycode = keycode;
            each.x_modifiers = keymap.x_modifiers(each.modifiers);
            if (keycode == 0) {
                pimo_capture_core::log::warn(kLog, "shortcut {} lost its key in the new keymap",
                                             each.id);
                return true;
            }
            if (auto grabbed = grab(keycode, each.x_modifiers); !grabbed) {
                pimo_capture_core::log::warn(kLog, "could not grab shortcut {} again: {}", each.id,
                                             grabbed.error());
                return true;
            }
            return false;
        });
    }

    void pressed(const xcb_key_press_event_t& event) {
        auto ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | keymap.num_lock);
        // The low eight bits are the modifiers; those above carry mouse buttons and the keyboard
        // group. With NumLock on 0x10, a state of 0x14 becomes 0x04 and matches a plain Control
        // chord.
        auto state = static_cast<std::uint16_t>(event.state & 0xFF & ~ignored);
        auto found = std::ranges::find_if(grabs, [&](const Grab& each) {
            return each.keycode == event.detail && each.x_modifiers == state;
        });
        if (found == grabs.end())
            return;
        if (!held.insert(event.detail).second)
            return;  // auto-repeat: the key never went up
        // Copied because the handler may register or unregister chords, which can invalidate
        // `found`.
        auto id = found->id;
        if (on_pressed)
            on_pressed(id);
    }

    void drain() {
        // Cleared before reading, so that a remap or a handler that waits for replies during the
        // loop can ask for another round.
        drain_pending = false;
        // Holds an event taken from the queue while looking past a release; unless it proves to be
        // a repeat, the next round handles it.
        xcb_generic_event_t* lookahead = nullptr;
        while (true) {
            auto event = owned(lookahead ? lookahead : xcb_poll_for_event(connection));
            lookahead = nullptr;
            if (!event)
                break;
            // The top bit merely marks events sent by another client, so it is masked off.
            switch (event->response_type & 0x7F) {
                case XCB_KEY_PRESS:
                    pressed(*reinterpret_cast<xcb_key_press_event_t*>(event.get()));
                    break;
                case XCB_KEY_RELEASE: {
                    auto& release = *reinterpret_cast<xcb_key_release_event_t*>(event.get());
                    if (!detectable_repeat) {
                        // Without detectable auto-repeat the server sends a release and a
                        // press with the same time for each repeat.
                        lookahead = xcb_poll_for_queued_event(connection);
                        if (lookahead && (lookahead->response_type & 0x7F) == XCB_KEY_PRESS) {
                            auto& next = *reinterpret_cast<xcb_key_press_event_t*>(lookahead);
                            if (next.detail == release.detail && next.time == release.time) {
                                std::free(lookahead);
                                lookahead = nullptr;
                                // Leaves the switch with both events dropped and the key still in
                                // `held`, so the repeat does not fire the chord again.
                                break;
                            }
                        }
                    }
                    // Goes by the key alone, so releasing the modifiers first makes no difference.
                    held.erase(release.detail);
                    break;
                }
                case 0:
                    break;  // an error of a request that nobody checks
                case XCB_MAPPING_NOTIFY: {
                    auto& mapping = *reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
                    if (mapping.request != XCB_MAPPING_POINTER)
                        remap();
                    break;
                }
                default:
                    // XKB clients learn of a new keymap through XKB's own events.
                    if (xkb_first_event != 0 && event->response_type == xkb_first_event)
                        remap();
                    break;
            }
        }
        // Polling gives null both for an empty queue and for a lost connection, so the two are
        // told apart here. The flag keeps the message from being logged twice.
        if (!broken && xcb_connection_has_error(connection)) {
            broken = true;
            pimo_capture_core::log::error(kLog, "the X connection of the global shortcuts broke");
        }
    }
};

namespace {

GSourceFuncs watch_functions = {
    .prepare = [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        // Events already in xcb's queue make the source ready without waiting for the descriptor.
        return reinterpret_cast<WatchSource*>(source)->state->drain_pending;
    },
    .check = [](GSource* source) -> gboolean {
        auto* watch = reinterpret_cast<WatchSource*>(source);
        return watch->state->drain_pending || g_source_query_unix_fd(source, watch->tag) != 0;
    },
    .dispatch = [](GSource* source, GSourceFunc, gpointer) -> gboolean {
        auto* state = reinterpret_cast<WatchSource*>(source)->state;
        state->drain();
        // A lost connection keeps its descriptor signalled, so leaving the source attached would
        // make the loop spin.
        return state->broken ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    },
    .finalize = nullptr,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

}  // namespace

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalShortcuts::~GlobalShortcuts() {
    // Runs while State still has its connection, and waits until the server has released the
    // chords.
    unregister_all();
}

std::expected<std::unique_ptr<GlobalShortcuts>, std::string> GlobalShortcuts::connect(
    Handler on_pressed, const char* display_name, GMainContext* context) {
    auto state = std::make_unique<State>();
    state->on_pressed = std::move(on_pressed);
    state->context = context ? context : g_main_context_default();
    int screen_number = 0;
    state->connection = xcb_connect(display_name, &screen_number);
    // xcb_connect does not return null on failure; it returns a connection in an error state.
    if (xcb_connection_has_error(state->connection))
        return std::unexpected("could not connect to the X display " +
                               std::string(display_name             ? display_name
                                           : std::getenv("DISPLAY") ? std::getenv("DISPLAY")
                                                                    : "(unset)"));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    // The display name can select a screen, as in ":0.1"; chords are grabbed on that screen's root
    // window.
    for (int index = 0; index < screen_number && screens.rem > 0; ++index)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return std::unexpected(std::string("the X display has no such screen"));
    state->root = screens.data->root;

    // XKB has to be negotiated before its other requests. If it is not available, the core
    // protocol's mapping events and the release lookahead in drain take over.
    auto xkb = owned(xcb_xkb_use_extension_reply(
        state->connection, xcb_xkb_use_extension(state->connection, 1, 0), nullptr));
    if (xkb && xkb->supported) {
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        auto flags = owned(xcb_xkb_per_client_flags_reply(
            state->connection,
            xcb_xkb_per_client_flags(state->connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0,
                                     0),
            nullptr));
        // The server answers with the flags in force. With this one set, a repeating key sends
        // presses without releases, which `held` is enough to filter.
        state->detectable_repeat = flags && (flags->value & flag);
        constexpr std::uint16_t changes =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
        xcb_xkb_select_events(state->connection, XCB_XKB_ID_USE_CORE_KBD, changes, 0, changes,
                              parts, parts, nullptr);
        state->xkb_first_event =
            xcb_get_extension_data(state->connection, &xcb_xkb_id)->first_event;
    }
    // Read after the events are selected, so a change made in between is still reported.
    state->keymap = read_keymap(state->connection);

    auto* source = g_source_new(&watch_functions, sizeof(WatchSource));
    auto* watch = reinterpret_cast<WatchSource*>(source);
    // The pointer stays valid when `state` is moved into the returned object, because the State
    // itself does not move.
    watch->state = state.get();
    watch->tag = g_source_add_unix_fd(source, xcb_get_file_descriptor(state->connection),
                                      static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
    g_source_set_name(source, "global shortcuts");
    g_source_attach(source, state->context);
    // Keeps the reference from g_source_new; attaching took another for the context.
    state->source = source;
    // The replies awaited above may have brought events along.
    state->queue_drain();
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(state)));
}

std::expected<ShortcutId, Failure> GlobalShortcuts::register_chord(Modifiers modifiers,
                                                                   std::string_view key_name) {
    auto code = key_code(key_name);
    if (!code)
        return std::unexpected(Failure{Failure::Kind::InvalidChord,
                                       "\"" + std::string(key_name) + "\" is no key name"});
    if ((modifiers & ~kAllModifiers) != 0)
        return std::unexpected(Failure{Failure::Kind::InvalidChord, "unknown modifier flags"});
    auto& state = *state_;
    if (xcb_connection_has_error(state.connection))
        return std::unexpected(Failure{Failure::Kind::Disconnected, "the X connection is broken"});
    auto id = shortcut_id(modifiers, *code);
    // Registering a chord twice gives the same id without a second grab, so one unregister
    // releases it.
    if (is_registered(id))
        return id;
    auto keycode = state.keymap.keycode_of(*keysym_of(*code));
    if (keycode == 0)
        return std::unexpected(Failure{Failure::Kind::Unavailable,
                                       "no key of the keyboard produces " + std::string(key_name)});
    auto x_modifiers = state.keymap.x_modifiers(modifiers);
    if (auto grabbed = state.grab(keycode, x_modifiers); !grabbed)
        return std::unexpected(Failure{Failure::Kind::Unavailable, grabbed.error()});
    // Added only after the grab succeeded, so a failed registration leaves no entry to release.
    state.grabs.push_back(Grab{id, modifiers, *code, keycode, x_modifiers});
    return id;
}

std::expected<void, Failure> GlobalShortcuts::unregister(ShortcutId id) {
    auto& grabs = state_->grabs;
    auto found = std::ranges::find(grabs, id, &Grab::id);
    if (found == grabs.end())
        return std::unexpected(Failure{Failure::Kind::NotRegistered,
                                       "shortcut " + std::to_string(id) + " is not registered"});
    state_->ungrab(*found);
    // Once ungrabbed, the key's release may never arrive here, and a leftover entry would swallow
    // the first press after registering the chord again.
    state_->held.erase(found->keycode);
    grabs.erase(found);
    return {};
}

void GlobalShortcuts::unregister_all() {
    for (auto& each : state_->grabs)
        state_->ungrab(each);
    state_->grabs.clear();
    state_->held.clear();
}

bool GlobalShortcuts::is_registered(ShortcutId id) const {
    return std::ranges::find(state_->grabs, id, &Grab::id) != state_->grabs.end();
}

}  // namespace pimo_framework::global_shortcuts
