// The application's place on the desktop: a launcher entry that handles the application's link
// scheme and its project files, and the MIME type of those files, installed for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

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
    // PNG pictures of the icon named `icon`, one per square size of the hicolor theme.
    struct Icon {
        int size_px = 0;
        std::span<const std::uint8_t> png{};
    };
    std::vector<Icon> icons{};
};

// The ".desktop" entry: it starts the executable with the opened URLs (%U) and declares the
// link scheme's handler type "x-scheme-handler/<id>" and the project type.
std::string entry_text(const Integration& integration);

// The shared MIME database package that names the project type and its glob.
std::string mime_text(const Integration& integration);

// Brings the user's data folder up to date: the entry, the MIME package and the icons are
// written where missing or different, the user's MIME database is refreshed when the package
// changed, and the entry is made the default for its link scheme and project type where it is
// not. Answers whether anything changed; a second call with the same integration changes nothing.
Result<bool> install_for_user(const Integration& integration);

}  // namespace pimo_framework::desktop_entry
