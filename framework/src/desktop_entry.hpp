// The application's place on the desktop: a launcher entry that handles the application's link
// scheme and its project files, and the MIME type of those files, installed for the user.
#pragma once

#include <filesystem>
#include <string>

#include "framework/src/error.hpp"

namespace pimo_framework::desktop_entry {

struct Integration {
    // The reverse-domain identifier: the entry's file name and the scheme of links.
    std::string id{};
    std::string name{};
    std::string comment{};
    std::filesystem::path executable{};
    std::string icon{};
    // The MIME type of project files ("application/x-pimo-capture-project"), its description and
    // its file-name pattern ("*.movo").
    std::string project_type{};
    std::string project_comment{};
    std::string project_glob{};
};

// The ".desktop" entry: it starts the executable with the opened URLs (%U) and declares the
// link scheme's handler type "x-scheme-handler/<id>" and the project type.
std::string entry_text(const Integration& integration);

// The shared MIME database package that names the project type and its glob.
std::string mime_text(const Integration& integration);

// Writes both under the user's data folder, refreshes the user's MIME database, and makes the
// entry the default for its link scheme and project type.
Result<void> install_for_user(const Integration& integration);

}  // namespace pimo_framework::desktop_entry
