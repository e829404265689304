// Serves the Settings page and every file it loads from the page store (lookup, Brotli decoding,
// the policy header) and, as the reference, reads the same plain files from a folder on disk for
// each request, as a static file server does; the two take turns round by round. Prints the time
// of each for one page load and the ratio store / disk, and the stored size against the plain size.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/src/shell/context.hpp"
#include "app/src/shell/pages.hpp"
#include "bench/median.hpp"

namespace pages = pimo_capture_lib::shell::pages;

int main() {
    const auto& assets = pages::embedded_assets();
    auto context = pimo_capture_lib::shell::context::generated_context(assets, {});
    auto serve = pages::resolver(pages::Source::embedded(assets), context.security_policy);

    // The document and what it names: every script and style sheet it links.
    auto document = serve("/settings.html");
    if (!document) {
        std::fprintf(stderr, "%s\n", document.error().c_str());
        return 1;
    }
    std::string html(document->body.begin(), document->body.end());
    std::vector<std::string> paths{"/settings.html"};
    for (auto at = html.find("/assets/"); at != std::string::npos;
         at = html.find("/assets/", at + 1))
        paths.push_back(html.substr(at, html.find('"', at) - at));

    // The reference's folder: the plain files under their page paths.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("pimo-page-serving-bench-" + std::to_string(getpid()));
    std::size_t plain_bytes = 0, stored_bytes = 0;
    for (const auto& path : paths) {
        const auto body = serve(path)->body;
        plain_bytes += body.size();
        const auto file = folder / path.substr(1);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
        for (const auto& stored : assets.assets) {
            if (stored.path == path)
                stored_bytes += stored.brotli.size();
        }
    }

    std::size_t sink = 0;
    const auto spreads = pimo_bench::interleaved_ms(
        31, {{{},
              [&] {
                  for (const auto& path : paths)
                      sink += serve(path)->body.size();
              }},
             {{}, [&] {
                  for (const auto& path : paths) {
                      std::ifstream file(folder / path.substr(1), std::ios::binary);
                      sink += std::vector<char>(std::istreambuf_iterator<char>(file), {}).size();
                  }
              }}});
    std::filesystem::remove_all(folder);
    const double store_ms = spreads[0].median, disk_ms = spreads[1].median;
    std::printf("Settings page, %zu files: %zu plain bytes, %zu stored (%.2f of plain)\n",
                paths.size(), plain_bytes, stored_bytes,
                double(stored_bytes) / double(plain_bytes));
    std::printf("served from the store: %.3f ms per load; read from files on disk: %.3f ms\n",
                store_ms, disk_ms);
    std::printf("ratio store / disk: %.1f (checksum %zu)\n", store_ms / disk_ms, sink);
    pimo_bench::print_load_average();
    return 0;
}
