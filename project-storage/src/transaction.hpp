// The save journal: before an edit is appended to a document in place, the old index and a
// journal describing the save go into the workspace, so that whenever the document is next opened
// or saved an interrupted save is found finished, rolled back byte for byte, or, when someone
// else changed the document meanwhile, set aside without touching it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/fwd.hpp"
#include "core/src/json/value.hpp"
#include "project-storage/src/archive.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_project_storage::transaction {

// The old index kept for a roll-back may be at most this long.
inline constexpr std::uint64_t kMaxPreviousIndex = 32 * 1024 * 1024;
// The prefix hash covers at most this many of the document's first bytes.
inline constexpr std::uint64_t kPrefixBytes = 64 * 1024;

// The file `transaction.json`.
struct Journal {
    // Where the central directory began before the save; the append changes nothing before it.
    std::uint64_t offset = 0;
    // The document's length before the save.
    std::uint64_t length = 0;
    // SHA-256 of the document's first min(offset, 65,536) bytes.
    std::string prefix_hash{};
    // The snapshot the save adds.
    std::string revision{};
    // The snapshot the current descriptor named before the save.
    std::optional<std::string> previous_revision{};
    std::string previous_hash{};
    std::string desired_hash{};
    bool operator==(const Journal&) const = default;
};

void json_form(pimo_capture_core::json::Record<Journal>& form);

// How a document stood when recovery looked: its current edit reference and the edit hash.
struct ArchiveState {
    std::optional<std::string> revision{};
    std::string hash{};
    bool operator==(const ArchiveState&) const = default;
};

// What `recover` found.
enum class Recovery : std::uint8_t {
    // No journal: nothing to do.
    Clean,
    // The document was never touched; the journal is gone.
    Untouched,
    // The save had completed; the journal is gone.
    Committed,
    // The document was restored to its state before the save; the journal is gone.
    RolledBack,
    // The document was changed by someone else; the journal went to `abandoned-recovery`.
    SetAside,
};

// Parses an edit: one JSON value, nothing but white space after it.
IoResult<pimo_capture_core::json::Value> parse_edit(std::string_view text);
// The compact form of an edit as snapshots hold it: no white space, keys in ascending byte order.
std::string snapshot_bytes(const pimo_capture_core::json::Value& edit);
// SHA-256 of the snapshot bytes of an edit; nothing hashes as `null`.
IoResult<std::string> edit_hash(std::optional<std::string_view> edit);
// SHA-256 of the first min(offset, 65,536) bytes of the open file.
IoResult<std::string> prefix_hash(int fd, std::uint64_t offset);
// The current edit reference and its hash; none when any of it cannot be read.
std::optional<ArchiveState> archive_state(const archive::OpenedArchive& archive);

// Prepares the journal for appending the snapshot `name` holding `snapshot` to `document`: the old
// index in `previous-index.bin`, then `transaction.json`, both flushed with the workspace folder.
// The document is never written.
IoResult<void> save_in_place(const std::filesystem::path& document,
                             const std::filesystem::path& workspace, std::string_view name,
                             std::string_view snapshot);

// Settles a journal left in the workspace; no journal is left unless an error is returned.
IoResult<Recovery> recover(const std::filesystem::path& document,
                           const std::filesystem::path& workspace);

// Moves the journal and its saved index into `abandoned-recovery` and logs `reason`.
IoResult<void> set_aside(const std::filesystem::path& workspace, std::string_view reason);

// Removes the journal, then the saved index (already gone counts as removed).
IoResult<void> forget(const std::filesystem::path& workspace);

}  // namespace pimo_capture_project_storage::transaction
