#include "framework/src/launch.hpp"

#include <algorithm>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/src/json/utf8.hpp"
#include "core/src/log.hpp"

namespace pimo_framework::launch {

namespace {

constexpr std::string_view kTarget = "pimo_framework::launch";

bool same_scheme(std::string_view scheme, std::string_view link_scheme) {
    return std::ranges::equal(scheme, link_scheme, {}, {}, [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    });
}

}  // namespace

CommandLine sort(const std::vector<std::string>& argv, std::string_view link_scheme,
                 const std::optional<std::filesystem::path>& working_folder) {
    CommandLine out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const auto& argument = argv[i];
        const char* scheme = i == 0 ? nullptr : g_uri_peek_scheme(argument.c_str());
        if (scheme && std::string_view(scheme) == "file") {
            char* host = nullptr;
            char* path = g_filename_from_uri(argument.c_str(), &host, nullptr);
            if (path && (!host || std::string_view(host) == "localhost"))
                out.files.emplace_back(path);
            g_free(path);
            g_free(host);
        } else if (scheme && same_scheme(scheme, link_scheme)) {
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
        if (pimo_capture_core::json::utf8::is_valid(link))
            urls.push_back(link);
        else
            pimo_capture_core::log::warn(kTarget, "refused a link that is not UTF-8 text");
    }
    return urls.dump();
}

}  // namespace pimo_framework::launch
