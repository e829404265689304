// Reading a ZIP container from an open file: the index (end records, ZIP64 records, central
// directory) and the data of one entry, stored or deflated, with its CRC-32 checked at the end.
// Every archive read is untrusted: each offset and size is checked against the file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project-storage/src/error.hpp"

namespace pimo_capture_project_storage::zip {

// One entry as the central directory describes it.
struct Entry {
    // UTF-8: as stored when the entry says so, otherwise decoded from code page 437.
    std::string name;
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t external_attributes = 0;
    // Offsets of its local header and of its central-directory record.
    std::uint64_t header_offset = 0;
    std::uint64_t central_offset = 0;
    // Whether its sizes came from a ZIP64 field (a data descriptor then holds 8-byte sizes).
    bool has_zip64_sizes = false;

    bool is_encrypted() const;
    std::uint8_t host() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
};

// Where an entry lies in the file, read from its local header.
struct EntryExtent {
    std::uint64_t data_offset = 0;
    // Just past its data and, when it has one, its data descriptor.
    std::uint64_t end = 0;
};

class EntryReader;

class Reader {
  public:
    // Reads the index of the archive open as `fd`, which must stay open while the reader lives.
    static IoResult<Reader> read(int fd);

    const std::vector<Entry>& entries() const { return entries_; }
    // The archive comment's raw bytes.
    const std::string& comment() const { return comment_; }
    std::uint64_t central_directory_offset() const { return central_offset_; }
    std::uint64_t file_size() const { return file_size_; }
    // The entry's central-directory record as it stands in the file.
    std::span<const std::byte> central_record(std::size_t index) const;

    // The first entry whose name is exactly `name`.
    std::optional<std::size_t> find(std::string_view name) const;
    IoResult<EntryExtent> locate(std::size_t index) const;
    IoResult<EntryReader> open(std::size_t index) const;

  private:
    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::uint64_t central_offset_ = 0;
    std::string comment_;
    std::vector<std::byte> central_directory_;
    std::vector<Entry> entries_;
};

// The decoded bytes of one entry, read in order.
class EntryReader {
  public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Fills `out` with the next bytes; 0 once the entry is complete and its size and CRC-32 have
    // been checked against the central directory.
    IoResult<std::size_t> read(std::span<std::byte> out);

  private:
    friend class Reader;
    struct Inflater;
    EntryReader() = default;

    // Reads compressed bytes, at most as many as the entry has left.
    IoResult<std::size_t> read_data(std::span<std::byte> out);
    IoResult<std::size_t> read_stored(std::span<std::byte> out);
    IoResult<std::size_t> read_deflated(std::span<std::byte> out);
    IoResult<std::size_t> finish();

    int fd_ = -1;
    std::string name_;
    std::uint64_t position_ = 0;
    std::uint64_t compressed_left_ = 0;
    std::uint64_t expected_size_ = 0;
    std::uint32_t expected_crc_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool is_checked_ = false;
    std::unique_ptr<Inflater> inflater_;
};

// The failure of the reader when an archive has no entry named `name`.
IoError entry_not_found(std::string_view name);

}  // namespace pimo_capture_project_storage::zip
