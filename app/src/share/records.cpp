/*
 * Turns a share error into the phase the Share window shows, and describes the share records to
 * the JSON layer. `failed_phase` narrows the core's error kinds to the fewer problems the window
 * explains. Each `json_form` gives one type its name, module and fields, with `ShareChanged`
 * wrapping the `ShareResult` that in turn holds the phase.
 */
#include "app/src/share/records.hpp"

#include <algorithm>
#include <limits>

#include "core/src/json.hpp"

namespace pimo_capture_lib::share {

namespace json = pimo_capture_core::json;

namespace {
constexpr std::string_view kModule = "pimo_capture_lib::share";
constexpr std::string_view kWindowModule = "pimo_capture_lib::share::window";
}  // namespace

// The JSON names are strings of their own, so renaming an enumerator here does not change what the
// pages receive.
void json_form(json::Enum<LinkOutcome>& form) {
    form.type("LinkOutcome", kModule,
              "What closing a capture does with the link its overlay shows.");
    form.variant(LinkOutcome::Keep, "Keep")
        .doc("Esc or Close: the link stays in Shared Links, the clipboard is untouched.");
    form.variant(LinkOutcome::Copy, "Copy").doc("Copy Link, Return or Ctrl+C.");
    form.variant(LinkOutcome::Open, "Open").doc("Open in Browser.");
}

namespace window {

phase::Failed failed_phase(const pimo_capture_core::share::ShareError& error) {
    using Kind = pimo_capture_core::share::ShareError::Kind;
    // There is no `default`: a kind without a case of its own leaves the switch and shows as the
    // general `Failed`.
    switch (error.kind()) {
        case Kind::NotSignedIn:
            return {ShareProblem::SignedOut, std::nullopt};
        case Kind::Unreachable:
            return {ShareProblem::Unreachable, std::nullopt};
        case Kind::TooLarge:
            return {ShareProblem::TooLarge, std::nullopt};
        case Kind::TooManyUploads: {
            std::optional<std::uint32_t> wait;
            // The wait is capped, not cast directly: 5,000,000,000 seconds becomes 4,294,967,295,
            // where a plain cast would wrap to 705,032,704. Without a wait from the service the
            // field stays empty, and the problem is still `RateLimited`.
            if (auto secs = error.retry_after_s())
                wait = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(*secs, std::numeric_limits<std::uint32_t>::max()));
            return {ShareProblem::RateLimited, wait};
        }
        case Kind::Cancelled:
        case Kind::Failed:
            break;
    }
    return {ShareProblem::Failed, std::nullopt};
}

void json_form(json::Enum<ShareProblem>& form) {
    form.type("ShareProblem", kWindowModule, "Why there is no link, as the window explains it.");
    form.variant(ShareProblem::SignedOut, "SignedOut");
    form.variant(ShareProblem::Unreachable, "Unreachable");
    form.variant(ShareProblem::TooLarge, "TooLarge");
    form.variant(ShareProblem::RateLimited, "RateLimited");
    form.variant(ShareProblem::Failed, "Failed");
}

void json_form(json::Variant<ShareResultPhase>& form) {
    form.type("ShareResultPhase", kWindowModule);
    form.alternative<phase::Uploading>("Uploading")
        .field("progress", &phase::Uploading::progress)
        .doc("The fraction sent, 0 to 1.");
    // Kept by reference so that both fields are added to the same alternative. `failed_phase` sets
    // the wait only beside `RateLimited`.
    auto& failed = form.alternative<phase::Failed>("Failed");
    failed.field("problem", &phase::Failed::problem);
    failed.field("retry_after_secs", &phase::Failed::retry_after_secs);
}

void json_form(json::Record<ShareResult>& form) {
    form.type("ShareResult", kWindowModule, "What the Share window shows.");
    form.field("job", &ShareResult::job);
    form.field("revision", &ShareResult::revision)
        .doc("Grows with every change, so a window drops older results.");
    form.field("width", &ShareResult::width);
    form.field("height", &ShareResult::height);
    form.field("size", &ShareResult::size).doc("Bytes of the PNG.");
    form.field("phase", &ShareResult::phase);
}

}  // namespace window

void json_form(json::Record<ShareChanged>& form) {
    form.type("ShareChanged", kModule,
              "The Share window's share changed: its upload progress, or why there is no link.");
    form.field("result", &ShareChanged::result);
}

}  // namespace pimo_capture_lib::share
