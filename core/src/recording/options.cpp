/*
 * Validates the countdown of recording options and converts between the options and their JSON.
 * Reading goes through `StoredRecordingOptions`, whose conversion settles the quality from two
 * possible fields and replaces a countdown that is not on offer. Writing uses the field table of
 * `RecordingOptions` directly, so `full_resolution` is read but not written.
 */
#include "core/src/recording/options.hpp"

#include <algorithm>

#include "core/src/json.hpp"

namespace pimo_capture_core::recording::options {

namespace {

constexpr std::string_view kModule = "pimo_capture_core::recording::options";

// Shared by the strict check, which refuses other values, and the conversion of stored options,
// which replaces them.
bool is_countdown_choice(std::uint32_t seconds) {
    return std::ranges::find(COUNTDOWN_CHOICES, seconds) != COUNTDOWN_CHOICES.end();
}

RecordingQuality quality_of(std::optional<RecordingQuality> quality,
                            std::optional<bool> full_resolution) {
    // An explicit quality wins, whatever `full_resolution` says.
    if (quality)
        return *quality;
    // An empty optional is not equal to `false`, so a missing flag gives `Balanced`, as `true`
    // does; only a stored `false` gives `Compact`. `High` can come only from an explicit quality.
    return full_resolution == false ? RecordingQuality::Compact : RecordingQuality::Balanced;
}

}  // namespace

Result<void> RecordingOptions::validate_countdown() const {
    if (!is_countdown_choice(countdown_seconds))
        return std::unexpected(Error::invalid_request("unsupported countdown"));
    return {};
}

// The copy is a temporary, so the call picks the `&&` overload below and does not recurse; this
// object keeps its strings.
RecordingOptions StoredRecordingOptions::to_recording_options() const& {
    return StoredRecordingOptions(*this).to_recording_options();
}

RecordingOptions StoredRecordingOptions::to_recording_options() && {
    // A countdown outside the choices becomes 3 here, where `validate_countdown` would refuse it,
    // so one such value does not spoil the other options. Audio and camera are moved along
    // unchecked; `RecordingService::select` checks their form.
    return RecordingOptions{
        .quality = quality_of(quality, full_resolution),
        .countdown_seconds = is_countdown_choice(countdown_seconds) ? countdown_seconds : 3,
        .keystrokes = keystrokes,
        .audio = std::move(audio),
        .camera = std::move(camera),
    };
}

void json_form(json::Enum<RecordingQuality>& form) {
    form.type("RecordingQuality", kModule,
              "A recording preset controls both encoded dimensions and compression in the "
              "adapter.");
    form.variant(RecordingQuality::Balanced, "Balanced");
    form.variant(RecordingQuality::High, "High");
    form.variant(RecordingQuality::Compact, "Compact");
}

void json_form(json::Enum<Keystrokes>& form) {
    form.type("Keystrokes", kModule,
              "Which key presses a recording shows on screen. Seeing them needs the OS's input\n"
              "monitoring permission; password fields never report their keys.");
    form.variant(Keystrokes::Off, "Off");
    form.variant(Keystrokes::Shortcuts, "Shortcuts")
        .doc(
            "Combinations with ⌘, ⌃ or ⌥, and keys that type nothing (↩, ⎋, arrows…): the\n"
            "steps, without the text.");
    form.variant(Keystrokes::All, "All").doc("Typed text too.");
}

void json_form(json::Record<RecordingOptions>& form) {
    form.type("RecordingOptions", kModule,
              "The pointer and its clicks are always recorded as events; whether they show is "
              "chosen\nin the editor, so they have no option here.");
    form.field("quality", &RecordingOptions::quality);
    form.field("countdown_seconds", &RecordingOptions::countdown_seconds)
        .doc("One of [`COUNTDOWN_CHOICES`].");
    form.field("keystrokes", &RecordingOptions::keystrokes);
    form.field("audio", &RecordingOptions::audio);
    form.field("camera", &RecordingOptions::camera).doc("None keeps the camera device closed.");
}

void json_form(json::Record<StoredRecordingOptions>& form) {
    form.type("StoredRecordingOptions", kModule);
    form.field("quality", &StoredRecordingOptions::quality);
    form.field("full_resolution", &StoredRecordingOptions::full_resolution);
    form.field("countdown_seconds", &StoredRecordingOptions::countdown_seconds)
        .default_when_missing();
    form.field("keystrokes", &StoredRecordingOptions::keystrokes).default_when_missing();
    form.field("audio", &StoredRecordingOptions::audio).default_when_missing();
    form.field("camera", &StoredRecordingOptions::camera);
}

}  // namespace pimo_capture_core::recording::options

namespace pimo_capture_core::json {

using recording::options::RecordingOptions;
using recording::options::StoredRecordingOptions;

void Codec<RecordingOptions>::write(Writer& w, const RecordingOptions& options) {
    detail::write_record(w, detail::record_table<RecordingOptions>(), &options);
}

bool Codec<RecordingOptions>::read(Reader& r, Node n, RecordingOptions& out) {
    // Read into a local first, so a failed read leaves `out` untouched.
    StoredRecordingOptions stored;
    if (!Codec<StoredRecordingOptions>::read(r, n, stored))
        return false;
    // The move selects the `&&` conversion, which takes over the strings instead of copying them.
    out = std::move(stored).to_recording_options();
    return true;
}

// Names `RecordingOptions`, not the stored form that `read` goes through.
TypeRef Codec<RecordingOptions>::type() {
    return TypeRef::named(detail::record_table<RecordingOptions>().name,
                          &describe<RecordingOptions>);
}

}  // namespace pimo_capture_core::json
