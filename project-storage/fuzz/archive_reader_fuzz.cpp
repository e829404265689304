// Feeds arbitrary bytes to the archive reader as a document: opening, both descriptors, the
// current edit, the index position, reading every entry, extracting into a scratch folder, and
// appending an edit, which must keep every byte before the old central directory and read back.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/fuzz/scratch.hpp"
#include "project-storage/src/archive.hpp"
#include "project-storage/src/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace archive = pimo_capture_project_storage::archive;
namespace files = pimo_capture_project_storage::files;

std::string read_whole(const fs::path& path) {
    std::string bytes;
    auto file = files::File::open(path, O_RDONLY);
    if (!file)
        return bytes;
    std::array<std::byte, 65536> chunk;
    for (;;) {
        auto got = files::read_some(file->fd(), chunk);
        if (!got || *got == 0)
            return bytes;
        bytes.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
}

void write_whole(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    auto file = files::File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file || !files::write_all(file->fd(), {reinterpret_cast<const std::byte*>(data), size}))
        std::abort();
}

void read_entries(const archive::OpenedArchive& opened) {
    std::array<std::byte, 4096> chunk;
    for (std::size_t i = 0; i < opened.entries().size(); ++i) {
        auto entry = opened.index().open(i);
        // A bound on the bytes read keeps one input from running for long.
        for (int reads = 0; entry && reads < 64; ++reads) {
            auto got = entry->read(chunk);
            if (!got || *got == 0)
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path document = pimo_fuzz::scratch() / "input.movo";
    const fs::path media = pimo_fuzz::scratch() / "media";
    write_whole(document, data, size);

    auto opened = archive::open(document);
    if (!opened)
        return 0;
    (void)archive::read_descriptor(*opened);
    (void)archive::read_current_edit(*opened);
    (void)archive::central_directory_start(*opened);
    (void)archive::edit_snapshot_names(opened->entries());
    read_entries(*opened);
    (void)archive::extract(*opened, media, [](std::uint64_t, std::uint64_t) { return true; });
    std::error_code ignored;
    fs::remove_all(media, ignored);

    const std::uint64_t central = opened->index().central_directory_offset();
    const std::string before = read_whole(document);
    const std::string name = "edits/99999999999999999999.json";
    if (archive::append_edit(document, name, "{\"fuzz\":1}")) {
        const std::string after = read_whole(document);
        if (after.compare(0, central, before, 0, central) != 0)
            std::abort();  // an append wrote before the old central directory
        auto again = archive::open(document);
        if (!again)
            std::abort();  // an append left an archive its own reader refuses
        auto index = again->index().find(name);
        if (!index)
            std::abort();
        auto entry = again->index().open(*index);
        if (!entry)
            std::abort();
        std::array<std::byte, 64> chunk;
        auto got = entry->read(chunk);
        if (!got ||
            std::string(reinterpret_cast<const char*>(chunk.data()), *got) != "{\"fuzz\":1}")
            std::abort();  // the appended snapshot does not read back
    }
    return 0;
}
