// Packs a 500 MB recording project (four screen movies, a camera movie, 200 input chunks and a few
// cursors, mostly stored media) into a `.movo` archive and extracts it again, against `zip -0` and
// `unzip` on the same files, beside a plain `cp -r` of the package as the speed of the disk; the
// five take turns round by round, on a dropped page cache when run as root. Prints the median time
// of each, its throughput and our speed as a ratio of the reference's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "project-storage/src/archive.hpp"
#include "project-storage/src/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace archive = pimo_capture_project_storage::archive;
namespace files = pimo_capture_project_storage::files;

constexpr int kRuns = 5;
constexpr std::size_t kMiB = 1024 * 1024;

void write_random(const fs::path& path, std::size_t size, std::mt19937_64& random) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(kMiB / 8);
    for (std::size_t written = 0; written < size;) {
        for (auto& word : block)
            word = random();
        std::size_t n = std::min(size - written, kMiB);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// The package: about 500 MB, as a long recording with a camera leaves it.
std::uint64_t make_package(const fs::path& package) {
    std::mt19937_64 random(7);
    std::string segments;
    std::uint64_t total = 0;
    for (int s = 0; s < 4; ++s) {
        std::string folder = "segments/" + std::to_string(s) + "/";
        write_random(package / (folder + "screen.mov"), 110 * kMiB, random);
        total += 110 * kMiB;
        std::string chunks;
        for (int c = 0; c < 50; ++c) {
            std::string chunk = folder + "inputs/" + std::to_string(c) + ".bin";
            write_random(package / chunk, 16 * 1024, random);
            total += 16 * 1024;
            chunks += std::string(c ? "," : "") + R"({"path":")" + chunk + "\"}";
        }
        std::string camera = s == 0 ? R"(,"camera":"segments/0/camera.mov")" : "";
        segments += std::string(s ? "," : "") + R"({"screen":")" + folder + "screen.mov\"" +
                    camera + R"(,"chunks":[)" + chunks + "]}";
    }
    write_random(package / "segments/0/camera.mov", 40 * kMiB, random);
    total += 40 * kMiB;
    std::string cursors;
    for (int c = 0; c < 4; ++c) {
        std::string cursor = "cursors/" + std::to_string(c) + ".png";
        write_random(package / cursor, 4096, random);
        total += 4096;
        cursors += std::string(c ? "," : "") + "\"" + std::to_string(c) + R"(":{"path":")" +
                   cursor + "\"}";
    }
    std::ofstream(package / "manifest.json")
        << R"({"version":1,"segments":[)" << segments << R"(],"cursors":{)" << cursors << "}}";
    return total;
}

// Empties the page cache when the benchmark may (as root): every contender then reads from the
// disk. Otherwise the turned order of the rounds keeps the warm cache from favouring one.
bool drop_caches() {
    sync();
    std::FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!control)
        return false;
    const bool dropped = std::fputs("3", control) >= 0;
    return std::fclose(control) == 0 && dropped;
}

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

std::string quoted(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

}  // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("pimo-archive-bench-" + files::random_name_part());
    fs::path package = root / "package";
    std::uint64_t bytes = make_package(package);
    fs::path ours_movo = root / "ours.movo";
    fs::path zip_file = root / "reference.zip";
    fs::path media = root / "media";
    auto always = [](std::uint64_t, std::uint64_t) { return true; };

    fs::path copy = root / "copy";
    const bool cold = drop_caches();
    auto before = [&](std::function<void()> clear) {
        return [clear = std::move(clear), cold] {
            clear();
            if (cold)
                drop_caches();
        };
    };
    auto shell = [](const std::string& command, const char* what) {
        return [command, what] { must(std::system(command.c_str()) == 0, what); };
    };
    // zip stores the same files; -X leaves out the extra fields we do not write either.
    const auto spreads = pimo_bench::interleaved_ms(
        kRuns, {{before([&] { fs::remove(ours_movo); }),
                 [&] {
                     auto out = files::File::open(ours_movo, O_RDWR | O_CREAT | O_TRUNC, 0644);
                     must(out && archive::pack_recording(package, *out, always), "packing");
                 }},
                {before([&] { fs::remove(zip_file); }),
                 shell("cd " + quoted(package) + " && zip -0 -q -r -X " + quoted(zip_file) + " .",
                       "zip -0")},
                {before([&] { fs::remove_all(media); }),
                 [&] {
                     auto opened = archive::open(ours_movo);
                     must(opened && archive::extract(*opened, media, always), "extraction");
                 }},
                {before([&] { fs::remove_all(media); }),
                 shell("unzip -q " + quoted(ours_movo) + " -d " + quoted(media), "unzip")},
                {before([&] { fs::remove_all(copy); }),
                 shell("cp -r " + quoted(package) + " " + quoted(copy), "cp -r")}});
    const double pack_ms = spreads[0].median, zip_ms = spreads[1].median,
                 extract_ms = spreads[2].median, unzip_ms = spreads[3].median,
                 copy_ms = spreads[4].median;
    fs::remove_all(root);

    auto rate = [&](double ms) { return double(bytes) / double(kMiB) / (ms / 1000.0); };
    std::printf(
        "Project archive of %.0f MB of stored media, median of %d interleaved rounds, %s\n",
        double(bytes) / 1e6, kRuns,
        cold ? "page cache dropped before each run" : "warm caches, order turned each round");
    std::printf("  pack:    ours %7.1f ms (%6.0f MiB/s)  zip -0 %7.1f ms (%6.0f MiB/s)  %5.2fx\n",
                pack_ms, rate(pack_ms), zip_ms, rate(zip_ms), zip_ms / pack_ms);
    std::printf("  extract: ours %7.1f ms (%6.0f MiB/s)  unzip  %7.1f ms (%6.0f MiB/s)  %5.2fx\n",
                extract_ms, rate(extract_ms), unzip_ms, rate(unzip_ms), unzip_ms / extract_ms);
    std::printf(
        "  disk:    cp -r %7.1f ms (%6.0f MiB/s); packing runs at %.2fx and extraction at "
        "%.2fx of its speed\n",
        copy_ms, rate(copy_ms), copy_ms / pack_ms, copy_ms / extract_ms);
    pimo_bench::print_load_average();
    return 0;
}
