// The release tool (scripts/release-update) against the updater: what the tool makes from an
// installed folder is offered, downloaded, proven and installed whole; a folder the updater would
// refuse to install stops the tool before it writes anything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/src/update_install.hpp"
#include "framework/src/updater.hpp"
#include "framework/tests/support/update_fixture.hpp"

namespace pimo_framework::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Lays out two folders in one scratch folder: release-build, which the tool packs, and app, an
// older installation that the updater replaces. The tool's output goes to out, which the fixture
// itself does not create, so its presence shows that the tool wrote something.
class ReleaseToolTest : public ::testing::Test {
  protected:
    // A proxy set in the developer's environment could catch the requests meant for the local
    // release server.
    static void SetUpTestSuite() {
        for (const char* name :
             {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "https_proxy", "http_proxy"})
            ::unsetenv(name);
    }

    fs::path release_folder() const { return scratch.path() / "release-build"; }
    fs::path out() const { return scratch.path() / "out"; }

    // Runs the tool on `folder`; answers its exit status.
    int release(const fs::path& folder, const std::string& version, const std::string& url) {
        // The single quotes keep a value with spaces in one argument, so no value may itself
        // contain a single quote. Input comes from /dev/null, so the tool cannot stop to wait for
        // a terminal.
        const std::string command = fmt::format(
            "'{}' --folder '{}' --version '{}' --secret-key '{}' --url '{}' --out '{}' "
            "</dev/null >/dev/null 2>&1",
            PIMO_RELEASE_TOOL, folder.string(), version, (scratch.path() / "release.sec").string(),
            url, out().string());
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. When the tool was ended by a signal
        // there is no exit code, and -1 stands for that.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void SetUp() override {
        for (const auto& [name, bytes] : new_files)
            write_file(release_folder() / name, bytes);
        // The bit is added to the program's existing permissions; the install test checks that it
        // is still set at the end.
        fs::permissions(release_folder() / "pimo-capture", fs::perms::owner_exec,
                        fs::perm_options::add);
        write_file(scratch.path() / "app" / "pimo-capture", "old program");
        // The old installation also gets its release list, which names the one file that belongs
        // to it.
        write_file(scratch.path() / "app" / kReleaseList, "pimo-capture\n");
    }

    // Declared before the key, which is made in this folder. The key's name "release" has to match
    // the "release.sec" that release() passes to the tool.
    ScratchFolder scratch;
    SigningKey key{scratch.path(), "release"};
    ReleaseServer server;
    const std::map<std::string, std::string> new_files{{"pimo-capture", "new program"},
                                                       {"lib/libpimo.so", "library"},
                                                       {"share/pages/index.html", "<html>"}};
};

TEST_F(ReleaseToolTest, TheUpdaterInstallsWhatTheToolMakes) {
    ASSERT_EQ(release(release_folder(), "0.1.10", server.release_url()), 0);
    const fs::path archive = out() / "pimo-capture-0.1.10-linux-x86_64.tar.gz";
    ASSERT_TRUE(fs::is_regular_file(archive));
    // The manifest and the archive are served exactly as the tool wrote them, so the updater's
    // checks run on real output.
    server.set_manifest(read_file(out() / "latest.json"));
    server.set_release(read_file(archive));

    // Going from 0.1.9 to 0.1.10 needs a comparison by number: as text, "0.1.10" sorts before
    // "0.1.9" and no update would be offered.
    auto made = Updater::create({.manifest_url = server.manifest_url(),
                                 .public_key = key.public_key(),
                                 .current_version = "0.1.9",
                                 .download_folder = scratch.path() / "cache",
                                 .installed_folder = scratch.path() / "app",
                                 .program = "pimo-capture",
                                 .trusted_ca_pem = server.ca_pem()});
    ASSERT_TRUE(made) << made.error().text;
    auto found = (*made)->check();
    ASSERT_TRUE(found) << found.error().text;
    // The result has two layers: the line above shows that the check itself worked, this one that
    // it found an update.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.10");
    auto kept = (*made)->download(**found, {});
    ASSERT_TRUE(kept) << kept.error().text;
    auto installed = (*made)->install(*kept);
    ASSERT_TRUE(installed) << installed.error().text;
    // The installed folder must hold the new files plus the list and nothing else. The list names
    // folders as well as files, with a folder ahead of its contents, and write order in new_files
    // plays no part.
    auto with_list = new_files;
    with_list[kReleaseList] =
        "lib\nlib/libpimo.so\npimo-capture\nshare\nshare/pages\nshare/pages/index.html\n";
    EXPECT_EQ(files_under(scratch.path() / "app"), with_list);
    struct stat program {};
    // files_under compares names and contents, so the execute bit that was set in SetUp needs a
    // look of its own.
    ASSERT_EQ(::stat((scratch.path() / "app" / "pimo-capture").c_str(), &program), 0);
    EXPECT_TRUE(program.st_mode & S_IXUSR);
}

// Each case fails and leaves no output at all.
TEST_F(ReleaseToolTest, RefusesWhatTheUpdaterCouldNotTake) {
    // The defaults for version and url are acceptable values, so a case spoils one thing: the
    // folder through arrange, or one of these two fields.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string version = "0.1.4";
        std::string url = "https://127.0.0.1/release";
    };
    const Case cases[] = {
        {"a link in the folder",
         [&] { fs::create_symlink("/etc", release_folder() / "share" / "etc"); }},
        {"no program", [&] { fs::remove(release_folder() / "pimo-capture"); }},
        {"a plain address", [] {}, "0.1.4", "http://127.0.0.1/release"},
        {"a version the updater cannot compare", [] {}, "0.1.4 beta"},
    };
    for (const auto& c : cases) {
        // Rebuilds the release folder, so the link or the missing program of one case does not
        // carry over to the next. The key and the server stay the same.
        fs::remove_all(release_folder());
        SetUp();
        c.arrange();
        EXPECT_NE(release(release_folder(), c.version, c.url), 0) << c.name;
        EXPECT_FALSE(fs::exists(out())) << c.name;
    }
}

}  // namespace
}  // namespace pimo_framework::updater
