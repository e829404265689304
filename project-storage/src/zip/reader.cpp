/*
 * Turns an open archive into an index of entries, then hands out decoded entry data in order.
 * Reader::read works from the back: it finds the end record in the file's tail, lets ZIP64 values
 * replace the plain ones, loads the central directory in one piece and parses its records into
 * entries. Opening an entry first locates it through its local header, then copies what decoding
 * needs into an EntryReader. That reader pulls compressed bytes from the descriptor by position,
 * inflates them if needed, and compares size and CRC-32 with the index once the data runs out.
 */
#include "project-storage/src/zip/reader.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "project-storage/src/files.hpp"
#include "project-storage/src/text.hpp"
#include "project-storage/src/zip/records.hpp"

namespace pimo_capture_project_storage::zip {

using namespace records;

namespace {

// More entries than any index a project can need; refusing them bounds the index's memory.
constexpr std::uint64_t kMaxEntries = 1 << 20;
// Compressed bytes fetched per refill of the inflater's input buffer.
constexpr std::size_t kInputChunk = 64 * 1024;

std::unexpected<IoError> invalid(std::string_view what) {
    return fail_invalid_data("invalid ZIP archive: " + std::string(what));
}

// Tells whether the range ends at or before the limit without adding offset and length, which
// could wrap. With offset 10, length 2^64-1 and limit 100, a sum would wrap to 9 and pass; here
// the length is compared with 90 and refused.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// Turns a short read into an invalid-archive failure named by `what`, while an I/O error is passed
// on as it came. The buffer is allocated before the read, so a caller must bound `length` first.
IoResult<std::vector<std::byte>> read_exact(int fd, std::uint64_t offset, std::size_t length,
                                            std::string_view what) {
    std::vector<std::byte> bytes(length);
    auto got = files::read_at(fd, bytes, offset);
    if (!got)
        return std::unexpected(got.error());
    if (*got != length)
        return invalid(what);
    return bytes;
}

struct EndRecord {
    std::uint64_t position = 0;
    std::uint64_t entries = 0;
    std::uint64_t central_size = 0;
    std::uint64_t central_offset = 0;
    // Where the end records begin: nothing of the central directory may lie past it.
    std::uint64_t records_start = 0;
    std::string comment;
};

IoResult<EndRecord> read_end_record(int fd, std::uint64_t file_size) {
    if (file_size < kEndSize)
        return invalid("no end of central directory record");
    // The end record has 22 fixed bytes and a comment of at most 65535, so it has to start within
    // the last 65557 bytes.
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
    std::uint64_t tail_start = file_size - tail_size;
    auto tail = read_exact(fd, tail_start, tail_size, "file shrank while it was read");
    if (!tail)
        return std::unexpected(tail.error());

    // The last record whose comment ends exactly at the end of the file.
    std::optional<std::size_t> found;
    // The decrement happens in the condition, so the first position tested is tail_size - 22 and
    // the last is 0: for a 22-byte file `at` starts at 1 and 0 is tested. Matching the comment
    // length as well as the signature keeps signature bytes that merely occur inside a comment
    // from being taken for the record, unless the length after them fits too.
    for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
        if (load32(*tail, at) == kEndSignature &&
            load16(*tail, at + 20) == tail_size - at - kEndSize) {
            found = at;
            break;
        }
    }
    if (!found)
        return invalid("no end of central directory record");

    std::span<const std::byte> end(tail->data() + *found, kEndSize);
    EndRecord record;
    record.position = tail_start + *found;
    // Holds for a plain archive; moved back to the ZIP64 record below when there is one.
    record.records_start = record.position;
    // These bytes lie past the `end` span but still inside `tail`, and the search has matched
    // their number with the record's own length field.
    record.comment.assign(reinterpret_cast<const char*>(end.data() + kEndSize),
                          tail_size - *found - kEndSize);
    std::uint16_t disk = load16(end, 4);
    std::uint16_t central_disk = load16(end, 6);
    std::uint64_t entries_here = load16(end, 8);
    record.entries = load16(end, 10);
    record.central_size = load32(end, 12);
    record.central_offset = load32(end, 16);

    // A ZIP64 locator sits directly before the end record, so a record starting less than 20 bytes
    // into the file cannot have one. The test also keeps the subtraction from wrapping.
    if (record.position >= kZip64LocatorSize) {
        std::uint64_t locator_at = record.position - kZip64LocatorSize;
        auto locator = read_exact(fd, locator_at, kZip64LocatorSize, "truncated ZIP64 locator");
        if (!locator)
            return std::unexpected(locator.error());
        // The locator's signature decides, not sentinels in the plain record: once it is found,
        // all counts, sizes and offsets come from the ZIP64 record.
        if (load32(*locator, 0) == kZip64LocatorSignature) {
            std::uint64_t zip64_at = load64(*locator, 8);
            if (load32(*locator, 4) != 0 || load32(*locator, 16) > 1)
                return invalid("multi-disk archives are not supported");
            // The ZIP64 record must end at or before its locator, not merely inside the file.
            if (!fits(zip64_at, kZip64EndSize, locator_at))
                return invalid("invalid ZIP64 end of central directory record");
            auto zip64 = read_exact(fd, zip64_at, kZip64EndSize, "truncated ZIP64 end record");
            if (!zip64)
                return std::unexpected(zip64.error());
            // The size field leaves out the signature and itself, 12 bytes, so the fixed 56-byte
            // record states at least 44. Larger values are accepted, as the record may carry
            // further data.
            if (load32(*zip64, 0) != kZip64EndSignature || load64(*zip64, 4) < 44)
                return invalid("invalid ZIP64 end of central directory record");
            // The field has 32 bits but `disk` only 16. Reducing it to 0 or 1 keeps a number such
            // as 65536 from being cut to 0 and passing the check below.
            disk = load32(*zip64, 16) == 0 ? 0 : 1;
            central_disk = load32(*zip64, 20) == 0 ? 0 : 1;
            entries_here = load64(*zip64, 24);
            record.entries = load64(*zip64, 32);
            record.central_size = load64(*zip64, 40);
            record.central_offset = load64(*zip64, 48);
            // The central directory must now end before the ZIP64 record, which comes ahead of the
            // plain one.
            record.records_start = zip64_at;
        }
    }
    if (disk != 0 || central_disk != 0 || entries_here != record.entries)
        return invalid("multi-disk archives are not supported");
    if (!fits(record.central_offset, record.central_size, record.records_start))
        return invalid("central directory lies outside the file");
    // A central record takes at least 46 bytes, so a directory of 100 bytes can hold two entries
    // and a count of 3 is refused. Dividing avoids the overflow that multiplying an unchecked
    // count could cause. Together with the cap below, this bounds what Reader::read reserves.
    if (record.entries > record.central_size / kCentralHeaderSize)
        return invalid("central directory is too short for its entries");
    if (record.entries > kMaxEntries)
        return fail_invalid_data("Too many archive entries");
    return record;
}

// Replaces the sentinel values of a central record by those of its ZIP64 extra field.
IoResult<void> apply_zip64_extra(Entry& entry, std::span<const std::byte> extra,
                                 bool is_offset_wide, bool is_disk_wide) {
    // Both tests are made before anything is replaced, because `take` overwrites the very fields
    // they look at.
    bool is_usize_wide = entry.uncompressed_size == kSentinel32;
    bool is_csize_wide = entry.compressed_size == kSentinel32;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        std::uint16_t id = load16(extra, at);
        std::size_t size = load16(extra, at + 2);
        // A block that claims more than is left ends the walk without an error of its own; the
        // entry is then treated as having no ZIP64 field.
        if (at + 4 + size > extra.size())
            break;
        if (id == kZip64ExtraId) {
            auto field = extra.subspan(at + 4, size);
            std::size_t used = 0;
            // Values have no tags: the field holds just those whose plain counterpart is a
            // sentinel, packed in a fixed order. If only the offset is wide, it is therefore the
            // first 8 bytes of the field, not the third group.
            auto take = [&](std::uint64_t& value) -> bool {
                if (used + 8 > field.size())
                    return false;
                value = load64(field, used);
                used += 8;
                return true;
            };
            std::uint64_t disk = 0;
            // The order of these operands is the order of the values in the field: uncompressed
            // size, compressed size, header offset, disk. Short-circuiting skips the ones that are
            // not wide, so reordering them would assign values to the wrong members.
            if ((is_usize_wide && !take(entry.uncompressed_size)) ||
                (is_csize_wide && !take(entry.compressed_size)) ||
                (is_offset_wide && !take(entry.header_offset)) ||
                (is_disk_wide && (used + 4 > field.size() || (disk = load32(field, used)) != 0)))
                return invalid("invalid ZIP64 extra field");
            entry.has_zip64_sizes = is_usize_wide || is_csize_wide;
            return {};
        }
        at += 4 + size;
    }
    // Without a ZIP64 field, a size or offset of 0xFFFFFFFF stands as a literal value, but a disk
    // number of 0xFFFF cannot mean the first disk.
    if (is_disk_wide)
        return invalid("multi-disk archives are not supported");
    return {};
}

// Looks at block headers alone, since only the field's presence matters to the caller. A block
// that overruns moves `at` past the end, which stops the loop.
bool has_zip64_extra(std::span<const std::byte> extra) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        if (load16(extra, at) == kZip64ExtraId)
            return true;
        at += 4 + load16(extra, at + 2);
    }
    return false;
}

}  // namespace

bool Entry::is_encrypted() const {
    return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0;
}

IoError entry_not_found(std::string_view name) {
    return IoError::invalid_data("no entry named \"" + std::string(name) + "\" in the archive");
}

IoResult<Reader> Reader::read(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return fail_errno();
    Reader reader;
    reader.fd_ = fd;
    // Taken once here; later bounds checks use this size, and read_exact still catches a file that
    // has shrunk since.
    reader.file_size_ = static_cast<std::uint64_t>(info.st_size);

    auto end = read_end_record(fd, reader.file_size_);
    if (!end)
        return std::unexpected(end.error());
    reader.comment_ = std::move(end->comment);
    reader.central_offset_ = end->central_offset;
    // read_end_record has already placed this range inside the file, so the allocation is no
    // larger than the file itself.
    auto central = read_exact(fd, end->central_offset, end->central_size,
                              "central directory lies outside the file");
    if (!central)
        return std::unexpected(central.error());
    reader.central_directory_ = std::move(*central);
    std::span<const std::byte> directory = reader.central_directory_;

    reader.entries_.reserve(end->entries);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end->entries; ++i) {
        if (at + kCentralHeaderSize > directory.size() ||
            load32(directory, at) != kCentralHeaderSignature)
            return invalid("invalid central directory record");
        auto record = directory.subspan(at);
        std::size_t name_size = load16(record, 28);
        std::size_t extra_size = load16(record, 30);
        std::size_t comment_size = load16(record, 32);
        // Fixed part plus three variable parts. Checking the sum against what is left is what lets
        // central_record slice the same record later without checks.
        std::size_t record_size = kCentralHeaderSize + name_size + extra_size + comment_size;
        if (record_size > record.size())
            return invalid("invalid central directory record");

        Entry entry;
        entry.version_made_by = load16(record, 4);
        entry.flags = load16(record, 8);
        entry.method = load16(record, 10);
        entry.crc32 = load32(record, 16);
        entry.compressed_size = load32(record, 20);
        entry.uncompressed_size = load32(record, 24);
        entry.external_attributes = load32(record, 38);
        entry.header_offset = load32(record, 42);
        // An offset in the file rather than in the buffer; central_record subtracts the
        // directory's start again.
        entry.central_offset = end->central_offset + at;
        std::uint16_t disk = load16(record, 34);
        auto extra = record.subspan(kCentralHeaderSize + name_size, extra_size);
        if (auto applied = apply_zip64_extra(entry, extra, entry.header_offset == kSentinel32,
                                             disk == kSentinel16);
            !applied)
            return std::unexpected(applied.error());
        // The sentinel may pass because apply_zip64_extra succeeds for it only if the ZIP64 field
        // holds disk 0.
        if (disk != 0 && disk != kSentinel16)
            return invalid("multi-disk archives are not supported");

        std::string_view raw(reinterpret_cast<const char*>(record.data() + kCentralHeaderSize),
                             name_size);
        // Without the flag the bytes count as code page 437 and are converted, so `name` can
        // differ from the stored bytes. Comparisons with the local header therefore use the raw
        // record.
        if (entry.flags & kFlagUtf8) {
            if (!text::is_valid_utf8(raw))
                return invalid("entry name is not valid UTF-8");
            entry.name.assign(raw);
        } else {
            entry.name = text::from_code_page_437(raw);
        }
        reader.entries_.push_back(std::move(entry));
        at += record_size;
    }
    return reader;
}

// With the directory at 1000 and a first record of 51 bytes, the second entry has central_offset
// 1051 and starts at index 51. The span points into this reader's buffer and must not outlive it.
// `index` is not checked.
std::span<const std::byte> Reader::central_record(std::size_t index) const {
    std::size_t start = entries_[index].central_offset - central_offset_;
    std::span<const std::byte> record(central_directory_.data() + start,
                                      central_directory_.size() - start);
    return record.first(kCentralHeaderSize + load16(record, 28) + load16(record, 30) +
                        load16(record, 32));
}

// Scans the whole index in archive order, so each lookup costs time linear in the number of
// entries.
std::optional<std::size_t> Reader::find(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == name)
            return i;
    }
    return std::nullopt;
}

// The data's start depends on the local header, whose extra field may differ in length from the
// central one. A header at 0 with a 5-byte name and 20 extra bytes puts the data at 30 + 5 + 20 =
// 55; with 10 compressed bytes and no descriptor the extent ends at 65. `index` must be valid.
IoResult<EntryExtent> Reader::locate(std::size_t index) const {
    const Entry& entry = entries_[index];
    if (!fits(entry.header_offset, kLocalHeaderSize, file_size_))
        return invalid("local file header lies outside the file");
    auto header = read_exact(fd_, entry.header_offset, kLocalHeaderSize, "truncated local header");
    if (!header)
        return std::unexpected(header.error());
    if (load32(*header, 0) != kLocalHeaderSignature)
        return invalid("invalid local file header");
    std::size_t name_size = load16(*header, 26);
    std::size_t extra_size = load16(*header, 28);
    std::uint64_t names_at = entry.header_offset + kLocalHeaderSize;
    auto names = read_exact(fd_, names_at, name_size + extra_size, "truncated local header");
    if (!names)
        return std::unexpected(names.error());

    // A local name that differs from the index would let two readers see different archives.
    auto central_name = central_record(index).subspan(kCentralHeaderSize);
    // The lengths are compared first, so that std::equal cannot run past the central name into the
    // bytes after it.
    if (name_size != load16(central_record(index), 28) ||
        !std::equal(names->begin(), names->begin() + name_size, central_name.begin()))
        return invalid("local file name differs from the central directory");

    EntryExtent extent;
    extent.data_offset = names_at + name_size + extra_size;
    if (!fits(extent.data_offset, entry.compressed_size, file_size_))
        return invalid("entry data lies outside the file");
    extent.end = extent.data_offset + entry.compressed_size;
    if (entry.flags & kFlagDataDescriptor) {
        // Nothing in a descriptor states its width, so it is inferred: 8-byte sizes if the central
        // sizes came from ZIP64 or the local header carries a ZIP64 field.
        bool is_wide = entry.has_zip64_sizes ||
                       has_zip64_extra(std::span(*names).subspan(name_size, extra_size));
        std::array<std::byte, 4> signature{};
        auto got = files::read_at(fd_, signature, extent.end);
        if (!got)
            return std::unexpected(got.error());
        // The descriptor's signature is optional, so it is looked for. Fewer than 4 bytes at the
        // end of the file count as unsigned.
        bool is_signed = *got == 4 && load32(signature, 0) == kDataDescriptorSignature;
        // An optional signature, a 4-byte CRC and two sizes: 12 or 16 bytes with narrow sizes, 20
        // or 24 with wide ones.
        extent.end += (is_signed ? 4 : 0) + 4 + (is_wide ? 16 : 8);
    }
    return extent;
}

// Held through a pointer, so moving an EntryReader leaves the z_stream where it is; zlib's
// internal state points back to it.
struct EntryReader::Inflater {
    z_stream stream{};
    std::vector<std::byte> input = std::vector<std::byte>(kInputChunk);
    bool is_ended = false;
    // Also runs when inflateInit2 failed: on a stream without state inflateEnd merely returns an
    // error.
    ~Inflater() { inflateEnd(&stream); }
};

// Defaulted here rather than in the header because unique_ptr needs the complete Inflater to
// destroy it.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Refuses what cannot be decoded before touching the file. The result copies the descriptor
// number, name and expected values, so it does not refer back to this Reader, but the descriptor
// must stay open while it is used.
IoResult<EntryReader> Reader::open(std::size_t index) const {
    const Entry& entry = entries_[index];
    if (entry.is_encrypted())
        return fail_invalid_data("encrypted entries are not supported");
    if (entry.method != kMethodStored && entry.method != kMethodDeflate)
        return fail_invalid_data("unsupported compression method " + std::to_string(entry.method));
    if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size)
        return invalid("stored entry sizes differ");
    auto extent = locate(index);
    if (!extent)
        return std::unexpected(extent.error());

    EntryReader reader;
    reader.fd_ = fd_;
    reader.name_ = entry.name;
    reader.position_ = extent->data_offset;
    reader.compressed_left_ = entry.compressed_size;
    reader.expected_size_ = entry.uncompressed_size;
    reader.expected_crc_ = entry.crc32;
    if (entry.method == kMethodDeflate) {
        reader.inflater_ = std::make_unique<EntryReader::Inflater>();
        // Negative window bits select raw deflate, which is how ZIP stores it, without a zlib
        // header or trailer.
        if (inflateInit2(&reader.inflater_->stream, -MAX_WBITS) != Z_OK)
            return fail_invalid_data("cannot start the deflate decoder");
    }
    return reader;
}

// A count of 0 from the helpers means the data has run out, which triggers the final checks. A
// caller must therefore read until it gets 0: stopping at the last byte skips the CRC-32
// comparison. An empty `out` returns early, as its 0 would otherwise look like the end.
IoResult<std::size_t> EntryReader::read(std::span<std::byte> out) {
    if (is_checked_ || out.empty())
        return 0;
    auto got = inflater_ ? read_deflated(out) : read_stored(out);
    if (!got || *got > 0)
        return got;
    return finish();
}

// A 100 KiB entry read through the 64 KiB buffer comes as 64 KiB and then 36 KiB; after that it
// returns 0. A short read is an error, because the position and the bytes left would no longer
// agree.
IoResult<std::size_t> EntryReader::read_data(std::span<std::byte> out) {
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), compressed_left_));
    auto got = files::read_at(fd_, out.first(wanted), position_);
    if (!got)
        return got;
    if (*got != wanted)
        return invalid("entry data is truncated");
    position_ += wanted;
    compressed_left_ -= wanted;
    return wanted;
}

IoResult<std::size_t> EntryReader::read_stored(std::span<std::byte> out) {
    auto got = read_data(out);
    if (!got || *got == 0)
        return got;
    std::size_t wanted = *got;
    produced_ += wanted;
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), wanted));
    return wanted;
}

IoResult<std::size_t> EntryReader::read_deflated(std::span<std::byte> out) {
    Inflater& z = *inflater_;
    // One inflate call may use up input without producing output, so the loop goes on until there
    // are bytes to return or the stream ends. Returning 0 earlier would make read() run the final
    // checks too soon.
    while (!z.is_ended) {
        // Refilled only when empty, since read_data overwrites the buffer that next_in points
        // into.
        if (z.stream.avail_in == 0 && compressed_left_ > 0) {
            auto got = read_data(z.input);
            if (!got)
                return got;
            z.stream.next_in = reinterpret_cast<Bytef*>(z.input.data());
            z.stream.avail_in = static_cast<uInt>(*got);
        }
        // One byte more than the declared size is room enough to notice an entry that lies.
        std::uint64_t left = expected_size_ - produced_;
        // With 10 bytes declared and 10 produced, room is 1: inflate can still reach the end of
        // the stream, and an eleventh byte trips the size check below. The special case keeps the
        // addition from wrapping to 0.
        std::uint64_t room = left == UINT64_MAX ? left : left + 1;
        auto capacity = static_cast<uInt>(std::min<std::uint64_t>({out.size(), room, 1u << 30}));
        z.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        z.stream.avail_out = capacity;
        // Noted before the call, because inflate lowers avail_in as it goes. No input at this
        // point means the refill had nothing left to read, so a buffer error is a truncated stream
        // and not a corrupt one.
        bool had_input = z.stream.avail_in > 0;
        int status = inflate(&z.stream, Z_NO_FLUSH);
        std::size_t made = capacity - z.stream.avail_out;
        if (status == Z_STREAM_END) {
            // The last call may also have produced bytes; they are returned first, and the next
            // read skips the loop and gets 0.
            z.is_ended = true;
        } else if (status == Z_BUF_ERROR && !had_input) {
            return invalid("deflate stream of \"" + name_ + "\" is truncated");
        } else if (status != Z_OK) {
            // Includes a stream that can make no progress with input and room at hand.
            return invalid("corrupt deflate stream in \"" + name_ + "\"");
        }
        produced_ += made;
        if (produced_ > expected_size_)
            return invalid("size of \"" + name_ + "\" differs from the central directory");
        crc_ = static_cast<std::uint32_t>(
            crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), made));
        if (made > 0)
            return made;
    }
    return 0;
}

// A stream can end properly yet too early: 8 bytes produced where 10 are declared fail here. The
// flag is set only after both checks pass, so reading again after a mismatch fails again instead
// of reporting a complete entry.
IoResult<std::size_t> EntryReader::finish() {
    if (produced_ != expected_size_)
        return invalid("size of \"" + name_ + "\" differs from the central directory");
    if (crc_ != expected_crc_)
        return invalid("CRC-32 mismatch in \"" + name_ + "\"");
    is_checked_ = true;
    return 0;
}

}  // namespace pimo_capture_project_storage::zip
