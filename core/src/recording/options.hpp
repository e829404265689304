// What the user chooses for a screen recording before it starts (quality, countdown, key presses,
// sound, camera), the older stored form those choices are read back from, and their checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/error.hpp"
#include "core/src/json/codec.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recording/audio.hpp"

namespace pimo_capture_core::recording::options {

/// A recording preset controls both encoded dimensions and compression in the adapter.
enum class RecordingQuality : std::uint8_t { Balanced, High, Compact };

/// Which key presses a recording shows on screen. Seeing them needs the OS's input
/// monitoring permission; password fields never report their keys.
enum class Keystrokes : std::uint8_t {
    Off,
    /// Combinations with ⌘, ⌃ or ⌥, and keys that type nothing (↩, ⎋, arrows…): the
    /// steps, without the text.
    Shortcuts,
    /// Typed text too.
    All,
};

// The countdowns that can be chosen, in seconds (0: none).
inline constexpr std::array<std::uint32_t, 4> COUNTDOWN_CHOICES = {0, 3, 5, 10};

/// The pointer and its clicks are always recorded as events; whether they show is chosen
/// in the editor, so they have no option here.
struct RecordingOptions {
    RecordingQuality quality = RecordingQuality::Balanced;
    /// One of [`COUNTDOWN_CHOICES`].
    std::uint32_t countdown_seconds = 3;
    Keystrokes keystrokes = Keystrokes::Off;
    audio::RecordingAudioOptions audio{};
    /// None keeps the camera device closed.
    std::optional<std::string> camera{};

    // "unsupported countdown" unless the countdown is one of `COUNTDOWN_CHOICES`.
    Result<void> validate_countdown() const;

    bool operator==(const RecordingOptions&) const = default;
};

// The form recording options are read back in, from the settings file and from the pages. It is
// never written: it takes an older key, `fullResolution`, and replaces what is no longer offered.
struct StoredRecordingOptions {
    std::optional<RecordingQuality> quality;
    // The older form of the quality choice: false meant the compact preset.
    std::optional<bool> full_resolution;
    std::uint32_t countdown_seconds = 3;
    Keystrokes keystrokes = Keystrokes::Off;
    audio::RecordingAudioOptions audio;
    std::optional<std::string> camera;

    // Total: a missing quality follows `full_resolution`, a countdown not on offer becomes 3.
    // Identifiers are taken over unchecked; they are checked where they are used.
    RecordingOptions to_recording_options() const&;
    RecordingOptions to_recording_options() &&;

    bool operator==(const StoredRecordingOptions&) const = default;
};

void json_form(json::Enum<RecordingQuality>& form);
void json_form(json::Enum<Keystrokes>& form);
// Writes exactly "quality", "countdownSeconds", "keystrokes", "audio", "camera" (null when none).
void json_form(json::Record<RecordingOptions>& form);
// Every key may be missing; "quality", "fullResolution" and "camera" may be null.
void json_form(json::Record<StoredRecordingOptions>& form);

}  // namespace pimo_capture_core::recording::options

// Recording options are always read through their stored form, so that a settings file or a page
// can never hand on a countdown that is not on offer; they are written and described as declared.
template <>
struct pimo_capture_core::json::Codec<pimo_capture_core::recording::options::RecordingOptions> {
    using RecordingOptions = pimo_capture_core::recording::options::RecordingOptions;
    static void write(Writer& w, const RecordingOptions& options);
    static bool read(Reader& r, Node n, RecordingOptions& out);
    static TypeRef type();
};
