// The `.movo` project archive format: which paths an archive may hold (the path rules and the
// asset set of a manifest), the descriptor in `document.json` and in the archive comment, the
// bounded reading of JSON metadata, and the checks every entry of a foreign archive must pass
// before anything of it is written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "project-storage/src/error.hpp"
#include "project-storage/src/zip/reader.hpp"

namespace pimo_capture_project_storage::format {

inline constexpr std::string_view kDescriptorEntry = "document.json";
inline constexpr std::string_view kManifestEntry = "manifest.json";
// The working copy keeps the current edit under this name beside the manifest.
inline constexpr std::string_view kEditFile = "edit.json";
inline constexpr std::string_view kEditsFolder = "edits/";

inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::uint64_t kDescriptorLimit = 4096;
inline constexpr std::uint64_t kManifestLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kEditLimit = 8 * 1024 * 1024;
inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;
inline constexpr std::uint64_t kImageExpansionLimit = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kRecordingExpansionLimit = 1ull << 40;
inline constexpr std::size_t kMaxSegments = 10'000;
inline constexpr std::size_t kMaxAssets = 99'998;

// The archive paths of a project, in ascending byte order, each once.
using AssetSet = std::set<std::string>;

// Fails with "Invalid project path" or "Project path is not portable" unless `path` is a
// relative, portable path of 1 to 1,024 bytes.
IoResult<void> check_path(std::string_view path);

// The asset set named by the bytes of a `manifest.json`, `manifest.json` itself included.
IoResult<AssetSet> manifest_assets(std::string_view manifest);

// Whether the manifest's `kind` is the text "image" (the manifest has been read already).
bool is_image_manifest(std::string_view manifest);

// Whether an entry name is an edit snapshot's: under `edits/` and ending in `.json`.
bool is_edit_snapshot(std::string_view name);

// The descriptor of a document: the immutable one in `document.json` (never naming an edit) and
// the current one in the archive comment.
struct Descriptor {
    std::string format = "pimo-capture";
    std::uint32_t version = 1;
    // The archive path of the current edit snapshot; none when the document has no saved edit.
    std::optional<std::string> edit;

    static Descriptor create(std::optional<std::string> edit);
    static IoResult<Descriptor> parse(std::string_view bytes);
    // The compact JSON text, keys `format`, `version`, `edit`.
    std::string json() const;

    bool operator==(const Descriptor&) const = default;
};

// Fails unless `name` passes the path rules and names an edit snapshot.
IoResult<void> check_edit_reference(std::string_view name);

// Reads an archive entry or an open file whole, at most `limit` bytes ("Project metadata is too
// large" past it), and checks that the bytes are one JSON value. An entry read to its end has its
// CRC-32 checked.
IoResult<std::string> read_json_entry(zip::EntryReader& entry, std::uint64_t limit);
IoResult<std::string> read_json_file(int fd, std::uint64_t limit);

// The entry checks of a foreign archive, applied to every entry in central-directory order.
class EntryChecks {
  public:
    EntryChecks(const AssetSet& assets, std::uint64_t expansion_limit)
        : assets_(assets), expansion_limit_(expansion_limit) {}

    IoResult<void> check(const zip::Entry& entry);
    // The declared uncompressed sizes of every entry checked so far.
    std::uint64_t declared_total() const { return declared_total_; }

  private:
    const AssetSet& assets_;
    std::uint64_t expansion_limit_;
    std::uint64_t declared_total_ = 0;
    std::unordered_set<std::string> lowered_names_;
};

}  // namespace pimo_capture_project_storage::format
