// Helpers shared by the store's tests: a scratch folder removed afterwards, whole-file reads and
// writes, running an independent ZIP tool, and crafting ZIP archives byte by byte, so that the
// reader meets archives its own writer would never make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_capture_project_storage::testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

struct CommandResult {
    int status = -1;
    std::string output;
};
// Runs a shell command and collects its standard output and error.
CommandResult run(const std::string& command);
std::string quoted(const std::filesystem::path& path);

// One entry of a crafted archive. Unset overrides take the value the data implies.
struct CraftedEntry {
    std::string name{};
    std::string data{};  // the bytes as stored (already deflated for method 8)
    std::uint16_t method = 0;
    std::uint16_t flags = 0x0800;
    std::uint16_t version_made_by = 0x0314;
    std::uint32_t external_attributes = 0100644u << 16;
    std::optional<std::uint32_t> crc{};
    std::optional<std::uint64_t> uncompressed_size{};
    std::optional<std::uint64_t> compressed_size{};
    std::optional<std::string> local_name{};
    // Sizes in a ZIP64 extra field of the central record, the plain fields set to 0xFFFFFFFF.
    bool is_zip64 = false;
    // Bytes right after the data, such as a data descriptor.
    std::string trailer{};
    // Placed behind the central directory instead of before it.
    bool is_after_central = false;
};

struct CraftedArchive {
    std::vector<CraftedEntry> entries{};
    std::string comment{};
    // Bytes between the central directory and the end record.
    std::string gap_after_central{};
    std::string bytes() const;
};

// The raw deflate form of `data`, as ZIP method 8 stores it.
std::string deflated(std::string_view data);
std::uint32_t crc_of(std::string_view data);

}  // namespace pimo_capture_project_storage::testing_support
