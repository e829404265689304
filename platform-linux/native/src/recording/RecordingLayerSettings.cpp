/*
 * Checks, edits and serialises the layer settings stored with a recording. Validation goes from
 * the layer settings into the camera, where layout and hidden ranges have separate errors. The
 * hidden ranges must be sorted with gaps between them: `hides` searches them on that basis, and
 * `hide` adds to or widens only the last one. The JSON forms at the end fix the key and case names
 * of the stored manifest.
 */
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/src/json.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

namespace {

constexpr std::string_view kModule = "pimo_capture_native";
constexpr std::string_view kInvalidLayout = "Invalid camera layout";
constexpr std::string_view kInvalidHidden = "Invalid camera-off ranges";
constexpr std::string_view kInvalidLayerSize = "Invalid recording layer size";

constexpr std::array<std::string_view, 4> kCorners = {"topLeft", "topRight", "bottomLeft",
                                                      "bottomRight"};
constexpr std::array<std::string_view, 3> kShapes = {"circle", "rounded", "square"};
constexpr std::array<std::string_view, 3> kAspects = {"original", "classic", "wide"};

// Casts each index to the enum, so the order of a text table must match the enum's values;
// reordering one alone would change what stored settings mean.
template <typename E, std::size_t N>
void declareCases(cj::Enum<E>& form, const std::array<std::string_view, N>& texts) {
    for (std::size_t i = 0; i < N; ++i)
        form.variant(static_cast<E>(i), texts[i]).json_name(texts[i]);
}

bool withinTenThousand(std::uint16_t value) {
    return value <= 10'000;
}

// Limits are inclusive, so sizes 10 and 45 both pass. Optional parts that are absent are not
// checked.
bool hasValidLayout(const CameraLayerSettings& camera) {
    if (camera.size < 10 || camera.size > 45)
        return false;
    if (camera.position &&
        !(withinTenThousand(camera.position->x) && withinTenThousand(camera.position->y)))
        return false;
    if (camera.roundness && *camera.roundness > 50)
        return false;
    if (camera.framing) {
        const auto& framing = *camera.framing;
        if (framing.zoom < 100 || framing.zoom > 300 || !withinTenThousand(framing.x) ||
            !withinTenThousand(framing.y))
            return false;
    }
    return true;
}

// Touching ranges fail as well: after 0–500 the next may start at 501 but not at 500. `hide`
// merges such neighbours, so it does not produce them.
bool hasValidHidden(const std::vector<SourceTimeRange>& hidden) {
    if (hidden.size() > CameraLayerSettings::maxHidden)
        return false;
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        if (hidden[i].startMs >= hidden[i].endMs)
            return false;
        if (i > 0 && hidden[i - 1].endMs >= hidden[i].startMs)
            return false;
    }
    return true;
}

}  // namespace

std::expected<void, RecordingError> CameraLayerSettings::validate() const {
    if (!hasValidLayout(*this))
        return std::unexpected(RecordingError(std::string(kInvalidLayout)));
    if (hidden && !hasValidHidden(*hidden))
        return std::unexpected(RecordingError(std::string(kInvalidHidden)));
    return {};
}

bool CameraLayerSettings::hides(std::int64_t us) const {
    if (!hidden || hidden->empty())
        return false;
    // Ranges are in milliseconds, so the time is cut down to whole ones. Only the last range
    // starting at or before it can contain it.
    const std::int64_t ms = us / 1000;
    const std::ptrdiff_t i = recordingUpperBound(
        *hidden, ms, [](const SourceTimeRange& range) { return std::int64_t{range.startMs}; });
    // The end is exclusive: with 1000–2000 hidden, 1,999,999 µs becomes 1999 and is hidden, while
    // 2,000,000 µs is shown.
    return i > 0 && ms < std::int64_t{(*hidden)[static_cast<std::size_t>(i - 1)].endMs};
}

// Expects ranges in order of their start, since only the last entry is compared and its start is
// never moved back. An empty or reversed range changes nothing and still reports `stored`.
CameraLayerSettings::HideOutcome CameraLayerSettings::hide(SourceTimeRange range) {
    if (range.startMs >= range.endMs)
        return HideOutcome::stored;
    std::vector<SourceTimeRange>& list = hidden ? *hidden : hidden.emplace();
    HideOutcome outcome = HideOutcome::stored;
    // Strictly less, so touching ranges join: 100–500 and then 500–800 become 100–800.
    const bool isApart = list.empty() || list.back().endMs < range.startMs;
    if (isApart && list.size() < maxHidden) {
        list.push_back(range);
    } else {
        // A full list would make the manifest fail its check on load: merge instead.
        if (isApart)
            outcome = HideOutcome::mergedAtLimit;
        // The larger end is kept, so a range inside the last one does not shorten it. At the limit
        // the gap is hidden too: 100–500 and then 900–1000 become 100–1000.
        list.back().endMs = std::max(list.back().endMs, range.endMs);
    }
    return outcome;
}

// Camera errors come before the size error; settings without a camera are valid.
std::expected<void, RecordingError> RecordingLayerSettings::validate() const {
    if (camera) {
        if (auto valid = camera->validate(); !valid)
            return valid;
    }
    if (cursorSize < 50 || cursorSize > 300 || keyboardSize < 50 || keyboardSize > 200)
        return std::unexpected(RecordingError(std::string(kInvalidLayerSize)));
    return {};
}

void json_form(cj::Enum<LayerCorner>& form) {
    form.type("LayerCorner", kModule);
    declareCases(form, kCorners);
}

void json_form(cj::Enum<CameraLayerSettings::Shape>& form) {
    form.type("Shape", kModule);
    declareCases(form, kShapes);
}

void json_form(cj::Enum<CameraLayerSettings::Aspect>& form) {
    form.type("Aspect", kModule);
    declareCases(form, kAspects);
}

// Fields are declared in the sorted order of their keys: the manifest is written sorted.
void json_form(cj::Record<CameraPosition>& form) {
    form.type("CameraPosition", kModule).keep_field_names();
    form.field("x", &CameraPosition::x);
    form.field("y", &CameraPosition::y);
}

void json_form(cj::Record<SourceTimeRange>& form) {
    form.type("SourceTimeRange", kModule).keep_field_names();
    form.field("endMs", &SourceTimeRange::endMs);
    form.field("startMs", &SourceTimeRange::startMs);
}

void json_form(cj::Record<CameraLayerSettings::Framing>& form) {
    using Framing = CameraLayerSettings::Framing;
    form.type("Framing", kModule).keep_field_names();
    form.field("x", &Framing::x);
    form.field("y", &Framing::y);
    form.field("zoom", &Framing::zoom);
}

// A new field must go in at its sorted place. Optional fields leave their key out when unset,
// which keeps "not set" distinct from a stored value.
void json_form(cj::Record<CameraLayerSettings>& form) {
    using C = CameraLayerSettings;
    form.type("CameraLayerSettings", kModule).keep_field_names();
    form.field("aspect", &C::aspect).omit_when_absent();
    form.field("corner", &C::corner);
    form.field("framing", &C::framing).omit_when_absent();
    form.field("hidden", &C::hidden).omit_when_absent();
    form.field("mirror", &C::mirror);
    form.field("position", &C::position).omit_when_absent();
    form.field("roundness", &C::roundness).omit_when_absent();
    form.field("shape", &C::shape);
    form.field("size", &C::size);
    form.field("visible", &C::visible);
}

// A key that is the start of another sorts first, so `cursor` precedes `cursorSize`, and
// `keyboard` precedes `keyboardCorner`.
void json_form(cj::Record<RecordingLayerSettings>& form) {
    using R = RecordingLayerSettings;
    form.type("RecordingLayerSettings", kModule).keep_field_names();
    form.field("camera", &R::camera).omit_when_absent();
    form.field("clicks", &R::clicks);
    form.field("cursor", &R::cursor);
    form.field("cursorSize", &R::cursorSize);
    form.field("keyboard", &R::keyboard);
    form.field("keyboardCorner", &R::keyboardCorner);
    form.field("keyboardSize", &R::keyboardSize);
    form.field("spotlight", &R::spotlight);
}

}  // namespace pimo_capture_native
