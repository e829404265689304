/*
 * Exercises an update from its manifest to the swapped folder: check() reads the offered version,
 * download() fetches and verifies the archive, and install_archive() replaces the installed
 * folder. A local HTTPS server, a generated signing key and a scratch folder supply releases that
 * are correct except for the one thing a case changes. Failure cases check the error and also that
 * the earlier download or the installed folder is byte for byte what it was. The version and
 * signed-comment parsers have small tables of their own.
 */
#include "framework/src/updater.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "framework/src/update_install.hpp"
#include "framework/src/update_signature.hpp"
#include "framework/tests/support/update_fixture.hpp"

namespace pimo_framework::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Members are built in order: key writes into scratch, so scratch has to come first.
class UpdaterTest : public ::testing::Test {
  protected:
    // Runs once before the first test. A proxy taken from the environment would otherwise receive
    // the requests meant for the local server.
    static void SetUpTestSuite() {
        for (const char* name :
             {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "https_proxy", "http_proxy"})
            ::unsetenv(name);
    }

    // Each call builds a separate Updater, so a check and the download after it share nothing but
    // the release value passed between them and the folders on disk. If creation fails, the
    // failure is recorded and null comes back.
    std::unique_ptr<Updater> updater(std::string current = "0.1.3") {
        auto made = Updater::create({.manifest_url = server.manifest_url(),
                                     .public_key = key.public_key(),
                                     .current_version = std::move(current),
                                     .download_folder = downloads(),
                                     .installed_folder = scratch.path() / "app",
                                     .program = "pimo-capture",
                                     .trusted_ca_pem = server.ca_pem()});
        EXPECT_TRUE(made) << made.error().text;
        return made ? std::move(*made) : nullptr;
    }
    fs::path downloads() const { return scratch.path() / "cache"; }

    // Serves a release archive of `files` signed for `version` with `comment`.
    std::string publish(const std::string& version, const std::string& comment,
                        const std::map<std::string, std::string>& files = {
                            {"pimo-capture", "new program"}}) {
        // The key signs a file rather than a string, so the bytes are written to disk first. The
        // same bytes are then served and returned, which lets a test compare the download with
        // them.
        const std::string archive = make_archive(scratch.path(), files);
        write_file(scratch.path() / "release", archive);
        const std::string signature = key.sign(scratch.path() / "release", comment);
        server.set_release(archive);
        server.offer(version, signature);
        return archive;
    }

    ScratchFolder scratch;
    SigningKey key{scratch.path(), "release"};
    ReleaseServer server;
};

TEST_F(UpdaterTest, CheckOffersOnlyANewerRelease) {
    // The signature text is meaningless here: check() only reports an offer, and the signature is
    // tested at download.
    server.offer("0.1.10", "unused");
    // As text "0.1.10" sorts before "0.1.9", so this passes only if the parts are compared as
    // numbers.
    auto found = updater("0.1.9")->check();
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.10");
    EXPECT_EQ((*found)->url, server.release_url());

    // An equal or older offer isn't an error: the call succeeds and holds no release.
    for (const char* current : {"0.1.10", "0.2.0"}) {
        auto none = updater(current)->check();
        ASSERT_TRUE(none) << none.error().text;
        EXPECT_FALSE(*none) << current;
    }
}

TEST_F(UpdaterTest, CheckFailuresHaveTheirKinds) {
    struct Case {
        std::string manifest;
        int status;
        Error::Kind kind;
    };
    // A missing or unparsable manifest is NoValidRelease. One that parses as JSON but lacks
    // platforms, has an unreadable version or points to a plain http address is Other.
    const Case cases[] = {
        {"{}", 404, Error::Kind::NoValidRelease},
        {"not json", 200, Error::Kind::NoValidRelease},
        {R"({"version": "0.2.0"})", 200, Error::Kind::Other},
        {R"({"version": "soon", "platforms": {}})", 200, Error::Kind::Other},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "http://example.com/a",
            "signature": "s"}}})",
         200, Error::Kind::Other},
    };
    for (const auto& c : cases) {
        server.set_manifest(c.manifest, c.status);
        auto found = updater()->check();
        ASSERT_FALSE(found) << c.manifest;
        EXPECT_EQ(found.error().kind, c.kind) << c.manifest << ": " << found.error().text;
    }

    // The temporary server lends a port number and is destroyed at the end of this statement, so
    // the later check finds nobody listening and must report a Network error.
    auto nowhere = Updater::create(
        {.manifest_url = fmt::format("https://127.0.0.1:{}/m.json", support::TestServer().port()),
         .public_key = key.public_key(),
         .current_version = "0.1.3"});
    ASSERT_TRUE(nowhere);
    auto refused = (*nowhere)->check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Network);
}

TEST_F(UpdaterTest, CreateRefusesAPlainAddressOrABadKey) {
    EXPECT_FALSE(Updater::create(
        {.manifest_url = "http://127.0.0.1/latest.json", .public_key = key.public_key()}));
    std::string edited = key.public_key();
    // Picks whichever of the two letters isn't there already, so the key is certain to change.
    edited[100] = edited[100] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Updater::create(
        {.manifest_url = server.manifest_url(), .public_key = edited.substr(0, 148)}));
    // Confirms that the cut to 148 characters really shortened the key and that position 100 lies
    // inside it.
    EXPECT_EQ(key.public_key().size(), 152u);
}

TEST_F(UpdaterTest, DownloadStreamsTheReleaseAndKeepsItOnceProven) {
    const std::string archive = publish("0.1.4", "timestamp:1\tversion:0.1.4\tfile:release");
    auto release = updater()->check();
    ASSERT_TRUE(release && *release);

    std::size_t total = 0;
    std::vector<std::optional<std::uint64_t>> lengths;
    // The callback gets the size of each chunk, not a running total, so the sum over all calls
    // must equal the archive's size. The length is the announced size of the whole archive and is
    // the same on each call.
    auto kept = updater()->download(**release, [&](std::size_t chunk, auto length) {
        total += chunk;
        lengths.push_back(length);
    });
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(read_file(*kept), archive);
    EXPECT_EQ(total, archive.size());
    ASSERT_FALSE(lengths.empty());
    for (const auto& length : lengths)
        EXPECT_EQ(length, archive.size());
    // One entry in the folder means that no partial or temporary file stays beside the finished
    // download.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), {}), 1);

    // Without an announced length every chunk says so.
    server.set_release(archive, false);
    // Cleared so that the lengths from the first download don't mix with those of the second.
    lengths.clear();
    kept = updater()->download(**release,
                               [&](std::size_t, auto length) { lengths.push_back(length); });
    ASSERT_TRUE(kept) << kept.error().text;
    ASSERT_FALSE(lengths.empty());
    for (const auto& length : lengths)
        EXPECT_FALSE(length);
}

TEST_F(UpdaterTest, LegacySignaturesOfTheWholeFileAreAccepted) {
    const std::string archive = make_archive(scratch.path(), {{"pimo-capture", "x"}});
    write_file(scratch.path() / "release", archive);
    server.set_release(archive);
    // The last argument asks for the legacy form. publish() has no such option, so its steps are
    // written out here.
    server.offer("0.1.4", key.sign(scratch.path() / "release", "version:0.1.4", true));
    auto release = updater()->check();
    ASSERT_TRUE(release && *release);
    // An empty progress callback is allowed.
    auto kept = updater()->download(**release, {});
    ASSERT_TRUE(kept) << kept.error().text;
}

// Each case fails the download, deletes what it fetched and keeps the earlier download.
TEST_F(UpdaterTest, AnUnprovenDownloadIsNeverKept) {
    // This download succeeds and stays in the folder; every case below must leave it there
    // unchanged.
    const std::string earlier = publish("0.1.4", "version:0.1.4");
    auto first = updater()->check();
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(updater()->download(**first, {}));

    SigningKey other(scratch.path(), "other");
    const fs::path release = scratch.path() / "release";
    struct Case {
        const char* name;
        // A function rather than a ready string, because the signature must be made after the loop
        // has written that case's archive to the release file.
        std::function<std::string()> sign;  // answers the signature the manifest carries
        std::string version = "0.1.10";
    };
    // Most cases sign the right bytes and go wrong in one detail. "0.1.1 for 0.1.10" is a genuine
    // signature for an older release offered under a newer number; since 0.1.1 is also a prefix of
    // 0.1.10, the versions have to match in full.
    const Case cases[] = {
        {"bad signature",
         [&] {
             // Signs first and then lengthens both the file and the served copy, so the signature
             // covers fewer bytes than the client receives.
             auto signature = key.sign(release, "version:0.1.10");
             write_file(release, read_file(release) + "tail");
             server.set_release(read_file(release));
             return signature;
         }},
        {"another key", [&] { return other.sign(release, "version:0.1.10"); }},
        {"edited trusted comment",
         [&] {
             auto signature = key.sign(release, "version:0.1.1");
             auto at = signature.find("version:0.1.1");
             // 13 is the length of "version:0.1.1". The comment now claims 0.1.10, but its
             // signature was made over the old text.
             return signature.replace(at, 13, "version:0.1.10");
         }},
        {"no version", [&] { return key.sign(release, "timestamp:1\tfile:release"); }},
        {"0.1.1 for 0.1.10", [&] { return key.sign(release, "version:0.1.1"); }},
        {"version twice", [&] { return key.sign(release, "version:0.1.10\tversion:0.1.10"); }},
        {"not a signature", [] { return std::string("untrusted comment: x\nnonsense\n"); }},
    };
    for (const auto& c : cases) {
        // The case's name is the program's content, so each archive differs from the earlier one
        // and an overwritten download would be noticed.
        const std::string archive = make_archive(scratch.path(), {{"pimo-capture", c.name}});
        write_file(release, archive);
        server.set_release(archive);
        // sign() runs before offer() is entered and after set_release(), so a case that changes
        // the served bytes has the last word.
        server.offer(c.version, c.sign());
        auto found = updater()->check();
        ASSERT_TRUE(found && *found) << c.name;
        auto kept = updater()->download(**found, {});
        ASSERT_FALSE(kept) << c.name;
        EXPECT_EQ(kept.error().kind, Error::Kind::Other) << c.name;
        // The folder must hold exactly one file with the first archive's bytes; this catches
        // leftovers as well as a replaced download.
        EXPECT_EQ(files_under(downloads()),
                  (std::map<std::string, std::string>{{"update.archive", earlier}}))
            << c.name << ": " << kept.error().text;
    }
}

TEST_F(UpdaterTest, SignedVersionReadsOneExactField) {
    struct Case {
        std::string comment;
        std::optional<std::string> version;
    };
    // Fields are separated by tabs and the name must start its field, so "myversion:1" has no
    // version. A repeated field gives none even when both values agree, because there must be
    // exactly one.
    const Case cases[] = {
        {"version:0.1.4", "0.1.4"},
        {"timestamp:1\tversion:0.1.10\tfile:x", "0.1.10"},
        {"timestamp:1\tfile:x", std::nullopt},
        {"version:1\tversion:1", std::nullopt},
        {"myversion:1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

TEST(UpdateVersionTest, NewerComparesNumbersNotText) {
    struct Case {
        const char* candidate;
        const char* current;
        std::optional<bool> newer;
    };
    // A pre-release sorts before its own final version, version strings may have different numbers
    // of parts, and a part that isn't a number gives no answer instead of false.
    const Case cases[] = {{"0.1.10", "0.1.9", true},      {"0.1.3", "0.1.3", false},
                          {"0.1.4-beta", "0.1.4", false}, {"0.1.4", "0.1.4-beta", true},
                          {"1.0", "0.9.9", true},         {"x.1", "0.1.0", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " " << c.current;
}

// `files` with the release list that names them and their folders.
std::map<std::string, std::string> listed(std::map<std::string, std::string> files) {
    // For "lib/old.so" the inner loop adds "lib/old.so" and then "lib", and stops at the empty
    // parent. The set removes folders named twice and keeps the list sorted. Names must be
    // relative, since the parent of "/" is "/" again and the loop wouldn't end.
    std::set<std::string> names;
    for (const auto& [name, bytes] : files)
        for (fs::path part = name; !part.empty(); part = part.parent_path())
            names.insert(part.string());
    std::string list;
    for (const auto& name : names)
        list += name + "\n";
    // Added after the list is built, so the list doesn't name itself.
    files[kReleaseList] = list;
    return files;
}

// Starts each test with an installed release in "app" and gives ways to build proper, unlisted and
// malformed archives next to it.
class InstallTest : public ::testing::Test {
  protected:
    fs::path folder() const { return scratch.path() / "app"; }
    // A release of `files`, with its list.
    fs::path archive_of(const std::map<std::string, std::string>& files) {
        return unlisted_archive_of(listed(files));
    }
    fs::path unlisted_archive_of(const std::map<std::string, std::string>& files) {
        // The file name is fixed, so a later call overwrites the earlier archive; tests use one at
        // a time.
        write_file(scratch.path() / "update.tar.gz", make_archive(scratch.path(), files));
        return scratch.path() / "update.tar.gz";
    }
    // A tar holding the program and one more entry, made by Python's tarfile, which writes the
    // names and links as given.
    fs::path crafted(const std::string& name, const std::string& extra_entry) {
        // Numbered, because a test builds several of these before it installs the first.
        const fs::path out = scratch.path() / fmt::format("crafted-{}.tar", ++crafted_count);
        // The arguments are pasted into the script as they are: name goes between single quotes
        // and can't contain one, while extra_entry is Python code that completes the entry e and
        // adds it.
        const std::string script = fmt::format(
            "import io, tarfile\n"
            "t = tarfile.open('{}', 'w')\n"
            "def add(info, data=b''):\n"
            "    info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
            "add(tarfile.TarInfo('pimo-capture'), b'new')\n"
            "e = tarfile.TarInfo('{}')\n"
            "{}\n"
            "t.close()\n",
            out.string(), name, extra_entry);
        write_file(scratch.path() / "craft.py", script);
        const std::string command =
            fmt::format("python3 '{}'", (scratch.path() / "craft.py").string());
        EXPECT_EQ(std::system(command.c_str()), 0) << script;
        return out;
    }
    // Nothing beside the installed folder but the folder itself and the test's own files.
    std::vector<std::string> staging_leftovers() const {
        // Staging folders are recognised by the prefix ".app.update-", which contains the
        // installed folder's name and would have to change with folder().
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            if (entry.path().filename().string().starts_with(".app.update-"))
                found.push_back(entry.path().filename());
        return found;
    }

    ScratchFolder scratch;
    int crafted_count = 0;
    const std::map<std::string, std::string> old_files =
        listed({{"pimo-capture", "old program"}, {"lib/old.so", "old library"}});
    // Writes the old release but removes nothing, so a test that calls it again must empty the
    // folder first.
    void SetUp() override {
        for (const auto& [name, bytes] : old_files)
            write_file(folder() / name, bytes);
    }
};

TEST_F(InstallTest, SwapsTheFolderWhole) {
    // The new release has no lib/old.so, so the exact comparison below also shows that old files
    // are gone rather than merged with the new ones.
    const std::map<std::string, std::string> new_files{{"pimo-capture", "new program"},
                                                       {"share/pages.br", "pages"}};
    auto installed = install_archive(archive_of(new_files), folder(), "pimo-capture");
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(files_under(folder()), listed(new_files));
    EXPECT_TRUE(staging_leftovers().empty());
}

// A program installed among others (a shared folder such as ~/.local/bin), or a release folder
// something else was put in, is not the updater's to replace: the install refuses and every file
// in the folder stays. So does an archive whose list does not name exactly what it holds.
TEST_F(InstallTest, OnlyAFolderHoldingExactlyWhatItsReleaseListsIsReplaced) {
    // arrange changes the installed folder and archive builds the update. Both are functions so
    // that they run inside the loop, after the folder has been reset.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<fs::path()> archive;
        std::string refusal;
    };
    // A correct release for the cases where only the installed folder is at fault.
    const std::map<std::string, std::string> release{{"pimo-capture", "new program"}};
    auto proper = [&] { return archive_of(release); };
    const Case cases[] = {
        {"a shared folder without a release list",
         [&] {
             fs::remove(folder() / kReleaseList);
             write_file(folder() / "other-tool", "someone else's program");
         },
         proper, "was not installed by a release (no .release-files: No such file or directory)"},
        {"a neighbour beside the release",
         [&] { write_file(folder() / "other-tool", "someone else's program"); }, proper,
         "holds other-tool, which no release installed"},
        {"a neighbour in a folder of the release",
         [&] { write_file(folder() / "lib/plugin.so", "someone else's library"); }, proper,
         "holds lib/plugin.so, which no release installed"},
        {"an archive without a list", [] {}, [&] { return unlisted_archive_of(release); },
         "the update archive does not list its files"},
        {"an archive holding more than it lists", [] {},
         [&] {
             auto files = listed(release);
             // Added after listed() has run, so the archive holds a file that its list leaves out.
             files["extra"] = "x";
             return unlisted_archive_of(files);
         },
         "the update archive holds extra, which its list does not name"},
        {"an archive listing what it does not hold", [] {},
         [&] {
             auto files = listed(release);
             // The opposite mismatch: the list names a file that was never added.
             files[kReleaseList] += "missing.so\n";
             return unlisted_archive_of(files);
         },
         "the update archive lists missing.so, which it does not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case put in the folder, since SetUp() alone would leave it
        // there.
        fs::remove_all(folder());
        SetUp();
        c.arrange();
        // Taken after arrange, so the neighbour's file is part of what must survive.
        const auto before = files_under(folder());
        auto installed = install_archive(c.archive(), folder(), "pimo-capture");
        ASSERT_FALSE(installed);
        // Only part of the message is compared, which leaves the text around it free to differ.
        EXPECT_NE(installed.error().text.find(c.refusal), std::string::npos)
            << installed.error().text;
        EXPECT_EQ(files_under(folder()), before);
        EXPECT_TRUE(staging_leftovers().empty());
    }
}

TEST_F(InstallTest, AFailedUnpackLeavesTheOldFolderUntouched) {
    struct Case {
        const char* name;
        fs::path archive;
    };
    // The archives are all built here, before the first install. Unpacked in a folder beside
    // "app", "../escape" would land in the scratch folder, and so would "lib/../../escape": into
    // lib, back out, then one level up. The loop looks for a file at that place.
    const Case cases[] = {
        {"parent name", crafted("../escape", "add(e, b'x')")},
        {"inner parent name", crafted("lib/../../escape", "add(e, b'x')")},
        {"absolute name", crafted("/tmp/escape", "add(e, b'x')")},
        {"symbolic link", crafted("link", "e.type = tarfile.SYMTYPE; e.linkname = '/etc'; add(e)")},
        {"hard link",
         crafted("hard", "e.type = tarfile.LNKTYPE; e.linkname = 'pimo-capture'; add(e)")},
        {"device", crafted("null", "e.type = tarfile.CHRTYPE; add(e)")},
        {"no program", archive_of({{"other", "x"}})},
        {"not an archive",
         [&] {
             // The lambda is called on the spot, so this case holds a path like the others.
             write_file(scratch.path() / "junk", "junk");
             return scratch.path() / "junk";
         }()},
    };
    for (const auto& c : cases) {
        auto installed = install_archive(c.archive, folder(), "pimo-capture");
        ASSERT_FALSE(installed) << c.name;
        // A bad archive mustn't be mistaken for a read-only volume, which has its own flag.
        EXPECT_FALSE(installed.error().read_only) << c.name;
        // The folder isn't rebuilt between cases, so damage done by one of them would show up
        // here.
        EXPECT_EQ(files_under(folder()), old_files) << c.name << ": " << installed.error().text;
        EXPECT_TRUE(staging_leftovers().empty()) << c.name;
        EXPECT_FALSE(fs::exists(scratch.path() / "escape")) << c.name;
    }
}

// Run in a child with its own mount namespace, so the mount vanishes with it.
TEST_F(InstallTest, AReadOnlyVolumeIsReportedAsSuch) {
    // Built before the fork, so the child has only the mounting and the install to do.
    const fs::path archive = archive_of({{"pimo-capture", "new"}});
    const fs::path mount_point = scratch.path() / "volume";
    fs::create_directories(mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Read before unshare, because inside a new user namespace without a mapping these calls
        // no longer return the real ids.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // Enough when the test runs with the needed privilege; otherwise a user namespace is
        // added, in which the child may mount. Exit code 77 tells the parent that the machine
        // allows neither.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            // Linux accepts an unprivileged gid_map only after setgroups is denied, so this comes
            // first. Each temporary stream closes at the end of its statement, so the writes reach
            // the kernel in this order.
            std::ofstream("/proc/self/setgroups") << "deny";
            // Maps one id: with uid 1000 the line is "0 1000 1", making that user root inside the
            // namespace.
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Mounts are made private first, so that the new tmpfs doesn't spread to the parent's
        // namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        // The old program has to be written while the volume is still writable; the remount below
        // then makes it read-only.
        fs::create_directories(mount_point / "app");
        std::ofstream(mount_point / "app/pimo-capture") << "old";
        if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        // The result travels as an exit code: 0 when the install failed and reported read_only, 1
        // for any other outcome. _exit skips destructors and exit handlers, so the child doesn't
        // delete the scratch folder the parent still uses.
        auto installed = install_archive(archive, mount_point / "app", "pimo-capture");
        ::_exit(!installed && installed.error().read_only ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine lets no test mount a read-only volume";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pimo_framework::updater
