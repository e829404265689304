// What the updater's tests share: a scratch folder, minisign keys made when the test runs (the
// payloads are signed by Debian's `minisign`, a signer other than ours), release archives made
// with `tar`, and a local HTTPS server that serves a manifest and a release.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api-client/tests/support/test_server.hpp"

namespace pimo_framework::updater::testing_support {

namespace support = pimo_capture_api_client::testing_support;

// A folder removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A minisign key pair in `folder`.
class SigningKey {
  public:
    SigningKey(const std::filesystem::path& folder, const std::string& name);
    // The base64 of the public-key file: the form the updater is configured with.
    const std::string& public_key() const { return public_key_; }
    // The signature file of `file`, with `trusted_comment`; `legacy` signs the file itself
    // rather than its BLAKE2b-512 digest.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const;

  private:
    std::filesystem::path secret_;
    std::string public_key_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// A gzip-compressed tar of the files, each named by its path relative to the archive's root.
std::string make_archive(const std::filesystem::path& scratch,
                         const std::map<std::string, std::string>& files);
// Every file under `folder`, by relative name, with its contents.
std::map<std::string, std::string> files_under(const std::filesystem::path& folder);

// A local HTTPS server serving one manifest at /public/capture/latest.json and one release at
// /release, with or without a Content-Length.
class ReleaseServer {
  public:
    ReleaseServer();
    std::string manifest_url() const { return server_.url("/public/capture/latest.json"); }
    std::string release_url() const { return server_.url("/release"); }
    const std::string& ca_pem() const { return authority_.ca_pem(); }

    // The manifest offers `version` for linux-x86_64 at /release with `signature`.
    void offer(const std::string& version, const std::string& signature);
    void set_manifest(std::string body, int status = 200);
    void set_release(std::string bytes, bool announce_length = true);

  private:
    support::TestAuthority authority_;
    mutable std::mutex mutex_;  // guards the answers below
    std::string manifest_;
    int manifest_status_ = 404;
    std::string release_;
    bool announce_length_ = true;
    support::TestServer server_;
};

}  // namespace pimo_framework::updater::testing_support
