/*
 * Builds what the tests start from: package files with fixed contents, archives packed from them
 * by the project's own writer, and a forked child that keeps something held. Parent and child talk
 * through two pipes. One carries a single byte with the answer of hold; closing the other tells
 * the child to exit.
 */
#include "project-storage/tests/support/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "project-storage/src/archive.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_project_storage::testing_support {

namespace fs = std::filesystem;

fs::path make_recording_package(const fs::path& folder) {
    write_file(folder / "manifest.json",
               R"({"version":1,"segments":[{"screen":"segments/0/screen.mov",)"
               R"("chunks":[{"path":"inputs/0.bin"}]}]})");
    write_file(folder / "segments/0/screen.mov", std::string(200'000, 's'));
    write_file(folder / "inputs/0.bin", "events");
    return folder;
}

void make_recording_document(const fs::path& document, const fs::path& package) {
    fs::path source = package;
    if (source.empty())
        source = make_recording_package(document.parent_path() /
                                        (document.filename().string() + ".package"));
    // O_TRUNC empties a document that already exists, so no old bytes remain behind the new
    // archive.
    auto output = files::File::open(document, O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(output) << output.error();
    auto packed =
        archive::pack_recording(source, *output, [](std::uint64_t, std::uint64_t) { return true; });
    ASSERT_TRUE(packed) << packed.error();
}

void set_modified(const fs::path& path, std::int64_t seconds, std::int64_t nanoseconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it was.
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

HolderProcess::HolderProcess(const std::function<bool()>& hold) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        char held = hold() ? 1 : 0;
        (void)!::write(ready[1], &held, 1);
        // Blocks until the parent closes its write end. The child closed its own copy above, since
        // otherwise the pipe would never end.
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char held = 0;
    // If the child dies before it answers, the read returns 0 and this stays false.
    is_holding_ = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
}

HolderProcess::~HolderProcess() {
    release();
}

void HolderProcess::release() {
    if (pid_ <= 0)
        return;
    ::close(release_fd_);
    int status;
    ::waitpid(pid_, &status, 0);
    // Makes a second release, such as the destructor's, return at once.
    pid_ = -1;
}

}  // namespace pimo_capture_project_storage::testing_support
