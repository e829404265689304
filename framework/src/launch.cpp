/*
 * Tests each argument after the first for a URI scheme, and that scheme alone picks the channel:
 * file URLs are converted to local paths, the application's own scheme goes through untouched, and
 * what has no scheme may be joined to the working folder. Sorting keeps no state between calls.
 * The links are turned into JSON in a separate step, which is where their encoding is checked.
 */
#include "framework/src/launch.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/src/json/utf8.hpp"
#include "core/src/log.hpp"

namespace pimo_framework::launch {

namespace {

constexpr std::string_view kTarget = "pimo_framework::launch";

// ASCII only, so the result does not depend on the process locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The scheme of a URI, lower-cased (RFC 3986: a letter, then letters, digits, "+", "-" or ".",
// then ":"); none for anything else. GLib's reader would keep every scheme it meets, interned for
// the life of the process, and any program may launch this one with made-up schemes.
std::optional<std::string> scheme_of(std::string_view text) {
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const std::size_t colon = text.find(':');
    // The order matters: `text[0]` is read only once a colon is known to sit at index 1 or later,
    // so empty text never gets that far.
    if (colon == 0 || colon == std::string_view::npos || !is_letter(text[0]))
        return std::nullopt;
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme.push_back(lower(c));
    }
    return scheme;
}

// Only `link_scheme` is lowered; `scheme` must already be lower case, as `scheme_of` returns it.
// An empty `link_scheme` matches nothing, since a scheme has at least one letter.
bool same_scheme(std::string_view scheme, std::string_view link_scheme) {
    return std::ranges::equal(scheme, link_scheme, {}, {}, lower);
}

}  // namespace

CommandLine sort(const std::vector<std::string>& argv, std::string_view link_scheme,
                 const std::optional<std::filesystem::path>& working_folder) {
    CommandLine out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const auto& argument = argv[i];
        // The program path is never tested, so it stays an argument even if it contains a colon.
        const auto scheme = i == 0 ? std::nullopt : scheme_of(argument);
        if (scheme == "file") {
            char* host = nullptr;
            char* path = g_filename_from_uri(argument.c_str(), &host, nullptr);
            if (path && (!host || std::string_view(host) == "localhost"))
                out.files.emplace_back(path);
            g_free(path);
            g_free(host);
        } else if (scheme && same_scheme(*scheme, link_scheme)) {
            out.links.push_back(argument);
        } else if (i > 0 && !scheme && working_folder && !argument.empty() &&
                   !argument.starts_with('-') && std::filesystem::path(argument).is_relative()) {
            out.arguments.push_back((*working_folder / argument).string());
        } else {
            out.arguments.push_back(argument);
        }
    }
    return out;
}

std::string links_json(const std::vector<std::string>& links) {
    auto urls = nlohmann::json::array();
    for (const auto& link : links) {
        // Checked before the push because `dump` throws on a string that is not valid UTF-8, which
        // would lose the other links as well.
        if (pimo_capture_core::json::utf8::is_valid(link))
            urls.push_back(link);
        else
            pimo_capture_core::log::warn(kTarget, "refused a link that is not UTF-8 text");
    }
    return urls.dump();
}

}  // namespace pimo_framework::launch
