// A launch's command line sorted into its channels: file URLs become paths to open, URLs of the
// application's link scheme become links, everything else stays an argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_framework::launch {

struct CommandLine {
    std::vector<std::string> arguments;  // program path first
    std::vector<std::filesystem::path> files;
    std::vector<std::string> links;
};

// `link_scheme` is compared without regard to case. A file URL with a host other than
// "localhost" is dropped. Given `working_folder` (a second launch's), every other argument that
// is neither an option ("-…") nor a URL and is a relative path is resolved against it.
CommandLine sort(const std::vector<std::string>& argv, std::string_view link_scheme,
                 const std::optional<std::filesystem::path>& working_folder);

// ["url", ...]. Links are bytes from outside: one that is not UTF-8 text has no JSON form, so it
// is left out with a log line (never the link itself: a sign-in link carries a one-time code).
std::string links_json(const std::vector<std::string>& links);

}  // namespace pimo_framework::launch
