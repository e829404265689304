/*
 * Makes what an update test needs on disk and over HTTPS. Keys, signatures and archives come from
 * command-line tools run through the shell, and their output files are read back as byte strings.
 * A test hands those bytes to the server, which keeps the current manifest and release behind one
 * mutex and answers each request from a copy.
 */
#include "framework/tests/support/update_fixture.hpp"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pimo_framework::updater::testing_support {

namespace fs = std::filesystem;

namespace {

// The assertion returns from this function only, so a caller carries on after a failed command.
// The value is a wait status, not an exit code: exit 1 shows as 256.
void run(const std::string& command) {
    const int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << command;
}

std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the terminating NUL that OpenSSL
    // writes: 5 bytes need 4 * 2 + 1 = 9. The resize below drops the NUL, leaving 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern becomes
    // the real path.
    std::string pattern = (fs::path(base && *base ? base : "/tmp") / "pimo-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "cannot make a scratch folder";
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

SigningKey::SigningKey(const fs::path& folder, const std::string& name)
    : secret_(folder / (name + ".sec")) {
    const fs::path public_file = folder / (name + ".pub");
    // -W makes a key without a password; otherwise minisign would stop to ask for one.
    run(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null", public_file.string(),
                    secret_.string()));
    public_key_ = base64(read_file(public_file));
}

std::string SigningKey::sign(const fs::path& file, const std::string& trusted_comment,
                             bool legacy) const {
    const fs::path signature = file.string() + ".minisig";
    // Removed first, so that a failed signing yields an empty string and not the signature of an
    // earlier call.
    fs::remove(signature);
    run(fmt::format("minisign -S {} -W -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null",
                    legacy ? "-l" : "", secret_.string(), file.string(), signature.string(),
                    trusted_comment));
    return read_file(signature);
}

// A file that cannot be opened reads as empty, with no error raised.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string make_archive(const fs::path& scratch, const std::map<std::string, std::string>& files) {
    const fs::path tree = scratch / "archive-tree";
    // The tree is emptied on each call, so files of an earlier archive do not slip into this one.
    fs::remove_all(tree);
    fs::create_directories(tree);
    for (const auto& [name, bytes] : files)
        write_file(tree / name, bytes);
    const fs::path archive = scratch / "archive.tar.gz";
    // -C keeps the scratch path out of the archive: "bin/app" is stored as "./bin/app".
    run(fmt::format("tar -czf '{}' -C '{}' .", archive.string(), tree.string()));
    return read_file(archive);
}

// Empty folders leave no trace in the result, since only regular files are entered.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return files;
}

// The server is the last member, so the fields its handler reads are built before it and destroyed
// after it. The handler copies an answer under the lock and unlocks before sending, so a slow
// client does not hold up a setter.
ReleaseServer::ReleaseServer()
    : server_(authority_, [this](support::Exchange& exchange) {
          std::unique_lock lock(mutex_);
          if (exchange.request().target == "/public/capture/latest.json") {
              auto [status, body] = std::pair{manifest_status_, manifest_};
              lock.unlock();
              exchange.respond_json(status, body);
              return;
          }
          if (exchange.request().target != "/release") {
              lock.unlock();
              exchange.respond(404);
              return;
          }
          auto [bytes, announce] = std::pair{release_, announce_length_};
          lock.unlock();
          if (announce) {
              exchange.respond(200, {{"Content-Type", "application/gzip"}}, bytes);
              return;
          }
          // Without a Content-Length, closing the connection is what marks the end of the body.
          exchange.send(
              "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: "
              "close\r\n\r\n");
          exchange.send(bytes);
          exchange.close();
      }) {}

// Goes through set_manifest with its default status, so the first offer also turns the initial 404
// into a 200.
void ReleaseServer::offer(const std::string& version, const std::string& signature) {
    nlohmann::json manifest = {
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", release_url()}, {"signature", signature}}}}}};
    set_manifest(manifest.dump());
}

void ReleaseServer::set_manifest(std::string body, int status) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
}

void ReleaseServer::set_release(std::string bytes, bool announce_length) {
    std::lock_guard lock(mutex_);
    release_ = std::move(bytes);
    announce_length_ = announce_length;
}

}  // namespace pimo_framework::updater::testing_support
