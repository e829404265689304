// SHA-256 as the store writes it: 64 lowercase hexadecimal digits, most significant nibble first.
// It names workspaces after their document's path and fingerprints a save's journal.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pimo_capture_project_storage::digest {

// A SHA-256 fed piece by piece.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest as 64 lowercase hexadecimal digits; the hash is spent afterwards.
    std::string hex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace pimo_capture_project_storage::digest
