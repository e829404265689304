/*
 * Turns the accelerator strings that GSettings holds into chords of a key name and modifier bits,
 * and tells whether a hotkey equals one of them. `boundChords` walks the schemas and passes each
 * string through `chordOfAccelerator`; `inUse` then compares one such list with a whole batch of
 * shortcuts. Separately, `openKeyboardSettings` picks a program by desktop name, finds it in the
 * given PATH and spawns it. Nothing is kept between calls, so a binding changed by the user counts
 * at the next read.
 */
#include "platform-linux/native/src/system/SystemShortcuts.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <span>

#include <gdk/gdk.h>

namespace pimo_capture_native::system_shortcuts {

namespace {

// A modifier outside the four a hotkey has: the chord matches no hotkey.
constexpr std::uint8_t kOtherModifier = 0x80;

// The hotkey's name of the key a keyval sits on (US positions), or none.
std::optional<std::string> keyName(guint keyval) {
    // Folds "A" and "a" into one keyval, so the letter range below needs lower case only;
    // GDK_KEY_b then gives 'A' + 1, "KeyB".
    keyval = gdk_keyval_to_lower(keyval);
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return std::string("Key") + static_cast<char>('A' + (keyval - GDK_KEY_a));
    // Shifted symbols and keypad digits have keyvals of their own outside this range and get no
    // name.
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return std::string("Digit") + static_cast<char>('0' + (keyval - GDK_KEY_0));
    // The keyvals of F1 to F20 are consecutive: F5 lies 4 above F1, and 4 + 1 gives "F5".
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F20)
        return "F" + std::to_string(keyval - GDK_KEY_F1 + 1);
    return std::nullopt;
}

// Reads one settings key by its declared type. Keys of other types are passed over, because
// GSettings treats a getter of the wrong type as a programming error.
void addAccelerators(GSettings* settings, const char* key, const GVariantType* type,
                     std::vector<Chord>& chords) {
    // Text that yields no chord, such as an empty string or "disabled", is dropped here.
    auto add = [&chords](const char* accelerator) {
        if (auto chord = chordOfAccelerator(accelerator))
            chords.push_back(std::move(*chord));
    };
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
        // The array is ours to free and ends with a null pointer, so a key with no accelerators
        // ends the loop at once.
        gchar** values = g_settings_get_strv(settings, key);
        for (gchar** value = values; *value != nullptr; ++value)
            add(*value);
        g_strfreev(values);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
        gchar* value = g_settings_get_string(settings, key);
        add(value);
        g_free(value);
    }
}

// `desktop` is compared exactly, case included. A null second argument means the program takes
// none, and it also ends the argument list early when spawned.
struct Program {
    const char* desktop;
    std::array<const char*, 2> argv;
};

// Each desktop's keyboard settings, in the order tried for that desktop.
constexpr Program kPrograms[] = {
    {"GNOME", {"gnome-control-center", "keyboard"}},
    {"Unity", {"gnome-control-center", "keyboard"}},
    {"Budgie", {"budgie-control-center", "keyboard"}},
    {"KDE", {"systemsettings", "kcm_keys"}},
    {"KDE", {"systemsettings5", "kcm_keys"}},
    {"XFCE", {"xfce4-keyboard-settings", nullptr}},
    {"MATE", {"mate-keybinding-properties", nullptr}},
    {"X-Cinnamon", {"cinnamon-settings", "keyboard"}},
    {"LXQt", {"lxqt-config-globalkeyshortcuts", nullptr}},
};

std::optional<std::filesystem::path> findProgram(std::string_view name, std::string_view path) {
    std::size_t start = 0;
    // With `<=` an empty list still makes one pass, over an empty folder. For "/usr/bin:/bin" (13
    // characters) `start` goes 0, 9, 14 and the loop ends.
    while (start <= path.size()) {
        auto end = std::min(path.find(':', start), path.size());
        auto folder = path.substr(start, end - start);
        // Advanced before any `continue`, or a skipped entry would be read again forever.
        start = end + 1;
        // An empty or relative entry would resolve against the current directory, so only absolute
        // folders count.
        if (folder.empty() || folder[0] != '/')
            continue;
        auto candidate = std::filesystem::path(folder) / name;
        std::error_code failed;
        // Folders can carry the execute bit too, hence the test for a regular file. The error code
        // overload turns a missing candidate into a plain false instead of an exception.
        if (std::filesystem::is_regular_file(candidate, failed) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Strips the bracketed modifiers from the front, then names the key that is left:
// "<Super><Shift>1" gives 1 | 8 = 9 and "Digit1".
std::optional<Chord> chordOfAccelerator(std::string_view accelerator) {
    // GTK's own parser needs a display for <Primary>; the syntax is small enough to read here.
    std::uint8_t modifiers = 0;
    while (!accelerator.empty() && accelerator.front() == '<') {
        auto end = accelerator.find('>');
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string name(accelerator.substr(1, end - 1));
        for (char& c : name)
            c = static_cast<char>(g_ascii_tolower(c));
        if (name == "shift")
            modifiers |= kShift;
        else if (name == "control" || name == "ctrl" || name == "ctl" || name == "primary")
            modifiers |= kControl;
        else if (name == "alt" || name == "mod1")
            modifiers |= kOption;
        else if (name == "super" || name == "mod4")
            modifiers |= kCommand;
        else
            modifiers |= kOtherModifier;  // Hyper, Meta, …: never one of a hotkey's chords
        // Drops the closing bracket as well: in "<Super>a" `end` is 6, so 7 characters go and "a"
        // remains.
        accelerator.remove_prefix(end + 1);
    }
    std::string key(accelerator);
    // An accelerator of modifiers alone leaves an empty key here and yields no chord.
    guint keyval = key.empty() ? 0 : gdk_keyval_from_name(key.c_str());
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
        return std::nullopt;
    auto name = keyName(keyval);
    if (!name)
        return std::nullopt;
    return Chord{std::move(*name), modifiers};
}

std::vector<Chord> boundChords(GSettingsSchemaSource* source) {
    std::vector<Chord> chords;
    if (source == nullptr)
        return chords;
    for (const char* id : kSchemas) {
        // TRUE searches the parent sources too. The lookup comes first because GSettings aborts
        // the process when asked to open a schema that is not installed.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
        if (schema == nullptr)
            continue;
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; *key != nullptr; ++key) {
            GSettingsSchemaKey* entry = g_settings_schema_get_key(schema, *key);
            // The value type belongs to `entry`, so the entry is released only after this call.
            addAccelerators(settings, *key, g_settings_schema_key_get_value_type(entry), chords);
            g_settings_schema_key_unref(entry);
        }
        g_strfreev(keys);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    return chords;
}

std::vector<bool> inUse(const std::vector<Chord>& shortcuts, const std::vector<Chord>& bound) {
    std::vector<bool> answers;
    answers.reserve(shortcuts.size());
    for (auto shortcut : shortcuts) {
        // Only the shortcut asked about is masked, on the loop's own copy. A bound chord keeps
        // `kOtherModifier`, so "<Hyper>a" never equals a plain "KeyA".
        shortcut.modifiers &= kModifierBits;
        answers.push_back(std::find(bound.begin(), bound.end(), shortcut) != bound.end());
    }
    return answers;
}

// Tries the desktop names in their listed order: for "ubuntu:GNOME" the first matches no row and
// the second does. The first program found decides the answer; if it fails to start, no other is
// tried.
Opened openKeyboardSettings(std::string_view currentDesktop, std::string_view path) {
    std::size_t start = 0;
    while (start <= currentDesktop.size()) {
        auto end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        auto desktop = currentDesktop.substr(start, end - start);
        start = end + 1;
        for (const auto& program : kPrograms) {
            if (desktop != program.desktop)
                continue;
            auto found = findProgram(program.argv[0], path);
            // Not installed: a later row of the same desktop may still fit, as with the two KDE
            // programs.
            if (!found)
                continue;
            std::string file = found->string();
            // Points into `file`, which must stay alive and unchanged until the spawn call
            // returns.
            std::array<gchar*, 3> argv = {file.data(), const_cast<gchar*>(program.argv[1]),
                                          nullptr};
            GError* error = nullptr;
            // Started apart from us (GLib forks twice), so no child is left to reap.
            bool started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                         nullptr, nullptr, &error) != FALSE;
            g_clear_error(&error);
            return started ? Opened::Opened : Opened::Failed;
        }
    }
    return Opened::NotSupported;
}

}  // namespace pimo_capture_native::system_shortcuts
