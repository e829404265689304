// The share feature's records for the pages: what the Share window shows of the current job, the
// `share-changed` event that carries it, and what closing a capture does with its link.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/src/json/form.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_lib::share {

/// What closing a capture does with the link its overlay shows.
enum class LinkOutcome : std::uint8_t { Keep, Copy, Open };

void json_form(pimo_capture_core::json::Enum<LinkOutcome>& form);

namespace window {

/// Why there is no link, as the window explains it.
enum class ShareProblem : std::uint8_t { SignedOut, Unreachable, TooLarge, RateLimited, Failed };

namespace phase {
struct Uploading {
    float progress = 0;
    bool operator==(const Uploading&) const = default;
};
struct Failed {
    ShareProblem problem = ShareProblem::Failed;
    std::optional<std::uint32_t> retry_after_secs;
    bool operator==(const Failed&) const = default;
};
}  // namespace phase

struct ShareResultPhase : std::variant<phase::Uploading, phase::Failed> {
    using variant::variant;
};

/// What the Share window shows.
struct ShareResult {
    std::uint32_t job = 0;
    std::uint32_t revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t size = 0;
    ShareResultPhase phase;
    bool operator==(const ShareResult&) const = default;
};

// The failed phase a share error shows as; the service's wait capped at 32 bits.
phase::Failed failed_phase(const pimo_capture_core::share::ShareError& error);

void json_form(pimo_capture_core::json::Enum<ShareProblem>& form);
void json_form(pimo_capture_core::json::Variant<ShareResultPhase>& form);
void json_form(pimo_capture_core::json::Record<ShareResult>& form);

}  // namespace window

// The payload of `share-changed`.
struct ShareChanged {
    window::ShareResult result;
    bool operator==(const ShareChanged&) const = default;
};

void json_form(pimo_capture_core::json::Record<ShareChanged>& form);

}  // namespace pimo_capture_lib::share
