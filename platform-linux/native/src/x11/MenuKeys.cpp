/*
 * Offers keys pressed while a GTK menu is open to a registered handler, in two phases. Emission
 * hooks on map and unmap keep the list of open menus, and each menu gets key handlers the first
 * time it is mapped. A press is translated to a name and modifier bits and offered with perform
 * false; if the handler claims it, the menus are cancelled. The handler is called again with
 * perform true only when the last menu has unmapped. This state is shared without a lock, so it
 * belongs to the main thread.
 */
#include "platform-linux/native/src/x11/MenuKeys.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native::MenuKeys {

namespace {

// Main-thread state.
KeyHandler handler = nullptr;
// Menus mapped and not yet unmapped, in the order they were mapped; one may appear twice.
std::vector<GtkMenu*> openMenus;
// Keys held down now, so that an auto-repeated press is told from a new one.
std::set<std::uint16_t> heldKeys;
// A key the shell claimed, still to be performed.
std::optional<std::pair<std::string, std::uint32_t>> claimedKey;
bool installed = false;

// The XKB names of the keys by position, on a US-like layout's positions.
const std::map<std::string, std::string, std::less<>>& namesByPosition() {
    static const auto names = [] {
        // Built once on first use. A row code and a two-digit column make the key: AD01 gives
        // KeyQ, AE10 gives Digit0 and FK05 gives F5.
        std::map<std::string, std::string, std::less<>> table;
        constexpr std::array<std::pair<const char*, const char*>, 4> kRows = {{
            {"AD", "QWERTYUIOP"},
            {"AC", "ASDFGHJKL"},
            {"AB", "ZXCVBNM"},
            {"AE", "1234567890"},
        }};
        for (auto [row, keys] : kRows) {
            const std::string_view letters = keys;
            for (std::size_t i = 0; i < letters.size(); ++i) {
                const auto position = fmt::format("{}{:02}", row, i + 1);
                table[position] = std::string_view(row) == "AE" ? fmt::format("Digit{}", letters[i])
                                                                : fmt::format("Key{}", letters[i]);
            }
        }
        for (int f = 1; f <= 20; ++f)
            table[fmt::format("FK{:02}", f)] = fmt::format("F{}", f);
        return table;
    }();
    return names;
}

bool deliver(const std::string& name, std::uint32_t bits, bool perform) {
    // Without a handler no key counts as claimed, so menus keep their normal keys.
    return handler != nullptr && handler(name.c_str(), bits, perform);
}

// Serves presses and releases alike. FALSE lets the menu handle the key itself; TRUE stops the
// event here.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer) {
    if (openMenus.empty())
        return FALSE;
    const auto keycode = event->hardware_keycode;
    if (event->type == GDK_KEY_RELEASE) {
        heldKeys.erase(keycode);
        return FALSE;
    }
    // insert reports false when the keycode is already held, which marks an auto-repeat. The key
    // is recorded before the other checks, so a key that was not claimed is not offered again
    // while held.
    const bool repeated = !heldKeys.insert(keycode).second;
    if (claimedKey || repeated)
        return FALSE;
    auto name = keyName(keycode);
    if (!name)
        return FALSE;
    const auto bits = modifierBits(event->state);
    if (!deliver(*name, bits, false))
        return FALSE;
    // Stored before the menus are cancelled, because their unmapping leads to ended(), which
    // performs whatever is stored at that moment.
    claimedKey = {std::move(*name), bits};
    // The most recently opened first; each cancel unmaps its menu, so work on a copy.
    auto menus = openMenus;
    for (auto each = menus.rbegin(); each != menus.rend(); ++each)
        gtk_menu_shell_cancel(GTK_MENU_SHELL(*each));
    return TRUE;
}

void began(GtkMenu* menu) {
    openMenus.push_back(menu);
    // One pair of handlers per menu, ahead of the menu's own key handling.
    if (!g_object_get_data(G_OBJECT(menu), "pimo-menu-keys")) {
        g_object_set_data(G_OBJECT(menu), "pimo-menu-keys", GINT_TO_POINTER(1));
        g_signal_connect(menu, "key-press-event", G_CALLBACK(onKey), nullptr);
        g_signal_connect(menu, "key-release-event", G_CALLBACK(onKey), nullptr);
    }
}

void ended(GtkMenu* menu) {
    // Removes every entry of this menu, so one that was mapped twice does not keep the list from
    // becoming empty.
    std::erase(openMenus, menu);
    if (!openMenus.empty())
        return;
    // Releases are seen only through a menu's handlers; a key let go after the menus close would
    // otherwise look held when the next one opens.
    heldKeys.clear();
    if (!claimedKey)
        return;
    // The claim is moved out and cleared before the handler runs, so a menu opened from inside the
    // handler starts without a pending key.
    auto [name, bits] = std::move(*claimedKey);
    claimedKey.reset();
    (void)deliver(name, bits, true);
}

gboolean onMapOrUnmap(GSignalInvocationHint* hint, guint, const GValue* values, gpointer mapped) {
    requireMainThread();
    // The hooks fire for widgets of every kind; the first value is the emitting widget, and
    // anything but a menu is passed over.
    auto* instance = g_value_get_object(&values[0]);
    if (!GTK_IS_MENU(instance))
        return TRUE;
    (void)hint;
    if (GPOINTER_TO_INT(mapped))
        began(GTK_MENU(instance));
    else
        ended(GTK_MENU(instance));
    return TRUE;  // stay installed
}

}  // namespace

// Turns a hardware keycode into a name by its place on the keyboard, whatever letter the layout
// puts there. Results are cached per keycode, including the absent ones.
std::optional<std::string> keyName(std::uint32_t keycode) {
    static std::map<std::uint32_t, std::optional<std::string>> cache;
    if (auto found = cache.find(keycode); found != cache.end())
        return found->second;
    std::optional<std::string> name;
    auto* gdkDisplay = gdk_display_get_default();
    if (gdkDisplay && GDK_IS_X11_DISPLAY(gdkDisplay)) {
        Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
        if (XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd)) {
            // The range check comes before the lookup, as the names are indexed by keycode.
            if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names &&
                keycode >= keyboard->min_key_code && keycode <= keyboard->max_key_code) {
                const char* raw = keyboard->names->keys[keycode].name;
                // An XKB key name fills up to four bytes and has no terminator when it uses all of
                // them, so the length must be bounded.
                std::string position(raw, strnlen(raw, XkbKeyNameLength));
                if (auto found = namesByPosition().find(position); found != namesByPosition().end())
                    name = found->second;
            }
            XkbFreeKeyboard(keyboard, 0, True);
        }
    }
    return cache[keycode] = name;
}

// Packs the modifiers as 1 for Super, 2 for Control, 4 for Alt and 8 for Shift, so Control with
// Shift gives 10. Other state bits such as Caps Lock are dropped.
std::uint32_t modifierBits(std::uint32_t gdkState) {
    std::uint32_t bits = 0;
    if (gdkState & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= 1;
    if (gdkState & GDK_CONTROL_MASK)
        bits |= 2;
    if (gdkState & GDK_MOD1_MASK)
        bits |= 4;
    if (gdkState & GDK_SHIFT_MASK)
        bits |= 8;
    return bits;
}

void setHandler(KeyHandler offered) {
    handler = offered;
}

void install() {
    requireMainThread();
    // A second pair of hooks would run began() twice for each mapping.
    if (installed)
        return;
    installed = true;
    // Taking a class reference initialises GtkWidget, which registers its signals; before that the
    // lookups below could find no "map" or "unmap".
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    // The pointer argument is the flag onMapOrUnmap reads: 1 for map, 0 for unmap.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &onMapOrUnmap,
                               GINT_TO_POINTER(1), nullptr);
    g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, &onMapOrUnmap,
                               GINT_TO_POINTER(0), nullptr);
}

}  // namespace pimo_capture_native::MenuKeys
