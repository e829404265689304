// Opens web links and files with the user's default applications, and reveals a file in the
// file manager (the freedesktop FileManager1 service, else its folder opened). Nothing goes
// through a shell: every path and link reaches the application as one argument, as it stands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pimo_framework::opener {

// Opens an http, https or mailto link in the default application for its scheme. Other schemes
// are refused, so that a link can never start a local program or open a local file.
std::expected<void, std::string> open_link(std::string_view url);

// Opens an existing file or folder with its default application.
std::expected<void, std::string> open_path(const std::filesystem::path& path);

// Shows the file selected in a file-manager window; where no file manager offers that, opens
// the folder that holds it. The path is made canonical first; a missing file is an error. May
// wait for the file manager to start, so it belongs off the main thread.
std::expected<void, std::string> reveal(const std::filesystem::path& path);

}  // namespace pimo_framework::opener
