// Serves the Settings page and every file it loads from the page store (lookup, Brotli decoding,
// the policy header) and, as the reference, copies the same plain bytes. Prints the time of each
// for one page load and the ratio store / copy, and the stored size against the plain size.
#include <cstdio>
#include <string>
#include <vector>

#include "app/src/context.hpp"
#include "app/src/pages.hpp"
#include "bench/median.hpp"

namespace pages = pimo_capture_lib::pages;

int main() {
    const auto& assets = pages::embedded_assets();
    auto context = pimo_capture_lib::context::generated_context(assets, {});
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

    std::vector<std::vector<std::uint8_t>> plain;
    std::size_t plain_bytes = 0, stored_bytes = 0;
    for (const auto& path : paths) {
        plain.push_back(serve(path)->body);
        plain_bytes += plain.back().size();
        for (const auto& stored : assets.assets) {
            if (stored.path == path)
                stored_bytes += stored.brotli.size();
        }
    }

    std::size_t sink = 0;
    double store_ms = pimo_bench::median_ms(31, [&] {
        for (const auto& path : paths)
            sink += serve(path)->body.size();
    });
    double copy_ms = pimo_bench::median_ms(31, [&] {
        for (const auto& bytes : plain)
            sink += std::vector<std::uint8_t>(bytes).size();
    });
    std::printf("Settings page, %zu files: %zu plain bytes, %zu stored (%.2f of plain)\n",
                paths.size(), plain_bytes, stored_bytes,
                double(stored_bytes) / double(plain_bytes));
    std::printf("served from the store: %.3f ms per load; plain copy: %.3f ms\n", store_ms,
                copy_ms);
    std::printf("ratio store / copy: %.1f (checksum %zu)\n", store_ms / copy_ms, sink);
    return 0;
}
