/*
 * Checks the desktop entry and MIME texts first as plain strings, then through a real installation
 * into a temporary home. The second test asks GLib, rather than the files alone, which program
 * handles the link scheme and which type a project file has. Its steps build on each other:
 * install, install again unchanged, then install with the program moved.
 */
#include "framework/src/desktop_entry.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/tests/support/services.hpp"

namespace pimo_framework::desktop_entry {
namespace {

// Without a closing zero byte, so the installed file reads back as exactly `PNG of 32`.
constexpr std::uint8_t kIcon32[] = {'P', 'N', 'G', ' ', 'o', 'f', ' ', '3', '2'};

// Only the program's path varies, so two installations differ in nothing else.
Integration pimo(std::filesystem::path executable) {
    return {.id = "app.pimo.capture",
            .name = "Pimo Capture",
            .comment = "Screenshots and screen recordings",
            .executable = std::move(executable),
            .icon = "app.pimo.capture",
            .project_type = "application/x-pimo-capture-project",
            .project_comment = "Pimo Capture project",
            .project_glob = "*.movo",
            .icons = {{32, kIcon32}}};
}

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntry, DeclaresTheLinkSchemeAndTheProjectTypeAndQuotesTheProgramWhereItMust) {
    auto text = entry_text(pimo("/opt/Pimo \"Capture\"/bin/pimo-capture"));
    // Each quote in the path is escaped twice, once for `Exec` and once for the entry file's
    // string values, so `"` ends up in the file as two backslashes and a quote.
    EXPECT_NE(text.find("\nExec=\"/opt/Pimo \\\\\"Capture\\\\\"/bin/pimo-capture\" %U\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/app.pimo.capture;"
                        "application/x-pimo-capture-project;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(mime_text(pimo("/x")).find(R"(<glob pattern="*.movo"/>)"), std::string::npos);
    // A path that needs no quotes has none, for launchers that take Exec's first word as it is.
    EXPECT_NE(entry_text(pimo("/usr/bin/pimo-capture")).find("\nExec=/usr/bin/pimo-capture %U\n"),
              std::string::npos);
}

// The user's folders point into a temporary folder before GLib first reads them. The program
// must exist for the entry to count, and its folder name has a space to quote.
TEST(DesktopEntry, InstalledForTheUserItHandlesTheSchemeAndTheProjectFiles) {
    testing::TempFolder scratch("desktop-entry");
    const auto& home = scratch.path();
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto program = home / "Pimo Capture" / "pimo-capture";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    // A newly written file has no execute permission, and GLib ignores an entry whose program
    // cannot be run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto installed = install_for_user(pimo(program));
    ASSERT_TRUE(installed) << installed.error().message;
    // True means that something was written; the repeated installation below answers false.
    EXPECT_TRUE(*installed);

    EXPECT_EQ(read(home / "data/applications/app.pimo.capture.desktop"), entry_text(pimo(program)));
    EXPECT_EQ(read(home / "data/icons/hicolor/32x32/apps/app.pimo.capture.png"), "PNG of 32");
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("app.pimo.capture");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "app.pimo.capture.desktop");
    char** argv = nullptr;
    // Splitting the command line as a shell would proves the quoting: the space in `Pimo Capture`
    // must not cut the path in two.
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(handler), nullptr, &argv, nullptr));
    EXPECT_EQ(argv[0], program.string());
    g_strfreev(argv);
    g_object_unref(handler);
    // No content is given, so the type comes from the file name alone, through the installed glob.
    char* type = g_content_type_guess("Clip.movo", nullptr, 0, nullptr);
    EXPECT_STREQ(type, "application/x-pimo-capture-project");
    g_free(type);

    // Installed again as it stands, nothing is written; a program that moved makes it stale.
    auto again = install_for_user(pimo(program));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again);
    auto moved = home / "Moved" / "pimo-capture";
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::copy_file(program, moved);
    std::filesystem::permissions(moved, std::filesystem::perms::owner_all);
    auto restored = install_for_user(pimo(moved));
    ASSERT_TRUE(restored) << restored.error().message;
    // The entry names the program's path, so the same program in another folder is enough to have
    // it written again.
    EXPECT_TRUE(*restored);
    EXPECT_EQ(read(home / "data/applications/app.pimo.capture.desktop"), entry_text(pimo(moved)));
}

}  // namespace
}  // namespace pimo_framework::desktop_entry
