// The fixed-layout records of the ZIP container (little-endian fields), shared by the reader and
// the writer: signatures, sizes, the ZIP64 sentinels and the settings every written entry carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pimo_capture_project_storage::zip::records {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint32_t kSentinel32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kSentinel16 = 0xFFFF;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;

// Host systems in the upper byte of "version made by".
inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostMacOs = 19;

// Every entry this store writes is dated 1980-01-01 00:00:00 and is a regular file 0100644,
// so that the same package always packs to the same bytes.
inline constexpr std::uint16_t kDosDate = 0x0021;
inline constexpr std::uint16_t kDosTime = 0;
inline constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;

inline std::uint16_t load16(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                      std::to_integer<unsigned>(bytes[at + 1]) << 8);
}
inline std::uint32_t load32(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(load16(bytes, at)) |
           static_cast<std::uint32_t>(load16(bytes, at + 2)) << 16;
}
inline std::uint64_t load64(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint64_t>(load32(bytes, at)) |
           static_cast<std::uint64_t>(load32(bytes, at + 4)) << 32;
}

// Appends little-endian fields to a byte buffer.
class Builder {
  public:
    explicit Builder(std::vector<std::byte>& out) : out_(out) {}
    Builder& u16(std::uint64_t value) { return put(value, 2); }
    Builder& u32(std::uint64_t value) { return put(value, 4); }
    Builder& u64(std::uint64_t value) { return put(value, 8); }
    Builder& bytes(std::string_view text) {
        for (char c : text)
            out_.push_back(static_cast<std::byte>(c));
        return *this;
    }
    Builder& bytes(std::span<const std::byte> data) {
        out_.insert(out_.end(), data.begin(), data.end());
        return *this;
    }

  private:
    Builder& put(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            out_.push_back(static_cast<std::byte>(value >> (8 * i)));
        return *this;
    }
    std::vector<std::byte>& out_;
};

}  // namespace pimo_capture_project_storage::zip::records
