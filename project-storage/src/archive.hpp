// Every operation on the ZIP file of a document: packing a package folder into a new archive,
// appending an edit snapshot in place, reading the descriptors, current edit and index position
// of an opened archive, and extracting it into a working copy once every entry passed the checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project-storage/src/error.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/zip/reader.hpp"
#include "project-storage/src/zip/writer.hpp"

namespace pimo_capture_project_storage::archive {

// Called with (bytes copied so far, bytes to copy in all) before every chunk; false stops the
// operation with the interrupted error "Project operation cancelled".
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Copies move at most this many bytes at a time, through one buffer.
inline constexpr std::size_t kChunkSize = 128 * 1024;

// A document open read-only with its index; the file stays open while this lives.
class OpenedArchive {
  public:
    const zip::Reader& index() const { return index_; }
    const std::vector<zip::Entry>& entries() const { return index_.entries(); }

  private:
    friend IoResult<OpenedArchive> open(const std::filesystem::path& document);
    OpenedArchive(files::File file, zip::Reader index)
        : file_(std::move(file)), index_(std::move(index)) {}

    files::File file_;
    zip::Reader index_;
};

IoResult<OpenedArchive> open(const std::filesystem::path& document);

// The current descriptor (the archive comment), once `document.json` proved immutable.
IoResult<format::Descriptor> read_descriptor(const OpenedArchive& archive);

// The bytes of the current edit snapshot; none when there is none or it holds `null`.
IoResult<std::optional<std::string>> read_current_edit(const OpenedArchive& archive);

// The entry `name` read whole, at most `limit` bytes of one JSON value (the ZIP reader's
// not-found failure when there is no such entry).
IoResult<std::string> read_json_entry(const OpenedArchive& archive, std::string_view name,
                                      std::uint64_t limit);

// The offset where the central directory begins ("Empty archive" without entries).
IoResult<std::uint64_t> central_directory_start(const OpenedArchive& archive);

// The names of the entries under `edits/`, in index order.
std::vector<std::string> edit_snapshot_names(const std::vector<zip::Entry>& entries);

// Packs the package folder `package` into `output` (empty, open for writing): `document.json`,
// then the manifest's asset set in byte order, all stored. The output is not flushed.
IoResult<void> pack_recording(const std::filesystem::path& package, files::File& output,
                              const Progress& progress);

// Fault injection for tests of interrupted saves: the append stops as a full disk would once
// this many bytes of it have reached the document; with `at_cut`, that is called there instead
// (a test's forked child ends itself, as a killed save would).
struct WriteFault {
    std::uint64_t fail_after_bytes = 0;
    std::function<void()> at_cut = {};
};

// Appends the edit snapshot `name` holding `snapshot` (deflated) to the document, makes the
// current descriptor name it, and flushes the document. Nothing before the old central directory
// (or before the end of data lying past it) is written.
IoResult<void> append_edit(const std::filesystem::path& document, std::string_view name,
                           std::string_view snapshot,
                           std::optional<WriteFault> fault = std::nullopt);

// Extracts the package of `archive` into the folder `media` (created if missing), and the current
// edit as `edit.json`, after every entry passed the format's checks. On failure whatever was
// written stays; the caller discards the folder.
IoResult<void> extract(const OpenedArchive& archive, const std::filesystem::path& media,
                       const Progress& progress);

// The copy loop of packing and extraction: asks `progress`, moves one chunk, counts it, and fails
// with "Archive size differs from its index" once more than `total` bytes came.
IoResult<void> copy_file(int source, zip::Writer& destination, std::uint64_t& done,
                         std::uint64_t total, const Progress& progress);
IoResult<void> copy_entry(zip::EntryReader& source, int destination, std::uint64_t& done,
                          std::uint64_t total, const Progress& progress);

}  // namespace pimo_capture_project_storage::archive
