/*
 * Checks that opening and revealing files and links hands the right arguments to the right
 * program. Handlers replaces the desktop's default applications with a recording script, and
 * take() reads back and clears what the script wrote. The tests share one Handlers and one session
 * bus, so a test has to collect its own launches before the next one starts. FakeFileManager
 * stands on that bus for the reveal test; without it, reveal has to fall back to the folder's
 * default application.
 */
#include "framework/src/opener.hpp"

#include <gio/gio.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/tests/support/bus_service.hpp"
#include "framework/tests/support/gtk_display.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework::opener {
namespace {

namespace fs = std::filesystem;

// A private XDG world whose default applications are a script that records its arguments, one
// file per launch, NUL-separated. Set up before GIO reads any application list.
struct Handlers {
    // Declared first because root is initialised from it, and launches from root.
    testing::TempFolder scratch{"pimo opener test"};
    fs::path root = scratch.path();
    fs::path launches = root / "launches";

    Handlers() {
        fs::create_directories(launches);
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        fs::create_directories(root / "empty");
        auto script = root / "record-arguments";
        // The script writes to a .tmp name and then renames it, so a file without that ending is
        // complete. Names start with the time in nanoseconds, and the process id keeps two
        // launches at the same instant apart.
        std::ofstream(script)
            << "#!/bin/sh\n"
               "out=\"$PIMO_LAUNCHES/$(date +%s%N)-$$\"\n"
               "printf '%s\\0' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
        // The temporary stream above is closed at the end of its statement, so the script is
        // complete on disk before it is made executable.
        fs::permissions(script, fs::perms::owner_all);
        // The script's own path has spaces: Exec quotes it as the desktop entry rules say.
        std::ofstream(root / "data/applications/pimo-test-files.desktop")
            << "[Desktop Entry]\nType=Application\nName=Files\nExec=\"" << script.string()
            << "\" files %f\nMimeType=text/plain;inode/directory;\n";
        std::ofstream(root / "data/applications/pimo-test-links.desktop")
            << "[Desktop Entry]\nType=Application\nName=Links\nExec=\"" << script.string()
            << "\" links %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\ntext/plain=pimo-test-files.desktop\n"
               "inode/directory=pimo-test-files.desktop\n"
               "x-scheme-handler/https=pimo-test-links.desktop\n"
               "x-scheme-handler/mailto=pimo-test-links.desktop\n";
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // The system-wide folders point at an empty one, so applications installed on the machine
        // cannot be picked.
        setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "", 1);
        // Launched applications inherit the environment, which is how the script learns where to
        // write.
        setenv("PIMO_LAUNCHES", launches.c_str(), 1);
    }

    // The arguments of every launch since the last call, after waiting for `count` of them.
    std::vector<std::vector<std::string>> take(std::size_t count) {
        std::vector<std::vector<std::string>> out;
        // Files still being written are not counted. With a count of 0 the condition holds at
        // once, and the call returns what is already there.
        testing::run_until([&] {
            std::size_t ready = 0;
            for (auto& each : fs::directory_iterator(launches))
                ready += each.path().extension() != ".tmp";
            return ready >= count;
        });
        std::vector<fs::path> files;
        for (auto& each : fs::directory_iterator(launches)) {
            if (each.path().extension() != ".tmp")
                files.push_back(each.path());
        }
        // Directory order is unspecified; the leading time stamp makes name order the order in
        // which the scripts ran.
        std::sort(files.begin(), files.end());
        for (auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string all((std::istreambuf_iterator<char>(in)), {});
            std::vector<std::string> arguments;
            // Splits at the NUL after each argument. For "files\0/x\0", 9 bytes, it takes 0 to 5,
            // then 6 to 8, and stops at 9. An empty argument is kept as an empty string.
            for (std::size_t start = 0; start < all.size();) {
                auto end = all.find('\0', start);
                arguments.push_back(all.substr(start, end - start));
                start = end + 1;
            }
            out.push_back(std::move(arguments));
            // Removing the file is what makes the next call return just the launches since this
            // one.
            fs::remove(file);
        }
        return out;
    }
};

// Both objects are made on first use and live until the process ends. The bus comes first, so it
// is in place before the application folders are set up and is destroyed after them.
Handlers& handlers() {
    static testing::SessionBus bus;
    static Handlers instance;
    return instance;
}

using Launches = std::vector<std::vector<std::string>>;

TEST(Opener, AFileReachesItsApplicationAsOneArgumentAsItStands) {
    auto& world = handlers();
    auto folder = world.root / "it's a \"folder\"";
    fs::create_directories(folder);
    // The name is full of characters a shell would act on. It must arrive as a single argument,
    // byte for byte.
    auto file = folder / "notes $(touch pwned) `id` ; & 'x' \"y\" \\z.txt";
    std::ofstream(file) << "plain text\n";
    ASSERT_TRUE(open_path(file).has_value());
    EXPECT_EQ(world.take(1), (Launches{{"files", file.string()}}));
    // If a shell had evaluated the name, $(touch pwned) would have left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(Opener, WebAndMailLinksOpenAsGivenAndOtherSchemesAreRefused) {
    auto& world = handlers();
    std::string link = "https://example.test/a?q='x'&y=\"z\";$(id)`id`";
    ASSERT_TRUE(open_link(link).has_value());
    ASSERT_TRUE(open_link("mailto:ada@example.test").has_value());
    // The two launches run side by side, so their order is not fixed.
    auto launched = world.take(2);
    std::sort(launched.begin(), launched.end());
    EXPECT_EQ(launched, (Launches{{"links", link}, {"links", "mailto:ada@example.test"}}));

    // Covers local files, script links, a bare path, empty text and a custom application scheme.
    // The final take(0) checks that no handler was started for them.
    for (auto refused : {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "",
                         "app.pimo.capture://auth/callback"}) {
        EXPECT_FALSE(open_link(refused).has_value()) << refused;
    }
    EXPECT_FALSE(open_path(world.root / "missing.txt").has_value());
    EXPECT_TRUE(world.take(0).empty());
}

// A file manager on the session bus that records what it was asked to show.
struct FakeFileManager {
    // Declared before the service, so it exists before the first call can arrive and is destroyed
    // after the service has closed its connection.
    std::vector<std::string> shown;
    testing::BusService service{
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "<interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>",
        [this](const std::string&, GVariant* parameters, const std::string&) -> GVariant* {
            const gchar** uris = nullptr;
            const gchar* startup = nullptr;
            // "^a&s" allocates just the outer array; the strings still belong to the message.
            // Hence the copies into shown and the single g_free, with startup left alone.
            g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
            for (auto** each = uris; *each; ++each)
                shown.emplace_back(*each);
            g_free(uris);
            // ShowItems has no output arguments, and a null result is sent as an empty reply.
            return nullptr;
        }};
};

// The URI is percent-encoded, so "Shot 1.png" becomes "Shot%201.png". The path must be absolute,
// or no URI is made.
std::string file_uri(const fs::path& path) {
    auto* made = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string uri = made;
    g_free(made);
    return uri;
}

TEST(Opener, RevealAsksTheFileManagerForTheCanonicalFile) {
    auto& world = handlers();
    FakeFileManager manager;
    auto folder = world.root / "shots";
    fs::create_directories(folder);
    std::ofstream(folder / "Shot 1.png") << "png";
    // The file manager answers on this thread's main loop while the reveal waits on another.
    std::optional<std::expected<void, std::string>> revealed;
    // The path takes a detour through "..", while the file manager must be given the plain path
    // without it.
    std::thread worker([&] { revealed = reveal(folder / ".." / "shots" / "Shot 1.png"); });
    // The loop has to run before join(): the fake answers from it, so joining first would leave
    // the worker waiting for a reply that cannot be sent.
    testing::run_until([&] { return revealed.has_value(); });
    worker.join();
    ASSERT_TRUE(revealed.has_value() && revealed->has_value());
    EXPECT_EQ(manager.shown, std::vector<std::string>{file_uri(folder / "Shot 1.png")});
    EXPECT_TRUE(world.take(0).empty());
}

// No FakeFileManager exists here, so the files handler must be launched with the folder, not with
// the clip inside it.
TEST(Opener, RevealWithoutAFileManagerOpensTheFolder) {
    auto& world = handlers();
    auto folder = world.root / "my \"videos\"";
    fs::create_directories(folder);
    std::ofstream(folder / "clip.mp4") << "mp4";
    ASSERT_TRUE(reveal(folder / "clip.mp4").has_value());
    EXPECT_EQ(world.take(1), (Launches{{"files", folder.string()}}));

    auto missing = reveal(folder / "gone.mp4");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("could not reveal ")) << missing.error();
}

}  // namespace
}  // namespace pimo_framework::opener
