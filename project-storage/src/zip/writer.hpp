// Writing a ZIP container into an open file: a new archive from its start, or new entries behind
// an existing archive's data with a new central directory and end records. Entries carry the
// store's fixed settings (UTF-8 names, 1980-01-01 00:00:00, mode 0100644); ZIP64 fields appear
// only where a value does not fit the plain field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "project-storage/src/error.hpp"
#include "project-storage/src/zip/reader.hpp"

namespace pimo_capture_project_storage::zip {

// The largest values written in plain fields; anything larger takes the ZIP64 form. The defaults
// are the ZIP standard's limits; tests lower them to see ZIP64 records without huge files.
struct Thresholds {
    std::uint64_t max_plain_size = 0xFFFFFFFE;
    std::uint64_t max_plain_entries = 0xFFFF;
};

class Writer {
  public:
    // Writes a new archive into the empty file `fd`, from its start.
    static Writer create(int fd);
    // Adds entries to the archive that `reader` indexed from `fd` (open for reading and writing).
    // They go behind all its data, at the later of where its central directory began and where
    // the data of its last entry ends, so no byte before that offset is ever written.
    static IoResult<Writer> append(int fd, const Reader& reader);

    // Where the first byte this writer writes goes.
    std::uint64_t start_offset() const { return start_; }
    void set_thresholds(Thresholds thresholds) { thresholds_ = thresholds; }
    // Fault injection: once `bytes` bytes have been written, every write fails as a full disk
    // would, leaving the file as a crash at that point would.
    void fail_after(std::uint64_t bytes, std::function<void()> at_cut = {}) {
        budget_ = bytes;
        at_cut_ = std::move(at_cut);
    }

    // A stored entry of exactly `size` bytes, given by `write` and closed by `finish_entry`.
    IoResult<void> start_stored(std::string_view name, std::uint64_t size);
    IoResult<void> write(std::span<const std::byte> bytes);
    IoResult<void> finish_entry();

    // A whole entry deflated at `level` (raw deflate, method 8).
    IoResult<void> add_deflated(std::string_view name, std::span<const std::byte> bytes, int level);

    // The archive comment; at most 65,535 bytes.
    IoResult<void> set_comment(std::string_view comment);

    // Writes the central directory and the end records and cuts the file just past them.
    IoResult<void> finish();

  private:
    struct Header {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t compressed_size = 0;
        std::uint64_t offset = 0;
        bool is_zip64 = false;
    };
    struct OpenEntry {
        Header header;
        std::uint64_t written = 0;
    };

    explicit Writer(int fd) : fd_(fd) {}

    IoResult<void> check_name(std::string_view name) const;
    IoResult<void> write_local_header(const Header& header);
    void add_central_record(const Header& header);
    IoResult<void> emit_at(std::uint64_t offset, std::span<const std::byte> bytes);
    IoResult<void> emit(std::span<const std::byte> bytes);

    int fd_;
    std::uint64_t start_ = 0;
    std::uint64_t position_ = 0;
    Thresholds thresholds_;
    std::optional<std::uint64_t> budget_;
    std::function<void()> at_cut_;
    std::vector<std::byte> central_;
    std::uint64_t entry_count_ = 0;
    std::unordered_set<std::string> names_;
    std::string comment_;
    std::optional<OpenEntry> open_;
};

}  // namespace pimo_capture_project_storage::zip
