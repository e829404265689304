/*
 * Checks packing, opening, appending to and extracting project archives on real files in temporary
 * folders. The packing and appending tests start from make_package, whose folder pack turns into a
 * document that is then reopened, appended to or extracted. The refusal tests start from project,
 * which crafts an archive entry by entry so that a single property can be wrong. Results are read
 * back through the archive functions and, for written documents, also through Python's zipfile and
 * unzip, so python3 and unzip must be on the machine. Offsets and sizes are worked out from the
 * ZIP layout, so a change to what is written shows up as a changed number.
 */
#include "project-storage/src/archive.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::archive {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The exact 49 bytes of a descriptor without an edit. A fresh document carries them twice, as
// document.json and as the archive comment, and both are compared byte for byte, so key order and
// the lack of blanks matter.
const std::string kNoEdit = R"({"format":"pimo-capture","version":1,"edit":null})";

// Pastes `edit` between the quotes without escaping it, so it suits names that need no JSON
// escapes.
std::string descriptor_naming(const std::string& edit) {
    return R"({"format":"pimo-capture","version":1,"edit":")" + edit + "\"}";
}

// Returning true lets the operation go on; false cancels it.
Progress always() {
    return [](std::uint64_t, std::uint64_t) { return true; };
}

// A recording package: a manifest naming a screen, a camera, an input chunk and a cursor, and one
// file the manifest does not name.
fs::path make_package(const TempDir& dir) {
    fs::path package = dir / "package";
    write_file(package / "manifest.json",
               R"({"version":1,"segments":[{"screen":"segments/0/screen.mov",)"
               R"("camera":"segments/0/camera.mov","chunks":[{"path":"inputs/0.bin"}]}],)"
               R"("cursors":{"arrow":{"path":"cursors/arrow.png"}}})");
    // 300,000 bytes are two full chunks of 131,072 and a rest of 37,856, so extraction has to loop
    // over this asset.
    write_file(package / "segments/0/screen.mov", std::string(300'000, 's'));
    write_file(package / "segments/0/camera.mov", "camera");
    // An asset of zero bytes has to come through packing and extraction like the others.
    write_file(package / "inputs/0.bin", "");
    write_file(package / "cursors/arrow.png", "png");
    write_file(package / "stray.txt", "not part of the project");
    return package;
}

// Leaves whatever was written in `document` when packing fails; the cancel test measures that
// partial file.
IoResult<void> pack(const fs::path& package, const fs::path& document,
                    const Progress& progress = always()) {
    // O_TRUNC gives the packer an empty file even where the path already exists.
    auto output = files::File::open(document, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (!output)
        return std::unexpected(output.error());
    return pack_recording(package, *output, progress);
}

// What Python's zipfile sees: the comment, then per entry its name, method, date, mode and host.
std::string python_view(const fs::path& path) {
    // Shifting external_attr right by 16 leaves the Unix mode, so 0o100644 is a regular file with
    // permissions 644. A method of 0 means stored, and host 3 means Unix. The path goes through a
    // shell, hence the quoting.
    return run("python3 -c 'import sys, zipfile\n"
               "z = zipfile.ZipFile(sys.argv[1])\n"
               "print(z.comment.decode())\n"
               "for i in z.infolist():\n"
               "    print(i.filename, i.compress_type, i.date_time, oct(i.external_attr >> 16),"
               " i.create_system)\n' " +
               quoted(path))
        .output;
}

// Needs at least one entry: with none, size() - 1 would wrap round to the largest index. The tests
// compare the result with the start of the central directory to show that no gap lies between
// them.
std::uint64_t end_of_last_entry(const OpenedArchive& archive) {
    return archive.index().locate(archive.entries().size() - 1)->end;
}

// document.json leads although "cursors/" sorts before it; the assets follow in byte order of
// their names. stray.txt is missing from the expected list because the manifest does not name it.
TEST(PackRecording, WritesTheDescriptorThenTheAssetsInByteOrder) {
    TempDir dir;
    auto document = dir / "a.movo";
    ASSERT_TRUE(pack(make_package(dir), document));

    EXPECT_EQ(run("python3 -m zipfile -t " + quoted(document)).status, 0);
    EXPECT_EQ(run("unzip -tq " + quoted(document)).status, 0);
    EXPECT_EQ(python_view(document),
              kNoEdit + "\n" +
                  "document.json 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n"
                  "cursors/arrow.png 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n"
                  "inputs/0.bin 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n"
                  "manifest.json 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n"
                  "segments/0/camera.mov 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n"
                  "segments/0/screen.mov 0 (1980, 1, 1, 0, 0, 0) 0o100644 3\n");
    EXPECT_EQ(run("unzip -p " + quoted(document) + " document.json").output, kNoEdit);

    // Inside this namespace the plain name finds archive::open before the open that fcntl.h
    // declares.
    auto archive = open(document);
    ASSERT_TRUE(archive) << archive.error();
    // Comparing a result with a plain value is false when the result holds an error, so this line
    // and the next also check that the reads succeeded.
    EXPECT_EQ(read_descriptor(*archive), format::Descriptor::create(std::nullopt));
    EXPECT_EQ(read_current_edit(*archive), std::nullopt);
    EXPECT_EQ(central_directory_start(*archive), end_of_last_entry(*archive));
}

// Each case damages a fresh package at a path its manifest still names, so the packer meets the
// damage while collecting its sources. The first three are refused with the packer's own message,
// while the missing file passes on the system's text and kind.
TEST(PackRecording, RefusesSourcesThatAreNoRegularFilesOfThePackage) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& package, const fs::path& outside)> arrange;
        ErrorKind kind;
        std::string message;
    };
    const std::string invalid = "Recording contains an invalid source file";
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& p, const fs::path&) {
             fs::remove(p / "inputs/0.bin");
             // The target resolves from inputs/ to an existing file inside the package, so being a
             // link is the one ground for refusal.
             fs::create_symlink("../cursors/arrow.png", p / "inputs/0.bin");
         },
         ErrorKind::InvalidData, invalid},
        {"a folder",
         [](const fs::path& p, const fs::path&) {
             fs::remove(p / "inputs/0.bin");
             // The path exists but is not a regular file, which a mere existence check would let
             // through.
             fs::create_directory(p / "inputs/0.bin");
         },
         ErrorKind::InvalidData, invalid},
        {"a file reached through a linked folder outside",
         [](const fs::path& p, const fs::path& outside) {
             write_file(outside / "screen.mov", "elsewhere");
             // The real folder has to go first, since a link cannot be created over an existing
             // name.
             fs::remove_all(p / "segments/0");
             fs::create_directory_symlink(outside, p / "segments/0");
             // With both files present outside, neither asset is missing, and the refusal has to
             // come from the linked parent folder.
             write_file(outside / "camera.mov", "elsewhere");
         },
         ErrorKind::InvalidData, invalid},
        {"a missing file",
         [](const fs::path& p, const fs::path&) { fs::remove(p / "inputs/0.bin"); },
         ErrorKind::NotFound, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto package = make_package(dir);
        // Lies beside the package, not in it, so whatever is reached through it is foreign to the
        // recording.
        fs::create_directory(dir / "outside");
        c.arrange(package, dir / "outside");
        auto packed = pack(package, dir / "a.movo");
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().kind(), c.kind);
        EXPECT_EQ(packed.error().message(), c.message);
    }
}

TEST(Archive, CancelAtTheFirstProgressCallStopsBeforeAnyAssetByte) {
    TempDir dir;
    auto package = make_package(dir);
    // Counts over both halves of the test: one call from pack and one from extract make the 2
    // expected at the end.
    int calls = 0;
    Progress refuse = [&](std::uint64_t done, std::uint64_t) {
        ++calls;
        // Progress is asked before the chunk is copied, so nothing is done yet at the first call.
        EXPECT_EQ(done, 0u);
        return false;
    };
    // The partial file measured below comes to 139 bytes: 30 + 13 + 49 for document.json, then 30
    // + 17 for the header of cursors/arrow.png, the first asset in byte order. The total is 0
    // asset bytes beyond that header.
    auto packed = pack(package, dir / "cancelled.movo", refuse);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), IoError(ErrorKind::Interrupted, "Project operation cancelled"));
    // document.json (a 30-byte header, its name, the descriptor) and the first asset's header.
    EXPECT_EQ(fs::file_size(dir / "cancelled.movo"),
              30 + 13 + kNoEdit.size() + 30 + std::string("cursors/arrow.png").size());

    // Extraction needs a complete archive, so the package is packed again without cancelling.
    ASSERT_TRUE(pack(package, dir / "a.movo"));
    auto archive = open(dir / "a.movo");
    auto extracted = extract(*archive, dir / "media", refuse);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), IoError(ErrorKind::Interrupted, "Project operation cancelled"));
    EXPECT_EQ(calls, 2);
    // The first file was created and stays empty; the caller discards the folder.
    EXPECT_EQ(fs::file_size(dir / "media/cursors/arrow.png"), 0u);
}

// An append puts the new entry where the old central directory began and writes a new directory
// behind it. Everything before that offset has to stay as it was, which is what makes an
// interrupted append recoverable.
TEST(AppendEdit, KeepsEveryByteBeforeTheOldIndexAndBecomesTheCurrentEdit) {
    TempDir dir;
    auto document = dir / "a.movo";
    ASSERT_TRUE(pack(make_package(dir), document));
    std::string before = read_file(document);
    // Taken before the append, because afterwards the directory starts further back and this
    // offset holds the new entry.
    std::uint64_t old_start = *central_directory_start(*open(document));

    const std::string name = "edits/00000000000000000007.json";
    ASSERT_TRUE(append_edit(document, name, R"({"cuts":[1,2]})"));

    std::string after = read_file(document);
    EXPECT_EQ(after.substr(0, old_start), before.substr(0, old_start));
    EXPECT_EQ(run("python3 -m zipfile -t " + quoted(document)).status, 0);
    EXPECT_EQ(run("unzip -tq " + quoted(document)).status, 0);
    auto archive = open(document);
    ASSERT_TRUE(archive) << archive.error();
    // Refers into `archive`, so it must not be used after `archive` is assigned anew below.
    const zip::Entry& added = archive->entries().back();
    EXPECT_EQ(added.name, name);
    // Snapshots are deflated (method 8), unlike the assets, which are stored.
    EXPECT_EQ(added.method, 8);
    EXPECT_EQ(added.header_offset, old_start);
    // The archive comment is what names the current edit. document.json keeps its original text,
    // as the unzip check on the next line shows, so an append has no earlier entry to change.
    EXPECT_EQ(archive->index().comment(), descriptor_naming(name));
    EXPECT_EQ(run("unzip -p " + quoted(document) + " document.json").output, kNoEdit);
    EXPECT_EQ(read_current_edit(*archive), R"({"cuts":[1,2]})");
    EXPECT_EQ(central_directory_start(*archive), end_of_last_entry(*archive));
    EXPECT_EQ(edit_snapshot_names(archive->entries()), std::vector<std::string>{name});

    // A snapshot of null means no edit: none is read and none is extracted.
    ASSERT_TRUE(append_edit(document, "edits/00000000000000000008.json", "null"));
    archive = open(document);
    // The snapshot entry exists, but its text null reads as no edit at all, the same answer a
    // fresh document gives.
    EXPECT_EQ(read_current_edit(*archive), std::nullopt);
    ASSERT_TRUE(extract(*archive, dir / "media", always()));
    EXPECT_FALSE(fs::exists(dir / "media/edit.json"));
}

// The three names fail for different reasons: a wrong extension, a ".." component and a name
// already taken. Each has to be found before the first write, since an append overwrites the old
// index.
TEST(AppendEdit, RefusesWithoutTouchingTheDocument) {
    TempDir dir;
    auto document = dir / "a.movo";
    ASSERT_TRUE(pack(make_package(dir), document));
    // Creates the name that the third case collides with.
    ASSERT_TRUE(append_edit(document, "edits/1.json", "{}"));
    std::string before = read_file(document);
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"edits/1.txt", "Invalid edit snapshot reference"},
        {"edits/../1.json", "Project path is not portable"},
        {"edits/1.json", "duplicate ZIP entry name \"edits/1.json\""},
    };
    for (const Case& c : cases) {
        auto appended = append_edit(document, c.name, "{}");
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().message(), c.message);
    }
    // One comparison after the loop is enough, as the cases share the document and a write by one
    // of them would still show.
    EXPECT_EQ(read_file(document), before);
}

// append_edit does not undo a failed write itself: the old index is partly overwritten and stays
// so. The promise checked here is narrower, that the bytes before it survive.
TEST(AppendEdit, InjectedFaultLeavesTheBytesBeforeTheOldIndexIntact) {
    TempDir dir;
    auto document = dir / "a.movo";
    ASSERT_TRUE(pack(make_package(dir), document));
    std::string before = read_file(document);
    std::uint64_t start = *central_directory_start(*open(document));
    // The new entry's local header is 30 bytes plus 12 for its name, 42 in all, so a cut after 40
    // falls inside the name.
    auto appended = append_edit(document, "edits/1.json", "{}", WriteFault{40});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ErrorKind::StorageFull);
    std::string after = read_file(document);
    EXPECT_EQ(after.substr(0, start), before.substr(0, start));
    // These 40 bytes held the start of the old index and now hold the torn header, which proves
    // that the fault struck during writing and not before it.
    EXPECT_NE(after.substr(start, 40), before.substr(start, 40));
}

TEST(Extract, WritesThePackageAndTheCurrentEditButNoMetadata) {
    TempDir dir;
    auto package = make_package(dir);
    auto document = dir / "a.movo";
    ASSERT_TRUE(pack(package, document));
    // The blank after the colon is deliberate: append_edit stores the text as given, and edit.json
    // is expected with the blank still in it.
    ASSERT_TRUE(append_edit(document, "edits/1.json", R"({"a": 1})"));
    auto archive = open(document);
    // Keeps each (done, total) pair, for the total and for the number of calls checked below.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    ASSERT_TRUE(extract(*archive, dir / "media", [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return true;
    }));

    for (const char* asset : {"manifest.json", "segments/0/screen.mov", "segments/0/camera.mov",
                              "inputs/0.bin", "cursors/arrow.png"})
        EXPECT_EQ(read_file(dir / "media" / asset), read_file(package / asset)) << asset;
    EXPECT_EQ(read_file(dir / "media/edit.json"), R"({"a": 1})");
    // document.json and the edits folder belong to the archive itself. The current edit comes out
    // under the name edit.json instead.
    EXPECT_FALSE(fs::exists(dir / "media/document.json"));
    EXPECT_FALSE(fs::exists(dir / "media/edits"));
    EXPECT_FALSE(fs::exists(dir / "media/stray.txt"));
    // The total counts metadata entries too. One call before each chunk and one that finds the
    // end, per file: the screen takes three chunks of at most 128 KiB.
    ASSERT_FALSE(calls.empty());
    // Besides the manifest, the sum is 300,000 for the screen, 6 for the camera, 3 for the cursor,
    // 49 for document.json and 8 for the snapshot; the input chunk adds 0.
    std::uint64_t total = calls.front().second;
    EXPECT_EQ(total,
              fs::file_size(package / "manifest.json") + 300'000 + 6 + 3 + kNoEdit.size() + 8);
    // In byte order of the assets: cursor 2, empty input 1, manifest 2, camera 2, screen 4,
    // together 11. Writing edit.json brings no call.
    EXPECT_EQ(calls.size(), 2u + 1u + 2u + 2u + 4u);
}

// A project archive crafted entry by entry: document.json, manifest.json, then `more`.
CraftedArchive project(std::vector<CraftedEntry> more,
                       std::string manifest = R"({"version":1,"segments":[{"screen":"s.mov"}]})",
                       std::string comment = kNoEdit) {
    // Cases rely on the positions: entry 0 is document.json and entry 1 is manifest.json, so they
    // can change or erase them by index.
    CraftedArchive archive;
    // Stays without an edit even when `comment` names one, because a document.json that names an
    // edit is refused.
    archive.entries.push_back({.name = "document.json", .data = kNoEdit});
    archive.entries.push_back({.name = "manifest.json", .data = manifest});
    for (CraftedEntry& entry : more)
        archive.entries.push_back(std::move(entry));
    archive.comment = std::move(comment);
    return archive;
}

// The one asset that the default manifest names.
CraftedEntry screen() {
    return {.name = "s.mov", .data = "screen"};
}

// A project archive of `count` entries, written by our own writer for its ZIP64 end records.
std::string many_entries(const fs::path& folder, std::size_t count) {
    auto path = folder / "many.movo";
    auto file = files::File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto writer = zip::Writer::create(file->fd());
    auto add = [&](std::string_view name, std::string_view data) {
        // The size is declared first, then exactly that many bytes are written and the entry is
        // closed, the order the writer asks for.
        EXPECT_TRUE(writer.start_stored(name, data.size()));
        EXPECT_TRUE(writer.write(files::as_bytes(data)));
        EXPECT_TRUE(writer.finish_entry());
    };
    add("document.json", kNoEdit);
    add("manifest.json", R"({"version":1,"segments":[{"screen":"s.mov"}]})");
    add("s.mov", "screen");
    // Starts at 3 for the three entries already added, so the archive ends up with exactly
    // `count`. Snapshot names are used because they need no mention in the manifest.
    for (std::size_t i = 3; i < count; ++i)
        add("edits/" + std::to_string(i) + ".json", "{}");
    // Has to come before finish, which writes the end records that carry the comment. EXPECT is
    // used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(writer.set_comment(kNoEdit));
    EXPECT_TRUE(writer.finish());
    return read_file(path);
}

// Each archive breaks a rule that can be judged from the index and the metadata, so the refusal
// must come before the target folder exists. What shows up only in the asset data is left to
// FailsAfterWritingWhenTheDataBetraysTheIndex.
TEST(Extract, RefusesInvalidArchivesBeforeWritingAnything) {
    // Declared outside the cases because the lambda that builds the 100,001 entries refers to it
    // when it runs.
    TempDir dir_for_many;
    struct Case {
        const char* what;
        // A function, not finished bytes, so that an archive is built when its case runs.
        std::function<std::string()> bytes;
        std::string message;  // "*" for any JSON reader message
    };
    const std::string invalid_entry = "Invalid or unsupported archive entry";
    // Source and preview are the same file, so a single asset entry makes up the whole image
    // project and its size alone sets the sum.
    const std::string image_manifest =
        R"({"version":1,"kind":"image","source":"sources/a.png","preview":"sources/a.png"})";
    // The declared size that makes an image archive sum to exactly 512 MiB.
    const std::uint64_t image_room =
        format::kImageExpansionLimit - kNoEdit.size() - image_manifest.size();
    const Case cases[] = {
        {"no ZIP archive", [] { return std::string("hello"); },
         "invalid ZIP archive: no end of central directory record"},
        {"no document.json",
         [] {
             auto a = project({screen()});
             a.entries.erase(a.entries.begin());
             return a.bytes();
         },
         "no entry named \"document.json\" in the archive"},
        {"a document.json naming an edit",
         [] {
             auto a = project({screen()});
             // Only the archive comment may name an edit; document.json is fixed from the time of
             // packing.
             a.entries[0].data = descriptor_naming("edits/1.json");
             return a.bytes();
         },
         "Invalid immutable document descriptor"},
        {"a document.json of 4,097 bytes",
         [] {
             auto a = project({screen()});
             // Trailing blanks keep the text valid JSON, so its length of 4,097 bytes is the sole
             // ground for refusal.
             a.entries[0].data = kNoEdit + std::string(4097 - kNoEdit.size(), ' ');
             return a.bytes();
         },
         "Project metadata is too large"},
        {"an empty comment",
         [] {
             // An empty comment is no JSON document, so the message comes from the JSON reader and
             // is matched by "*".
             return project({screen()}, R"({"version":1,"segments":[{"screen":"s.mov"}]})", "")
                 .bytes();
         },
         "*"},
        {"no manifest.json",
         [] {
             auto a = project({screen()});
             a.entries.erase(a.entries.begin() + 1);
             return a.bytes();
         },
         "no entry named \"manifest.json\" in the archive"},
        {"a manifest naming edit.json",
         [] { return project({}, R"({"version":1,"segments":[{"screen":"edit.json"}]})").bytes(); },
         "Asset uses a reserved document path"},
        {"100,001 entries", [&] { return many_entries(dir_for_many.path(), 100'001); },
         "Too many archive entries"},
        {"an extra notes.txt",
         [] {
             // The name is portable, but it is neither metadata, nor a snapshot, nor an asset of
             // the manifest.
             return project({screen(), {.name = "notes.txt"}}).bytes();
         },
         "Unexpected project entry"},
        {"an entry climbing out with ..",
         [] {
             return project({screen(), {.name = "../escape.txt"}}).bytes();
         },
         "Project path is not portable"},
        {"an absolute entry",
         [] {
             return project({screen(), {.name = "/tmp/escape.txt"}}).bytes();
         },
         "Project path is not portable"},
        {"a backslash climbing out",
         [] {
             return project({screen(), {.name = "..\\escape.txt"}}).bytes();
         },
         "Invalid project path"},
        {"names differing only in case",
         [] {
             // Both names are in the manifest and differ as bytes, but on a file system that
             // ignores case they would land in the same file.
             return project({{.name = "Sources/a.png"}, {.name = "sources/a.png"}},
                            R"({"version":1,"segments":[{"screen":"sources/a.png",)"
                            R"("camera":"Sources/a.png"}]})")
                 .bytes();
         },
         invalid_entry},
        {"a deflated asset",
         [] {
             // The CRC-32 and the inflated size are right, which leaves the method as the ground
             // for refusal.
             return project({{.name = "s.mov",
                              .data = deflated("screen"),
                              .method = 8,
                              .crc = crc_of("screen"),
                              .uncompressed_size = 6}})
                 .bytes();
         },
         invalid_entry},
        {"a stored asset whose sizes differ",
         [] {
             // The data is 6 bytes long and 7 are declared; for a stored entry the two sizes have
             // to agree.
             return project({{.name = "s.mov", .data = "screen", .uncompressed_size = 7}}).bytes();
         },
         invalid_entry},
        {"a symbolic link",
         [] {
             // The high byte of version_made_by, 3, says Unix, so the upper 16 bits of the
             // attributes are a mode; 0120777 marks a symbolic link.
             return project({{.name = "s.mov",
                              .data = "target",
                              .version_made_by = 0x0314,
                              .external_attributes = 0120777u << 16}})
                 .bytes();
         },
         invalid_entry},
        {"a Unix folder",
         [] {
             // The name has no trailing slash, so the mode 040755 is what gives the folder away.
             return project({{.name = "s.mov",
                              .version_made_by = 0x0314,
                              .external_attributes = 040755u << 16}})
                 .bytes();
         },
         invalid_entry},
        {"an MS-DOS folder",
         [] {
             // A high byte of 0 says MS-DOS, where attribute bit 0x10 marks a folder.
             return project(
                        {{.name = "s.mov", .version_made_by = 0x0014, .external_attributes = 0x10}})
                 .bytes();
         },
         invalid_entry},
        {"an encrypted asset",
         [] { return project({{.name = "s.mov", .data = "screen", .flags = 0x0801}}).bytes(); },
         invalid_entry},
        {"an edit snapshot declaring more than 16 MiB",
         [] {
             // The data inflates to 2 bytes; the declared size alone is enough to refuse it.
             return project({screen(),
                             {.name = "edits/1.json",
                              .data = deflated("{}"),
                              .method = 8,
                              .crc = crc_of("{}"),
                              .uncompressed_size = format::kManifestLimit + 1}})
                 .bytes();
         },
         "Project metadata is too large"},
        {"an image archive one byte past 512 MiB",
         [&] {
             // Two metadata entries plus this declared size come to the limit plus one. No data is
             // needed, because the sum is taken from the index.
             return project({{.name = "sources/a.png",
                              .uncompressed_size = image_room + 1,
                              .compressed_size = image_room + 1}},
                            image_manifest)
                 .bytes();
         },
         "Archive expands beyond the project limit"},
        {"an image archive of exactly 512 MiB, whose data is not there",
         [&] {
             // The sum equals the limit and passes, so the next check, on where the data lies, is
             // the one that fails. That shows the limit itself is still allowed.
             return project({{.name = "sources/a.png",
                              .uncompressed_size = image_room,
                              .compressed_size = image_room}},
                            image_manifest)
                 .bytes();
         },
         "invalid ZIP archive: entry data lies outside the file"},
        {"entries sharing their data",
         [] {
             // The screen declares its data to run over the next entry's header.
             return project({{.name = "s.mov",
                              .data = "screen",
                              .uncompressed_size = 40,
                              .compressed_size = 40},
                             {.name = "edits/1.json", .data = "{}"}})
                 .bytes();
         },
         "invalid ZIP archive: entries overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "sub/a.movo", c.bytes());
        // Some archives are refused by open and others by extract. Called on the spot, the lambda
        // folds both into one result, so a case need not say which step refuses it.
        auto extracted = [&]() -> IoResult<void> {
            auto archive = open(dir / "sub/a.movo");
            if (!archive)
                return std::unexpected(archive.error());
            return extract(*archive, dir / "sub/media", always());
        }();
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error().kind(), ErrorKind::InvalidData);
        if (c.message == "*") {
            EXPECT_FALSE(extracted.error().message().empty());
        } else {
            EXPECT_EQ(extracted.error().message(), c.message);
        }
        // The folder itself must be absent, not merely empty.
        EXPECT_FALSE(fs::exists(dir / "sub/media"));
        EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    }
}

// The counterpart to the refused deflated asset: a snapshot may be deflated. Its CRC-32 and size
// describe the inflated text "[1]", 3 bytes, and the comment has to name it for it to become
// edit.json.
TEST(Extract, AcceptsADeflatedEditSnapshot) {
    TempDir dir;
    write_file(dir / "a.movo", project({screen(),
                                        {.name = "edits/1.json",
                                         .data = deflated("[1]"),
                                         .method = 8,
                                         .crc = crc_of("[1]"),
                                         .uncompressed_size = 3}},
                                       R"({"version":1,"segments":[{"screen":"s.mov"}]})",
                                       descriptor_naming("edits/1.json"))
                                   .bytes());
    auto archive = open(dir / "a.movo");
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_TRUE(extract(*archive, dir / "media", always()));
    EXPECT_EQ(read_file(dir / "media/s.mov"), "screen");
    EXPECT_EQ(read_file(dir / "media/edit.json"), "[1]");
}

// These archives have an acceptable index, and the contradiction comes out during extraction: an
// asset or a snapshot that is not there, or data that does not match its checksum.
TEST(Extract, FailsAfterWritingWhenTheDataBetraysTheIndex) {
    struct Case {
        const char* what;
        CraftedArchive archive;
        std::string message;
    };
    const Case cases[] = {
        {"a manifest naming an asset the archive lacks",
         project({screen()}, R"({"version":1,"segments":[{"screen":"s.mov","camera":"c.mov"}]})"),
         "Recording source is missing"},
        {"a current descriptor naming an absent snapshot",
         project({screen()}, R"({"version":1,"segments":[{"screen":"s.mov"}]})",
                 descriptor_naming("edits/1.json")),
         "no entry named \"edits/1.json\" in the archive"},
        {"a wrong CRC-32", project({{.name = "s.mov", .data = "screen", .crc = 1}}),
         "invalid ZIP archive: CRC-32 mismatch in \"s.mov\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.movo", c.archive.bytes());
        auto archive = open(dir / "a.movo");
        // Opening has to succeed, so that the error below is known to come from extract.
        ASSERT_TRUE(archive) << archive.error();
        auto extracted = extract(*archive, dir / "media", always());
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error().kind(), ErrorKind::InvalidData);
        EXPECT_EQ(extracted.error().message(), c.message);
    }
}

// A ZIP without entries opens as a valid archive, but the start of its directory is reported as an
// error, not as an offset.
TEST(CentralDirectoryStart, FailsOnAnArchiveWithoutEntries) {
    TempDir dir;
    write_file(dir / "empty.zip", CraftedArchive{}.bytes());
    auto archive = open(dir / "empty.zip");
    ASSERT_TRUE(archive) << archive.error();
    auto start = central_directory_start(*archive);
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().message(), "Empty archive");
}

}  // namespace
}  // namespace pimo_capture_project_storage::archive
