/*
 * Gives the tests their file, shell and ZIP tools. The larger part writes an archive field by
 * field from a list of entries: local records first, then the central directory, then records
 * placed behind it, then the end record. Checksums and sizes come from the data unless an entry
 * overrides them, so an archive can contradict itself on purpose. Compression and CRC come from
 * zlib.
 */
#include "project-storage/tests/support/temp_dir.hpp"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "project-storage/src/files.hpp"

namespace pimo_capture_project_storage::testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The leading :: and the namespace select GoogleTest's function, as the plain name TempDir
    // means this class here.
    path_ = fs::path(::testing::TempDir()) / ("pimo-store-" + files::random_name_part());
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // Errors are dropped because an exception leaving a destructor would end the test program.
    std::error_code ignored;
    // A test may have taken away write permission on the folder, and then its entries could not be
    // deleted.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    // A missing file reads as empty text, so a caller that must tell the two apart has to check
    // existence first.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

CommandResult run(const std::string& command) {
    // Starts with status -1, which is also what the caller gets if the pipe cannot be opened.
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> chunk;
    std::size_t got;
    // Reads to the end before pclose, so a command with much output is not stopped by a full pipe.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), got);
    int status = ::pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) {
    std::string out = "'";
    // Inside single quotes the shell treats only the quote itself as special, so it is closed,
    // escaped and reopened: it's becomes 'it'\''s'.
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace {

// Appends the low width bytes, least significant first, as ZIP stores numbers. 0x04034b50 in 4
// bytes becomes 50 4b 03 04; higher bits of a larger value are cut off.
void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string deflated(std::string_view data) {
    z_stream stream{};
    // Negative window bits give raw deflate without the zlib header and checksum, the form ZIP
    // entries hold.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for a single deflate call with Z_FINISH to complete; the text is
    // cut to the real length afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string CraftedArchive::bytes() const {
    std::string out;
    std::vector<std::uint64_t> offsets(entries.size());
    auto write_local = [&](std::size_t i) {
        const CraftedEntry& e = entries[i];
        std::string local_name = e.local_name.value_or(e.name);
        // Taken relative to the current start of out, which matters for the entries written after
        // the directory.
        offsets[i] = out.size();
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, e.flags, 2);
        put(out, e.method, 2);
        put(out, 0, 2);
        // The ZIP date field: month 1 shifted left by 5 plus day 1 gives 0x21, that is 1 January
        // 1980.
        put(out, 0x21, 2);
        put(out, e.crc.value_or(crc_of(e.data)), 4);
        put(out, e.compressed_size.value_or(e.data.size()), 4);
        put(out, e.uncompressed_size.value_or(e.data.size()), 4);
        put(out, local_name.size(), 2);
        put(out, 0, 2);
        out += local_name;
        out += e.data;
        out += e.trailer;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_after_central)
            write_local(i);
    }
    std::string central;
    std::uint64_t central_offset = out.size();
    // Offsets of entries placed after the central directory are known once its size is.
    auto central_record = [&](std::size_t i, std::uint64_t offset) {
        const CraftedEntry& e = entries[i];
        std::uint64_t csize = e.compressed_size.value_or(e.data.size());
        std::uint64_t usize = e.uncompressed_size.value_or(e.data.size());
        std::string r;
        put(r, 0x02014b50, 4);
        put(r, e.version_made_by, 2);
        put(r, e.is_zip64 ? 45 : 20, 2);
        put(r, e.flags, 2);
        put(r, e.method, 2);
        put(r, 0, 2);
        put(r, 0x21, 2);
        put(r, e.crc.value_or(crc_of(e.data)), 4);
        put(r, e.is_zip64 ? 0xFFFFFFFF : csize, 4);
        put(r, e.is_zip64 ? 0xFFFFFFFF : usize, 4);
        put(r, e.name.size(), 2);
        put(r, e.is_zip64 ? 20 : 0, 2);
        put(r, 0, 2);
        put(r, 0, 2);
        put(r, 0, 2);
        put(r, e.external_attributes, 4);
        put(r, offset, 4);
        r += e.name;
        // The extra field has a 4-byte header and two 8-byte sizes, the 20 bytes announced above.
        // ZIP64 puts the uncompressed size first.
        if (e.is_zip64) {
            put(r, 1, 2);
            put(r, 16, 2);
            put(r, usize, 8);
            put(r, csize, 8);
        }
        return r;
    };
    // Offsets have a fixed width, so records built with offset 0 already have their final size. An
    // entry named a with data hi takes 33 bytes locally and 47 here, so what follows the directory
    // starts at 80.
    std::uint64_t central_size = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        central_size += central_record(i, 0).size();
    std::string tail;
    std::uint64_t after_start = central_offset + central_size;
    {
        // Sets the finished part aside so that write_local fills an empty buffer. Its offsets then
        // count from the start of the tail, and after_start turns them into file positions.
        std::string saved = std::move(out);
        out.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].is_after_central) {
                write_local(i);
                offsets[i] += after_start;
            }
        }
        tail = std::move(out);
        out = std::move(saved);
    }
    // Built last, when the offsets on both sides of the directory are known.
    for (std::size_t i = 0; i < entries.size(); ++i)
        central += central_record(i, offsets[i]);
    out += central;
    out += tail;
    out += gap_after_central;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, entries.size(), 2);
    put(out, entries.size(), 2);
    put(out, central.size(), 4);
    put(out, central_offset, 4);
    put(out, comment.size(), 2);
    out += comment;
    return out;
}

}  // namespace pimo_capture_project_storage::testing_support
