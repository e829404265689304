/*
 * Exercises the Linux clipboard from the outside: a copy is made in this process or in a helper
 * process, and separate X client processes read it back, so content really crosses the X server.
 * While the test process owns the selection, its main thread must keep running the GLib main
 * context, so blocking work goes to worker threads and pumpUntilReady iterates the context until
 * they finish. Later tests let the copying process exit and check that a clipboard manager, or
 * else a keeper process, still serves the content. The fixture's tests share one desktop, one
 * clipboard and the flat movie hook, so a test that sets the hook clears it again.
 */
#include "platform-linux/native/src/system/Pasteboard.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/system/ClipboardKeeper.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

// Handed to posix_spawn so that helper programs inherit this process's environment.
extern char** environ;

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pimo_capture_platform_linux::testing::Child;

// Iterates the main context (this test's thread is the main thread) until `future` is ready, so
// that the clipboard is served while another thread or process asks for it.
template <typename T>
T pumpUntilReady(std::future<T> future) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (future.wait_for(0s) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            ADD_FAILURE() << "gave up waiting";
        // FALSE keeps the iteration from blocking when no event is pending, so the future is
        // polled again about every millisecond.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    // An exception thrown on the worker is rethrown here, on the test's thread.
    return future.get();
}

struct Run {
    // Stays -1 when the pipe or the spawn fails or a signal ends the program, so no real exit
    // status can be mistaken for it.
    int status = -1;
    std::string output;
};

// Runs a program to its end and answers its exit status and standard output.
Run run(std::vector<std::string> argv) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe and drops the read end, which only the
    // parent uses.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    // The pointers refer into argv, which is taken by value and outlives the spawn. The list must
    // end in a null pointer, and args[0] must be a path because posix_spawn does not search PATH.
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading, or read would never report end of
    // file.
    close(pipeFds[1]);
    Run result;
    char chunk[4096];
    ssize_t count = 0;
    // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
    while (spawned == 0 && (count = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        result.output.append(chunk, static_cast<std::size_t>(count));
    close(pipeFds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// What a second X client reads from the clipboard for `target`; none when it is refused.
std::optional<std::string> readClipboard(const std::string& target) {
    // The read runs on a worker because this process may be the clipboard owner: waiting for the
    // client on the main thread would leave its request unanswered.
    auto read = pumpUntilReady(std::async(std::launch::async, [target] {
        return run({PIMO_CLIPBOARD_CLIENT, "read", "CLIPBOARD", target});
    }));
    if (read.status != 0)
        return std::nullopt;
    return read.output;
}

std::string offeredTargets() {
    return pumpUntilReady(
               std::async(std::launch::async,
                          [] {
                              return run({PIMO_CLIPBOARD_CLIENT, "targets", "CLIPBOARD"});
                          }))
        .output;
}

bool offers(const std::string& targets, const std::string& target) {
    // The added newlines make this a whole-line match: "text/plain" is not found in a list holding
    // only "text/plain;charset=utf-8".
    return ("\n" + targets).find("\n" + target + "\n") != std::string::npos;
}

// A small PNG-looking byte string with every byte value in it, NUL included.
std::string pngBytes() {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    // 7 and 256 share no factor, so any 256 consecutive values of i give every byte once; 3000
    // rounds cover them all, starting with NUL at i = 0.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 256));
    return bytes;
}

std::expected<void, std::string> copyFile(const fs::path& path,
                                          std::chrono::milliseconds timeout = 10s) {
    return pumpUntilReady(std::async(
        std::launch::async, [path, timeout] { return pasteboard::writeFile(path, timeout); }));
}

// Runs the copying process to its end: `kind` "png" copies `value`'s bytes through a file, "text"
// copies `value` itself.
Run runCopier(const std::string& kind, const std::string& value) {
    std::string argument = value;
    fs::path file;
    if (kind == "png") {
        file = fs::temp_directory_path() / ("pimo-clipboard-copy-" + std::to_string(getpid()));
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the copier starts.
        std::ofstream(file, std::ios::binary) << value;
        argument = file.string();
    }
    // Capturing by reference is fine here, as pumpUntilReady returns only after the worker is done
    // with the locals.
    auto copier = pumpUntilReady(std::async(std::launch::async, [&] {
        return run({PIMO_CLIPBOARD_COPIER, kind, argument});
    }));
    if (!file.empty())
        fs::remove(file);
    return copier;
}

class Pasteboard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The desktop comes first because gtk_init_check needs a display to connect to.
        testing::desktop();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static bool copyText(const std::string& text) {
        // The length is passed explicitly, so the text needs no terminator. Unlike the PNG copy
        // below, this call is made directly on the main thread.
        return vq_pasteboard_write_text(reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<intptr_t>(text.size()));
    }
};

TEST_F(Pasteboard, PngThenTextEachReadBackByteForByte) {
    auto png = pngBytes();
    // From another thread, as the core copies: the call hops to the main thread and waits.
    EXPECT_TRUE(pumpUntilReady(std::async(std::launch::async, [&] {
        return vq_pasteboard_write_png(reinterpret_cast<const uint8_t*>(png.data()),
                                       static_cast<intptr_t>(png.size()));
    })));
    EXPECT_EQ(readClipboard("image/png"), png);
    auto targets = offeredTargets();
    EXPECT_TRUE(offers(targets, "image/png")) << targets;
    EXPECT_FALSE(offers(targets, "UTF8_STRING")) << targets;

    const std::string text = "Grüße → https://pimo.example/s/ä✓";
    EXPECT_TRUE(copyText(text));
    EXPECT_EQ(readClipboard("UTF8_STRING"), text);
    EXPECT_EQ(readClipboard("text/plain;charset=utf-8"), text);
    // A new copy replaces the whole offer, so the image from the earlier copy must be refused
    // rather than served alongside the text.
    EXPECT_EQ(readClipboard("image/png"), std::nullopt);
}

TEST_F(Pasteboard, EmptyTextIsStillACopy) {
    EXPECT_TRUE(copyText("before"));
    EXPECT_TRUE(copyText(""));
    // An empty string means the client succeeded with no bytes; a refused target would give
    // nullopt instead.
    EXPECT_EQ(readClipboard("UTF8_STRING"), "");
}

TEST_F(Pasteboard, FileCopyOffersItsUriList) {
    // The space and the '#' must be percent-encoded in the URI, as %20 and %23; a bare '#' would
    // start a fragment.
    auto file = fs::temp_directory_path() / "pimo clip #1.mp4";
    std::ofstream(file) << "movie";
    ASSERT_TRUE(copyFile(file));
    std::string uri = "file://" + fs::temp_directory_path().string() + "/pimo%20clip%20%231.mp4";
    // The two forms differ in framing: the URI list ends its line with CRLF, while the GNOME form
    // starts with the verb "copy" and has no trailing newline.
    EXPECT_EQ(readClipboard("text/uri-list"), uri + "\r\n");
    EXPECT_EQ(readClipboard("x-special/gnome-copied-files"), "copy\n" + uri);
    fs::remove(file);
}

TEST_F(Pasteboard, ProjectCopyGivesItsFlatMovie) {
    // The upper-case extension checks that a project is recognised whatever its case; the hook
    // receives the manifest path unchanged.
    auto manifest = fs::path("/projects/Take.MOVO/manifest.json");
    hooks::setFlatMovie(
        [&](const fs::path& asked, std::stop_token) -> std::expected<fs::path, std::string> {
            EXPECT_EQ(asked, manifest);
            return fs::path("/cache/flat/Take.mp4");
        });
    auto copied = copyFile(manifest);
    // Cleared before the assertion, because a failing ASSERT returns at once and would leave a
    // hook that refers to this test's locals.
    hooks::setFlatMovie({});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(readClipboard("text/uri-list"), "file:///cache/flat/Take.mp4\r\n");
}

TEST_F(Pasteboard, RefusedCopiesLeaveTheEarlierContent) {
    ASSERT_TRUE(copyText("kept"));
    // Until the flat movie of a project can be made, copying a project fails.
    auto refused = copyFile("/projects/Take.movo/manifest.json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), hooks::kProjectCopyUnavailable);
    EXPECT_EQ(readClipboard("UTF8_STRING"), "kept");

    // A flat movie that never comes: the caller is told to try again, and nothing changes later.
    std::mutex mutex;
    std::condition_variable_any stopped;
    hooks::setFlatMovie(
        [&](const fs::path&, std::stop_token stop) -> std::expected<fs::path, std::string> {
            std::unique_lock lock(mutex);
            // The predicate is always false, so the wait ends only when a stop is requested. The
            // path returned after that comes too late and must not reach the clipboard.
            stopped.wait(lock, stop, [] { return false; });
            return fs::path("/cache/late.mp4");
        });
    auto timedOut = copyFile("/projects/Slow.movo/manifest.json", 200ms);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(),
              "The video is still being prepared for copying. Try again in a moment.");
    // Reading iterates the main context again, which gives a late result queued there the chance
    // to show up as a changed clipboard.
    EXPECT_EQ(readClipboard("UTF8_STRING"), "kept");
    EXPECT_EQ(readClipboard("text/uri-list"), std::nullopt);
    hooks::setFlatMovie({});
}

TEST_F(Pasteboard, CopySurvivesTheCopyingProcessThroughAClipboardManager) {
    // The manager has to be running before the copier starts, so that there is someone to hand the
    // content to.
    Child manager({PIMO_CLIPBOARD_CLIENT, "manager"}, true);
    auto png = pngBytes();
    auto copier = runCopier("png", png);
    ASSERT_EQ(copier.status, 0);
    ASSERT_EQ(copier.output, "handed over\n");
    // The copying process has exited; the manager serves the image once it sees the owner gone.
    std::optional<std::string> read;
    // Retries for about two seconds plus the time of the reads, since a read may be refused until
    // the manager has taken over.
    for (int tries = 0; tries < 100 && !read; ++tries) {
        read = readClipboard("image/png");
        if (!read)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(read, png);
}

TEST(ClipboardKeeperForms, RoundTripAndRefuseAnIncompleteList) {
    // The first value holds newlines, a NUL and a digit on its own line, so a decoder that split
    // the data by lines would misread it; the second covers empty data.
    std::vector<keeper::Form> forms{{"image/png", "image/png", std::string("\n\0\n9\n", 5)},
                                    {"UTF8_STRING", "UTF8_STRING", ""}};
    auto text = keeper::encodeForms(forms);
    EXPECT_EQ(keeper::decodeForms(text), forms);
    for (auto broken :
         {text.substr(0, text.size() - 1), std::string("image/png\nimage/png\n"),
          std::string("a\nb\n-1\n"), std::string("a\nb\n2x\nzz"), std::string("\nb\n0\n")})
        EXPECT_EQ(keeper::decodeForms(broken), std::nullopt) << broken;
}

// Whether a clipboard keeper for this test's display is running.
bool keeperRuns() {
    // /proc separates a command's arguments with NUL bytes, so this is the start of the command
    // line: program path, then display. The NUL is added as a char because a "\0" literal would
    // append nothing.
    std::string wanted = std::string(PIMO_CLIPBOARD_KEEPER) + '\0' + testing::desktop().display();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries that are not processes, or processes that have just ended, yield an empty string
        // and do not match.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string command{std::istreambuf_iterator<char>(in), {}};
        if (command.starts_with(wanted))
            return true;
    }
    return false;
}

TEST_F(Pasteboard, WithoutAManagerAKeeperServesTheCopyUntilAnotherOwnerTakesIt) {
    auto png = pngBytes();
    ASSERT_EQ(runCopier("png", png).status, 0);
    EXPECT_EQ(readClipboard("image/png"), png);
    EXPECT_TRUE(offers(offeredTargets(), "image/png"));
    EXPECT_TRUE(keeperRuns());

    // A text is kept in its UTF-8 forms, and as Latin-1 where it has one.
    ASSERT_EQ(runCopier("text", "Grüße").status, 0);
    EXPECT_EQ(readClipboard("UTF8_STRING"), "Grüße");
    EXPECT_EQ(readClipboard("text/plain;charset=utf-8"), "Grüße");
    // Latin-1 has ü as FC and ß as DF. The literal is split because the following "e" would
    // otherwise be read as another hex digit of the escape.
    EXPECT_EQ(readClipboard("STRING"),
              "Gr\xfc\xdf"
              "e");
    EXPECT_EQ(readClipboard("image/png"), std::nullopt);

    // This copy is made in the test process, which becomes the new owner and so takes the
    // clipboard from the keeper.
    ASSERT_TRUE(copyText("a newer copy"));
    EXPECT_EQ(readClipboard("UTF8_STRING"), "a newer copy");
    // The keeper ends on its own time, so allow it about five seconds before judging.
    for (int tries = 0; tries < 250 && keeperRuns(); ++tries)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(keeperRuns()) << "the keeper ends once another owner has the clipboard";
}

}  // namespace
}  // namespace pimo_capture_native
