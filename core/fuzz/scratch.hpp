// What the fuzz targets of stored files share: a scratch folder of the process, memory-backed when
// the machine has it (readers flush what they write), removed at exit; whole-file writes and reads
// in it; an input split into the several files it stands for; and a quiet log.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/src/log.hpp"

namespace pimo_fuzz {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        namespace fs = std::filesystem;
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "pimo-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

// An empty folder `name` in the scratch folder, whatever an earlier input left there.
inline std::filesystem::path fresh_folder(std::string_view name) {
    const std::filesystem::path folder = scratch() / name;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        std::abort();
}

// The file's bytes; none when it cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Readers warn about most inputs: the lines are still made, but not printed.
inline void quiet_log() {
    static const bool is_quiet = (pimo_capture_core::log::set_stdout(false), true);
    (void)is_quiet;
}

inline void check(bool holds) {
    if (!holds)
        std::abort();
}

// The input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Hands the input after its first byte to one of `readers`, picked by that byte; an empty input
// reads nothing.
template <typename... Reader>
void by_first_byte(const std::uint8_t* data, std::size_t size, const Reader&... readers) {
    if (size == 0)
        return;
    const std::string_view rest = text_of(data + 1, size - 1);
    const std::size_t pick = data[0] % sizeof...(Reader);
    std::size_t index = 0;
    ((index++ == pick ? (void)readers(rest) : void()), ...);
}

// An input that stands for several files holds them one after the other, each ended by this line.
inline constexpr std::string_view kPartEnd = "\n#pimo-fuzz-part\n";

// The first `count` parts of the input; the last takes the rest, and missing ones are empty.
inline std::vector<std::string_view> parts(std::string_view text, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t end = text.find(kPartEnd);
        if (end == std::string_view::npos)
            break;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + kPartEnd.size());
    }
    out.push_back(text);
    out.resize(count);
    return out;
}

}  // namespace pimo_fuzz
