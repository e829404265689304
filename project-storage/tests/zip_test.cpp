/*
 * Checks the ZIP writer and reader against each other, against Python's zipfile and unzip, and
 * against archives built byte by byte. `write_archive` makes new archives, `append_entry` reopens
 * one and adds to it, and `read_all` reads every entry back through the reader. `CraftedArchive`
 * supplies shapes such as entries behind the central directory, wrong checksums and cut files. The
 * tests that run outside tools need python3 and unzip on the machine.
 */
#include <fcntl.h>

#include <functional>

#include <gtest/gtest.h>

#include "project-storage/src/files.hpp"
#include "project-storage/src/zip/reader.hpp"
#include "project-storage/src/zip/writer.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::zip {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The result only views `text`. Callers may pass a temporary string inside a call, since it lives
// until that full expression ends.
std::span<const std::byte> bytes_of(std::string_view text) {
    return files::as_bytes(text);
}

// Every entry of the archive, read to its end.
IoResult<std::vector<std::pair<std::string, std::string>>> read_all(const fs::path& path) {
    auto file = files::File::open(path, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    // The reader is given just the descriptor, so `file` has to stay open until the last entry is
    // read.
    auto reader = Reader::read(file->fd());
    if (!reader)
        return std::unexpected(reader.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
        auto entry = reader->open(i);
        if (!entry)
            return std::unexpected(entry.error());
        std::string data;
        std::array<std::byte, 7> chunk;  // odd-sized, so entries end mid-chunk
        for (;;) {
            // Errors from opening the file, reading the index, opening an entry and reading its
            // data all leave through the same result, so the tests of broken archives needn't know
            // at which stage one is caught.
            auto got = entry->read(chunk);
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                break;
            data.append(reinterpret_cast<const char*>(chunk.data()), *got);
        }
        out.emplace_back(reader->entries()[i].name, data);
    }
    return out;
}

// Writes a new archive with `fill` and finishes it.
void write_archive(const fs::path& path, const std::function<void(Writer&)>& fill,
                   Thresholds thresholds = {}) {
    auto file = files::File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    // A failed assertion returns from this helper alone; the calling test carries on, though
    // marked as failed.
    ASSERT_TRUE(file);
    auto writer = Writer::create(file->fd());
    // Set before `fill`, because the choice between classic and ZIP64 form is already made while
    // entries are written.
    writer.set_thresholds(thresholds);
    fill(writer);
    ASSERT_TRUE(writer.finish());
}

// A stored entry declares its size before its data, so the header can be complete without a data
// descriptor. Seven bytes are written as 3 and 4; empty data gives two empty writes, which must
// succeed too.
void add_stored(Writer& writer, std::string_view name, std::string_view data) {
    ASSERT_TRUE(writer.start_stored(name, data.size()));
    // Two writes, so the CRC-32 runs across chunks.
    ASSERT_TRUE(writer.write(bytes_of(data.substr(0, data.size() / 2))));
    ASSERT_TRUE(writer.write(bytes_of(data.substr(data.size() / 2))));
    ASSERT_TRUE(writer.finish_entry());
}

// What Python's zipfile sees of each entry: name, method, date, mode, host, UTF-8 flag, ZIP64.
std::string python_view(const fs::path& path) {
    // The shell gets the script in single quotes, so the script itself must not contain any. The
    // upper 16 bits of the external attributes hold the Unix mode, and flag bit 0x800 marks a
    // UTF-8 name.
    return run("python3 -c 'import sys, zipfile\n"
               "z = zipfile.ZipFile(sys.argv[1])\n"
               "print(repr(z.comment))\n"
               "for i in z.infolist():\n"
               "    print(i.filename, i.compress_type, i.date_time, oct(i.external_attr >> 16),"
               " i.create_system, bool(i.flag_bits & 0x800), i.file_size)\n' " +
               quoted(path))
        .output;
}

TEST(ZipWriter, WritesTheFixedEntrySettingsThatIndependentReadersAccept) {
    TempDir dir;
    auto path = dir / "a.zip";
    write_archive(path, [](Writer& w) {
        add_stored(w, "document.json", "{\"x\":1}");
        add_stored(w, "media/vidéo.mov", std::string(1000, 'v'));
        add_stored(w, "empty", "");
        // Deflated entries are added in one call with their whole data, unlike the stored ones,
        // which are written in pieces.
        ASSERT_TRUE(w.add_deflated("edits/1.json", bytes_of(std::string(500, 'e')), 1));
        ASSERT_TRUE(w.set_comment("the comment"));
    });

    EXPECT_EQ(run("python3 -m zipfile -t " + quoted(path)).status, 0);
    EXPECT_EQ(run("unzip -tq " + quoted(path)).status, 0);
    // Method 0 is stored and 8 is deflate; host 3 is Unix. The date is the earliest that ZIP can
    // express, so the same input gives the same listing whenever it is written.
    EXPECT_EQ(python_view(path),
              "b'the comment'\n"
              "document.json 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 7\n"
              "media/vidéo.mov 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 1000\n"
              "empty 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 0\n"
              "edits/1.json 8 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 500\n");

    auto entries = read_all(path);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, (std::vector<std::pair<std::string, std::string>>{
                            {"document.json", "{\"x\":1}"},
                            {"media/vidéo.mov", std::string(1000, 'v')},
                            {"empty", ""},
                            {"edits/1.json", std::string(500, 'e')},
                        }));
    // No extra fields, no data descriptors: 30 header bytes, the name, then the data.
    std::string bytes = read_file(path);
    // The name takes bytes 30 to 42, so data must start at 30 + 13 = 43. An extra field would push
    // it further back.
    EXPECT_EQ(bytes.substr(30, 13), "document.json");
    EXPECT_EQ(bytes.substr(43, 7), "{\"x\":1}");
}

TEST(ZipWriter, TakesZip64FormsOnlyPastTheThresholds) {
    struct Case {
        const char* what;
        Thresholds thresholds;
        bool has_zip64_end;
        bool has_zip64_extra;
    };
    // Lowered limits bring out the ZIP64 forms with tiny files. Entry "a" has 150 bytes, over the
    // limit of 100, so it needs the extra field. In the last case three entries exceed a limit of
    // 2, which concerns the end record alone and leaves the entries classic.
    const Case cases[] = {
        {"standard limits", {}, false, false},
        {"sizes and offsets past 100 bytes", {100, 0xFFFF}, true, true},
        {"more than 2 entries", {0xFFFFFFFE, 2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto path = dir / "a.zip";
        write_archive(
            path,
            [](Writer& w) {
                add_stored(w, "a", std::string(150, 'a'));
                add_stored(w, "b", std::string(20, 'b'));
                ASSERT_TRUE(w.add_deflated("c", bytes_of(std::string(300, 'c')), 1));
            },
            c.thresholds);
        std::string bytes = read_file(path);
        // This is the signature of the ZIP64 end locator, which stands before the classic end
        // record.
        EXPECT_EQ(bytes.find("PK\x06\x07") != std::string::npos, c.has_zip64_end);
        // Header ID 1 and length 16, both little-endian: an extra field with two 8-byte sizes. The
        // explicit length of 4 is needed because the literal contains zero bytes.
        EXPECT_EQ(bytes.find(std::string("\x01\x00\x10\x00", 4)) != std::string::npos,
                  c.has_zip64_extra);
        EXPECT_EQ(run("python3 -m zipfile -t " + quoted(path)).status, 0);
        EXPECT_EQ(run("unzip -tq " + quoted(path)).status, 0);
        auto entries = read_all(path);
        ASSERT_TRUE(entries) << entries.error();
        EXPECT_EQ(entries->at(0).second, std::string(150, 'a'));
        EXPECT_EQ(entries->at(2).second, std::string(300, 'c'));
    }
}

TEST(ZipWriter, WritesZip64EndRecordsBeyond65535Entries) {
    // The classic end record counts entries in 16 bits. 65,535 is the largest count it can hold
    // and must stay classic; 65,536 is the first that needs the ZIP64 record.
    for (std::size_t count : {65535u, 65536u}) {
        SCOPED_TRACE(count);
        TempDir dir;
        auto path = dir / "many.zip";
        write_archive(path, [count](Writer& w) {
            // Empty entries need no write between start and finish, which keeps an archive of this
            // many entries small.
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_TRUE(w.start_stored(std::to_string(i), 0) && w.finish_entry());
        });
        std::string bytes = read_file(path);
        EXPECT_EQ(bytes.find("PK\x06\x07") != std::string::npos, count > 65535);
        auto listed =
            run("python3 -c 'import sys, zipfile; "
                "print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                quoted(path));
        EXPECT_EQ(listed.output, std::to_string(count) + "\n");
        auto file = files::File::open(path, O_RDONLY);
        auto reader = Reader::read(file->fd());
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->entries().size(), count);
        // The last name shows that the index was read to its end and in order, with no count
        // wrapped at 16 bits.
        EXPECT_EQ(reader->entries().back().name, std::to_string(count - 1));
    }
}

// Appends one deflated entry to the archive at `path` and answers where the writer began.
IoResult<std::uint64_t> append_entry(const fs::path& path, std::string_view name,
                                     std::string_view data,
                                     std::optional<std::uint64_t> fail_after = std::nullopt) {
    // Opened for both, since the reader and then the writer use this one descriptor.
    auto file = files::File::open(path, O_RDWR);
    if (!file)
        return std::unexpected(file.error());
    auto reader = Reader::read(file->fd());
    if (!reader)
        return std::unexpected(reader.error());
    // The writer takes over the reader's index: it needs the old names to refuse duplicates, the
    // old entries for the new central directory, and the place where existing data ends.
    auto writer = Writer::append(file->fd(), *reader);
    if (!writer)
        return std::unexpected(writer.error());
    // Armed only after `append`, so the budget is counted from the first byte of the new entry.
    if (fail_after)
        writer->fail_after(*fail_after);
    std::uint64_t start = writer->start_offset();
    if (auto added = writer->add_deflated(name, bytes_of(data), 1); !added)
        return std::unexpected(added.error());
    if (auto set = writer->set_comment("after"); !set)
        return std::unexpected(set.error());
    if (auto finished = writer->finish(); !finished)
        return std::unexpected(finished.error());
    return start;
}

TEST(ZipWriter, AppendsBehindTheExistingDataAndKeepsEveryByteBefore) {
    struct Case {
        const char* what;
        CraftedArchive archive;
        // Where the new entry must begin: the old central directory, or past all entry data.
        bool starts_at_central_directory;
    };
    // The writer may overwrite the old central directory only if no entry data follows it. In the
    // last case, flags 0x0808 combine the data descriptor bit with the UTF-8 bit, and the 16-byte
    // trailer (4 of signature, 12 of zeros) belongs to the entry, so writing must begin behind it.
    const Case cases[] = {
        {"an archive with a long comment",
         {{{.name = "a", .data = "alpha"}, {.name = "b", .data = "beta"}}, std::string(300, 'c')},
         true},
        {"a foreign archive holding an entry behind its central directory",
         {{{.name = "a", .data = "alpha"}, {.name = "b", .data = "beta", .is_after_central = true}},
          "comment"},
         false},
        {"a foreign archive whose entry behind the central directory has a data descriptor",
         {{{.name = "d",
            .data = deflated("delta"),
            .method = 8,
            .flags = 0x0808,
            .crc = crc_of("delta"),
            .uncompressed_size = 5,
            .trailer = "PK\x07\x08" + std::string(12, '\0'),
            .is_after_central = true}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto path = dir / "a.zip";
        std::string before = c.archive.bytes();
        write_file(path, before);
        // Read before the append, as the reference for what must still be readable afterwards.
        auto old_entries = read_all(path);
        ASSERT_TRUE(old_entries) << old_entries.error();

        auto start = append_entry(path, "edits/1.json", "{\"edit\":true}");
        ASSERT_TRUE(start) << start.error();
        // The end record is 22 bytes plus the comment, so this is where it starts. With entries
        // behind the central directory, everything up to here is kept, including the old
        // directory.
        std::size_t end_of_data = before.size() - 22 - c.archive.comment.size();
        EXPECT_EQ(*start, c.starts_at_central_directory ? before.find("PK\x01\x02") : end_of_data);
        std::string after = read_file(path);
        EXPECT_EQ(after.substr(0, *start), before.substr(0, *start));

        auto entries = read_all(path);
        ASSERT_TRUE(entries) << entries.error();
        auto wanted = *old_entries;
        wanted.emplace_back("edits/1.json", "{\"edit\":true}");
        EXPECT_EQ(*entries, wanted);
        // The comment is the last thing in the file. In the first case the new file is shorter
        // than the old one with its 300-byte comment, so this holds only if the leftover tail is
        // cut off.
        EXPECT_EQ(after.substr(after.size() - 5), "after");
    }
}

TEST(ZipWriter, AppendedArchiveStaysValidForIndependentReaders) {
    TempDir dir;
    auto path = dir / "a.zip";
    write_archive(path, [](Writer& w) {
        add_stored(w, "a", "alpha");
        // Far longer than what the appends write in its place. Left-over bytes behind the new end
        // record could mislead readers that search for it from the end of the file.
        ASSERT_TRUE(w.set_comment(std::string(2000, 'c')));
    });
    ASSERT_TRUE(append_entry(path, "edits/1.json", "{}"));
    // Works on the result of the first append, so an archive must remain appendable after it has
    // been appended to.
    ASSERT_TRUE(append_entry(path, "edits/2.json", "[1]"));
    EXPECT_EQ(run("python3 -m zipfile -t " + quoted(path)).status, 0);
    EXPECT_EQ(run("unzip -tq " + quoted(path)).status, 0);
    EXPECT_EQ(python_view(path),
              "b'after'\n"
              "a 0 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 5\n"
              "edits/1.json 8 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 2\n"
              "edits/2.json 8 (1980, 1, 1, 0, 0, 0) 0o100644 3 True 3\n");
}

TEST(ZipWriter, RefusesANameTheArchiveHolds) {
    TempDir dir;
    auto path = dir / "a.zip";
    write_archive(path, [](Writer& w) { add_stored(w, "edits/1.json", "{}"); });
    // Compared in full below: the duplicate has to be noticed before the first byte is written, as
    // the old central directory would otherwise be overwritten.
    std::string before = read_file(path);
    auto appended = append_entry(path, "edits/1.json", "[]");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ErrorKind::InvalidData);
    EXPECT_EQ(appended.error().message(), "duplicate ZIP entry name \"edits/1.json\"");
    EXPECT_EQ(read_file(path), before);
}

TEST(ZipWriter, InjectedFailureStopsAfterExactlyTheGivenBytes) {
    TempDir dir;
    auto path = dir / "a.zip";
    write_archive(path, [](Writer& w) { add_stored(w, "a", "alpha"); });
    std::string before = read_file(path);
    // Ten bytes end inside the new entry's 30-byte local header, as if the disk had filled up
    // there.
    auto appended = append_entry(path, "edits/1.json", "{}", 10);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ErrorKind::StorageFull);
    std::string after = read_file(path);
    // The entry takes 30 + 1 + 5 = 36 bytes, so the central directory begins at 36. The failed
    // append replaces bytes 36 to 45; those before and from 46 on must be the old ones.
    std::size_t start = before.find("PK\x01\x02");
    ASSERT_EQ(after.size(), before.size());  // 10 bytes over the old central directory
    EXPECT_EQ(after.substr(0, start), before.substr(0, start));
    EXPECT_EQ(after.substr(start, 4), "PK\x03\x04");
    EXPECT_EQ(after.substr(start + 10), before.substr(start + 10));
}

TEST(ZipReader, RefusesBrokenArchives) {
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
        std::string message;
    };
    // The returned function holds its own copy of the entry, so it can be called after the
    // parameter is gone.
    auto one = [](CraftedEntry entry) {
        return [entry] { return CraftedArchive{{entry}, ""}.bytes(); };
    };
    // The order of the reader's checks shows in some cases. The 9,000-byte entry has equal sizes,
    // so it passes the stored-size check and fails on the file's end. The deflated "alphabet"
    // carries a correct CRC but yields 8 bytes where 5 are declared, so the size is what is
    // reported. Three 0xFF bytes select a block type that deflate reserves.
    const Case cases[] = {
        {"an empty file", [] { return std::string(); },
         "invalid ZIP archive: no end of central directory record"},
        {"a cut end record",
         [] {
             // The local entry takes 32 bytes and the central directory at least 47 more, so 60
             // bytes stop inside the directory, before any end record.
             return CraftedArchive{{{.name = "a", .data = "x"}}, "c"}.bytes().substr(0, 60);
         },
         "invalid ZIP archive: no end of central directory record"},
        {"a wrong CRC-32", one({.name = "a", .data = "alpha", .crc = 7}),
         "invalid ZIP archive: CRC-32 mismatch in \"a\""},
        {"a local name other than the index's", one({.name = "a", .data = "x", .local_name = "b"}),
         "invalid ZIP archive: local file name differs from the central directory"},
        {"stored sizes that differ", one({.name = "a", .data = "alpha", .uncompressed_size = 4}),
         "invalid ZIP archive: stored entry sizes differ"},
        {"data beyond the end of the file",
         one({.name = "a", .data = "alpha", .uncompressed_size = 9000, .compressed_size = 9000}),
         "invalid ZIP archive: entry data lies outside the file"},
        {"an encrypted entry", one({.name = "a", .data = "x", .flags = 0x0801}),
         "encrypted entries are not supported"},
        {"an unknown method", one({.name = "a", .data = "x", .method = 12}),
         "unsupported compression method 12"},
        {"a corrupt deflate stream",
         one({.name = "a", .data = "\xff\xff\xff", .method = 8, .uncompressed_size = 3}),
         "invalid ZIP archive: corrupt deflate stream in \"a\""},
        {"a deflated entry larger than declared",
         one({.name = "a",
              .data = deflated("alphabet"),
              .method = 8,
              .crc = crc_of("alphabet"),
              .uncompressed_size = 5}),
         "invalid ZIP archive: size of \"a\" differs from the central directory"},
        {"a name flagged UTF-8 that is not", one({.name = "a\xff", .data = "x"}),
         "invalid ZIP archive: entry name is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.zip", c.bytes());
        auto entries = read_all(dir / "a.zip");
        ASSERT_FALSE(entries);
        // Unsupported features such as encryption or an unknown method are reported as the same
        // kind as damage; only the message tells them apart.
        EXPECT_EQ(entries.error().kind(), ErrorKind::InvalidData);
        EXPECT_EQ(entries.error().message(), c.message);
    }
}

TEST(ZipReader, DecodesNamesWithoutTheUtf8FlagAsCodePage437) {
    TempDir dir;
    // With flags 0 the UTF-8 bit is clear. In code page 437 the byte 0x82 is é, 0xE1 is ß and 0xFF
    // is a no-break space, so 0xFF, refused above in a name flagged UTF-8, is valid here.
    write_file(dir / "a.zip",
               CraftedArchive{{{.name = "caf\x82 \xe1\xff", .data = "x", .flags = 0}}, ""}.bytes());
    auto entries = read_all(dir / "a.zip");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->at(0).first, "café ß\u00A0");
}

}  // namespace
}  // namespace pimo_capture_project_storage::zip
