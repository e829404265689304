// The resource guard of an export: before it starts, room for the estimated output in its folder,
// a reserve on the system disk and memory not under critical pressure; while it runs, the same
// checked every 2 s on a thread of its own, stopping the export when space falls below the reserve
// or memory stays critical for three samples. A failed guarded run removes its output file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"

namespace pimo_capture_native {

// One sample of the resources.
struct EditedVideoResources {
    // Free bytes an unprivileged writer may use; absent when unreadable.
    std::optional<std::int64_t> destinationBytes;
    std::optional<std::int64_t> systemBytes;
    bool criticalMemory = false;

    // `destination` is the output folder; the system disk is the one of the temporary folder.
    static EditedVideoResources read(const std::filesystem::path& destination);
};

// Critical: "full avg10" of `pressure` (/proc/pressure/memory) at least 10; without it,
// MemAvailable under 5 % of MemTotal in `meminfo` (/proc/meminfo). Unreadable is not critical.
bool memoryIsCritical(std::optional<std::string_view> pressure,
                      std::optional<std::string_view> meminfo);

struct EditedVideoResourcePolicy {
    static constexpr std::int64_t reserve = 536'870'912;

    std::int64_t consecutiveCritical = 0;

    // Twice the kept part of the source, plus the reserve; at most 2^62.
    static std::int64_t workingBytes(std::int64_t sourceBytes, double keptFraction);

    // The first failing test of folder room (`required`), system reserve and memory (a critical
    // sample at once in preflight, three in a row while running).
    std::expected<void, RecordingError> check(const EditedVideoResources& sample,
                                              std::int64_t required, bool preflight);
};

using ResourceSampler = std::function<EditedVideoResources()>;
using GuardedOperation = std::function<std::expected<void, RecordingError>(std::stop_token)>;

// The preflight check, then `operation` on the calling thread while a sampling thread re-checks
// every `interval`; a refusal stops the operation and is the failure answered.
std::expected<void, RecordingError> withEditedVideoResources(std::int64_t required,
                                                             std::chrono::milliseconds interval,
                                                             const ResourceSampler& sample,
                                                             const GuardedOperation& operation,
                                                             std::stop_token stop);

// The export's guard: the required bytes from the request's source and kept ranges, samples of
// `to`'s folder (or `sample`), and `to` removed when the guarded run fails.
std::expected<void, RecordingError> guardEditedVideoResources(
    const EditedVideoRequest& request, const std::filesystem::path& to,
    const GuardedOperation& operation, std::stop_token stop, ResourceSampler sample = {},
    std::chrono::milliseconds interval = std::chrono::seconds(2));

}  // namespace pimo_capture_native
