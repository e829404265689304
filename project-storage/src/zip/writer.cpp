/*
 * Writes entries one after another at a running position and collects their central records in
 * memory until the end. An entry is either streamed uncompressed through start_stored, write and
 * finish_entry, or packed in one call by add_deflated; one streamed entry can be open at a time.
 * Appending takes over the records of an existing archive and continues behind its data. finish
 * must come last: it writes the collected directory and the end records, then cuts the file there.
 * File writes go through emit_at, directly or by way of emit, which also advances the position.
 */
#include "project-storage/src/zip/writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "project-storage/src/files.hpp"
#include "project-storage/src/zip/records.hpp"

namespace pimo_capture_project_storage::zip {

using namespace records;

namespace {

constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// The host goes in the upper byte and the version in the lower: 0x0300 combined with 20 gives
// 0x0314.
constexpr std::uint16_t kMadeByUnix = std::uint16_t{kHostUnix} << 8;

std::unexpected<IoError> refuse(std::string message) {
    return fail_invalid_data(std::move(message));
}

}  // namespace

Writer Writer::create(int fd) {
    return Writer(fd);
}

// Only reads the old archive. Its directory is held in memory, as new entries may be written over
// the place where it stood; until finish has run, the file may lack a usable index.
IoResult<Writer> Writer::append(int fd, const Reader& reader) {
    Writer writer(fd);
    std::uint64_t start = reader.central_directory_offset();
    // Entries are visited from the last local header back; one whose data cannot reach past the
    // current start (its header, names, extra field and descriptor at their largest) is skipped.
    std::vector<std::size_t> order(reader.entries().size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto& entries = reader.entries();
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].header_offset > entries[b].header_offset;
    });
    // 30 header bytes, a name and an extra field of up to 65535 each, and a 24-byte descriptor:
    // 131124 in total.
    constexpr std::uint64_t kLargestOverhead = kLocalHeaderSize + 2 * 0xFFFF + 24;
    for (std::size_t i : order) {
        const Entry& entry = entries[i];
        // Bounding both values by the file size keeps the sum below from wrapping. An entry that
        // fails this goes to locate, which reports the error.
        bool is_in_file = entry.header_offset <= reader.file_size() &&
                          entry.compressed_size <= reader.file_size();
        // With start at 1000000, an entry at 500000 with 100000 compressed bytes ends by 731124 at
        // the latest, so its local header need not be read.
        if (is_in_file && entry.header_offset + kLargestOverhead + entry.compressed_size <= start)
            continue;
        auto extent = reader.locate(i);
        if (!extent)
            return std::unexpected(extent.error());
        // Start only grows, so new data lands neither before the old directory's offset nor inside
        // a located entry.
        start = std::max(start, extent->end);
    }
    writer.start_ = writer.position_ = start;
    // Goes in index order, not in the sorted order above, and copies each record byte for byte, so
    // fields the Writer itself does not produce survive.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto record = reader.central_record(i);
        writer.central_.insert(writer.central_.end(), record.begin(), record.end());
        writer.names_.insert(entries[i].name);
    }
    writer.entry_count_ = entries.size();
    writer.comment_ = reader.comment();
    return writer;
}

// Run before anything is written for a new entry. The length limit is that of the 16-bit name
// field, and the names include those taken over by append.
IoResult<void> Writer::check_name(std::string_view name) const {
    if (open_)
        return refuse("a ZIP entry is still being written");
    if (name.empty() || name.size() > 0xFFFF)
        return refuse("invalid ZIP entry name length");
    if (names_.contains(std::string(name)))
        return refuse("duplicate ZIP entry name \"" + std::string(name) + "\"");
    return {};
}

// The size must be known in advance, because it goes into the local header ahead of the data and
// decides whether that header needs a ZIP64 field.
IoResult<void> Writer::start_stored(std::string_view name, std::uint64_t size) {
    if (auto checked = check_name(name); !checked)
        return checked;
    Header header;
    header.name = name;
    header.method = kMethodStored;
    header.size = header.compressed_size = size;
    header.offset = position_;
    header.is_zip64 = size > thresholds_.max_plain_size;
    if (auto written = write_local_header(header); !written)
        return written;
    // Set only once the header is written, so a failure leaves no entry open.
    open_ = OpenEntry{std::move(header), 0};
    return {};
}

IoResult<void> Writer::write(std::span<const std::byte> bytes) {
    if (!open_)
        return refuse("no ZIP entry is being written");
    // `written` does not exceed the size, so the subtraction cannot wrap. With 8 of 10 bytes
    // written, a block of 3 is refused before any of it reaches the file.
    if (bytes.size() > open_->header.size - open_->written)
        return refuse("Archive size differs from its index");
    if (auto written = emit(bytes); !written)
        return written;
    // Count and CRC-32 change only after the bytes are written, so they cover successful writes
    // alone.
    open_->written += bytes.size();
    open_->header.crc = static_cast<std::uint32_t>(
        crc32_z(open_->header.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    return {};
}

IoResult<void> Writer::finish_entry() {
    if (!open_)
        return refuse("no ZIP entry is being written");
    if (open_->written != open_->header.size)
        return refuse("Archive size differs from its index");
    // The CRC-32 is known only now; it goes into the local header written before the data.
    std::vector<std::byte> crc;
    Builder(crc).u32(open_->header.crc);
    // The CRC field follows the signature (4) and five 16-bit fields (10), hence 14. emit_at
    // leaves the position at the end of the data. If the patch fails, the entry stays open and
    // finish refuses to write an index.
    if (auto patched = emit_at(open_->header.offset + 14, crc); !patched)
        return patched;
    add_central_record(open_->header);
    open_.reset();
    return {};
}

// Packs everything in memory first, so both sizes and the CRC-32 are known when the local header
// is written and no patching is needed.
IoResult<void> Writer::add_deflated(std::string_view name, std::span<const std::byte> bytes,
                                    int level) {
    if (auto checked = check_name(name); !checked)
        return checked;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return refuse("cannot start the deflate encoder");
    // Releases the encoder on every return path from here on.
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
    // A buffer of this bound lets a single Z_FINISH call complete, so any result other than
    // Z_STREAM_END is a failure.
    std::vector<std::byte> packed(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return refuse("deflate failed");
    packed.resize(stream.total_out);

    Header header;
    header.name = name;
    header.method = kMethodDeflate;
    header.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    header.size = bytes.size();
    header.compressed_size = packed.size();
    header.offset = position_;
    // Both sizes count, since data that does not compress can come out larger than it went in.
    header.is_zip64 = std::max(header.size, header.compressed_size) > thresholds_.max_plain_size;
    if (auto written = write_local_header(header); !written)
        return written;
    if (auto written = emit(packed); !written)
        return written;
    // Recorded last, so a failed write leaves no index record for missing data.
    add_central_record(header);
    return {};
}

IoResult<void> Writer::set_comment(std::string_view comment) {
    if (comment.size() > kMaxCommentSize)
        return refuse("ZIP archive comment is too long");
    comment_ = comment;
    return {};
}

IoResult<void> Writer::write_local_header(const Header& header) {
    // A large offset raises the version too, although this header stores no offset, so that it
    // agrees with the central record.
    bool is_wide = header.is_zip64 || header.offset > thresholds_.max_plain_size;
    std::vector<std::byte> bytes;
    Builder out(bytes);
    out.u32(kLocalHeaderSignature)
        .u16(is_wide ? kVersionZip64 : kVersionPlain)
        .u16(kFlagUtf8)
        .u16(header.method)
        .u16(kDosTime)
        .u16(kDosDate)
        .u32(header.crc)
        .u32(header.is_zip64 ? kSentinel32 : header.compressed_size)
        .u32(header.is_zip64 ? kSentinel32 : header.size)
        .u16(header.name.size())
        .u16(header.is_zip64 ? 20 : 0)
        .bytes(header.name);
    // 4 bytes of block header and 16 of sizes make the 20 declared above. The uncompressed size
    // comes first here, the reverse of the fixed fields. Both sizes are written even if just one
    // is large, matching the two sentinels.
    if (header.is_zip64)
        out.u16(kZip64ExtraId).u16(16).u64(header.size).u64(header.compressed_size);
    return emit(bytes);
}

void Writer::add_central_record(const Header& header) {
    bool is_wide_offset = header.offset > thresholds_.max_plain_size;
    bool is_wide = header.is_zip64 || is_wide_offset;
    std::uint16_t version = is_wide ? kVersionZip64 : kVersionPlain;
    // Payload only: 16, 8 or 24 bytes. The record's length field adds 4 for the block header,
    // giving 20, 12 or 28.
    std::size_t extra_size = (header.is_zip64 ? 16 : 0) + (is_wide_offset ? 8 : 0);
    Builder out(central_);
    out.u32(kCentralHeaderSignature)
        .u16(kMadeByUnix | version)
        .u16(version)
        .u16(kFlagUtf8)
        .u16(header.method)
        .u16(kDosTime)
        .u16(kDosDate)
        .u32(header.crc)
        .u32(header.is_zip64 ? kSentinel32 : header.compressed_size)
        .u32(header.is_zip64 ? kSentinel32 : header.size)
        .u16(header.name.size())
        .u16(extra_size == 0 ? 0 : extra_size + 4)
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(kRegularFileAttributes)
        .u32(is_wide_offset ? kSentinel32 : header.offset)
        .bytes(header.name);
    if (extra_size > 0) {
        out.u16(kZip64ExtraId).u16(extra_size);
        // Sizes before offset, the order in which apply_zip64_extra takes them.
        if (header.is_zip64)
            out.u64(header.size).u64(header.compressed_size);
        if (is_wide_offset)
            out.u64(header.offset);
    }
    names_.insert(header.name);
    ++entry_count_;
}

IoResult<void> Writer::finish() {
    if (open_)
        return refuse("a ZIP entry is still being written");
    std::uint64_t central_offset = position_;
    std::uint64_t central_size = central_.size();
    bool is_wide_count = entry_count_ > thresholds_.max_plain_entries;
    bool is_wide_offset = central_offset > thresholds_.max_plain_size;
    bool is_wide_size = central_size > thresholds_.max_plain_size;
    // Where the ZIP64 record would start, directly behind the directory; the locator points here.
    std::uint64_t records_offset = central_offset + central_size;

    std::vector<std::byte> end;
    Builder out(end);
    // One value past its limit brings in the ZIP64 records, which carry all the real values.
    // Below, sentinels replace just those plain fields that are too large.
    if (is_wide_count || is_wide_offset || is_wide_size) {
        out.u32(kZip64EndSignature)
            .u64(kZip64EndSize - 12)
            .u16(kMadeByUnix | kVersionZip64)
            .u16(kVersionZip64)
            .u32(0)
            .u32(0)
            .u64(entry_count_)
            .u64(entry_count_)
            .u64(central_size)
            .u64(central_offset);
        out.u32(kZip64LocatorSignature).u32(0).u64(records_offset).u32(1);
    }
    std::uint64_t count = is_wide_count ? kSentinel16 : entry_count_;
    out.u32(kEndSignature)
        .u16(0)
        .u16(0)
        .u16(count)
        .u16(count)
        .u32(is_wide_size ? kSentinel32 : central_size)
        .u32(is_wide_offset ? kSentinel32 : central_offset)
        .u16(comment_.size())
        .bytes(comment_);

    // The directory goes first, because the offsets in the end records assume it starts at the
    // current position.
    if (auto written = emit(central_); !written)
        return written;
    if (auto written = emit(end); !written)
        return written;
    // An append may end before the old end records did; what lies past the new end must go.
    int status;
    do {
        status = ::ftruncate(fd_, static_cast<off_t>(position_));
    } while (status != 0 && errno == EINTR);
    if (status != 0)
        return fail_errno();
    return {};
}

// With a budget set, the bytes written in total are limited. Given a budget of 10, a write of 8
// leaves 2; a following write of 5 stores 2 bytes, calls at_cut_ if present and fails with ENOSPC.
// Patches of earlier bytes count as well.
IoResult<void> Writer::emit_at(std::uint64_t offset, std::span<const std::byte> bytes) {
    if (budget_) {
        std::size_t allowed =
            static_cast<std::size_t>(std::min<std::uint64_t>(*budget_, bytes.size()));
        *budget_ -= allowed;
        if (auto written = files::write_all_at(fd_, bytes.first(allowed), offset); !written)
            return written;
        if (allowed < bytes.size()) {
            if (at_cut_)
                at_cut_();
            return std::unexpected(IoError::from_errno(ENOSPC));
        }
        return {};
    }
    return files::write_all_at(fd_, bytes, offset);
}

// The position moves only after the whole write succeeded; after a failure it still marks where
// those bytes were to start.
IoResult<void> Writer::emit(std::span<const std::byte> bytes) {
    if (auto written = emit_at(position_, bytes); !written)
        return written;
    position_ += bytes.size();
    return {};
}

}  // namespace pimo_capture_project_storage::zip
