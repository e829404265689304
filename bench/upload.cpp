// Uploads a 20 MB PNG to a local HTTPS server through the web service client's share upload, and
// the same multipart body with the curl program, in one run and to the same server. Prints the
// median time of each, their throughput, and our throughput as a ratio of curl's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api-client/src/api_client.hpp"
#include "api-client/src/share.hpp"
#include "api-client/tests/support/test_server.hpp"
#include "bench/median.hpp"

namespace {

namespace client = pimo_capture_api_client;
using client::testing_support::Exchange;
using client::testing_support::TestAuthority;
using client::testing_support::TestServer;

// Megabytes are decimal here, matching the divisions by 1e6 in the report.
constexpr std::size_t kPngBytes = 20 * 1000 * 1000;
constexpr int kRuns = 7;

// The server's answer to every upload. Its size field repeats kPngBytes as a literal and does not
// follow a change to that constant.
constexpr std::string_view kListed =
    R"({"id":"AbCdEfGhIjKlMnOpQrSt-_","url":"https://pimo.link/a","imageUrl":"i",)"
    R"("thumbnailUrl":"t","size":20000000,"createdAt":"2026-10-05T01:02:03Z"})";

// Takes a copy, so sorting leaves the caller's order alone. Seven values give index 3, the fourth
// smallest; an even count gives the upper of the middle two. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One upload by the curl program; its own measure of the transfer, in seconds.
double curl_upload(const std::string& url, const std::filesystem::path& ca,
                   const std::filesystem::path& body, const std::string& boundary) {
    // The response body goes to /dev/null, leaving only the time on standard output. --fail turns
    // an HTTP error into a non-zero exit, --data-binary sends the file unaltered, and the empty
    // Expect header stops curl from waiting for a 100 Continue before the body.
    const std::string command =
        "curl --silent --show-error --fail --output /dev/null --write-out '%{time_total}' "
        "--cacert '" +
        ca.string() + "' -H 'Authorization: Bearer token' -H 'Expect:' " +
        "-H 'Content-Type: multipart/form-data; boundary=" + boundary + "' --data-binary '@" +
        body.string() + "' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        std::perror("curl");
        std::exit(1);
    }
    // Reading one byte less than the zeroed buffer holds keeps a terminator in place for strtod.
    char output[64] = {};
    const std::size_t n = std::fread(output, 1, sizeof output - 1, pipe);
    // pclose waits for curl and yields its exit status, so the output is trusted only after a zero
    // status and at least one byte.
    if (::pclose(pipe) != 0 || n == 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return std::strtod(output, nullptr);
}

}  // namespace

int main() {
    // The fixed seed makes the payload the same in every run of the benchmark.
    std::mt19937_64 random(7);
    std::vector<std::uint8_t> png(kPngBytes);
    for (auto& byte : png)
        byte = static_cast<std::uint8_t>(random());

    TestAuthority authority;
    TestServer server(authority, [](Exchange& x) { x.respond_json(201, kListed); });
    const std::string url = server.url("/shares");

    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char folder_template[] = "/tmp/pimo-upload-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folder_template);
    const std::string boundary = client::share::boundary();
    // Framed once, outside the timing. Curl posts these bytes as they are, so its Content-Type
    // header must carry this same boundary.
    const auto body = client::share::multipart_frame(boundary, png);
    write_file(folder / "body", body.data(), body.size());
    write_file(folder / "ca.pem", authority.ca_pem().data(), authority.ca_pem().size());

    const client::share::UploadProgress go_on = [](float) { return true; };
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        // A new client each time, so that both sides pay for their own connection.
        auto api = *client::ApiClient::create(server.url("/"), {authority.ca_pem(), {}});
        // Started after the client is built, so only the share_png call is timed; curl's own
        // figure likewise leaves out launching its process.
        const auto start = std::chrono::steady_clock::now();
        const auto shared = api->share_png("token", png, go_on);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!shared) {
            std::fprintf(stderr, "upload failed: %s\n", shared.error().display().c_str());
            return 1;
        }
        ours.push_back(took.count());
        theirs.push_back(curl_upload(url, folder / "ca.pem", folder / "body", boundary));
    }
    std::filesystem::remove_all(folder);

    // Throughput counts the whole multipart body, and both sides use the same figure. The ratio
    // below therefore reduces to the times: 0.2 s for curl against 0.1 s for ours gives 2.00.
    const double mb = static_cast<double>(body.size()) / 1e6;
    const double our_s = median(ours), their_s = median(theirs);
    std::printf("upload of a %.0f MB PNG to 127.0.0.1 over TLS, median of %d runs\n",
                static_cast<double>(kPngBytes) / 1e6, kRuns);
    std::printf("  share_png  %8.1f ms  %8.1f MB/s\n", our_s * 1e3, mb / our_s);
    std::printf("  curl       %8.1f ms  %8.1f MB/s\n", their_s * 1e3, mb / their_s);
    std::printf("  throughput ratio share_png / curl: %.2f\n", their_s / our_s);
    pimo_bench::print_load_average();
    return 0;
}
