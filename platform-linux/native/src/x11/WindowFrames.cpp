/*
 * Keeps a small JSON map from window name to frame on disk, read and rewritten whole. A save loads
 * the current map, replaces one entry and writes everything back, so it inherits the filtering
 * done on load. Nothing is cached between calls: the path is worked out from the environment and
 * the file parsed each time. Failures end in a logged warning and never reach the caller as an
 * error.
 */
#include "platform-linux/native/src/x11/WindowFrames.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/src/json.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native::WindowFrames {

namespace cj = pimo_capture_core::json;

void json_form(cj::Record<Frame>& form) {
    form.type("Frame", "pimo_capture_native::WindowFrames");
    form.field("x", &Frame::x);
    form.field("y", &Frame::y);
    form.field("width", &Frame::width);
    form.field("height", &Frame::height);
}

namespace {

// Beyond any desktop, and well inside the whole pixels a window is moved and sized with.
constexpr double kMaxCoordinate = 1'000'000;

// Negative positions pass, as a monitor left of the origin gives x = -1920. A NaN or infinity
// fails these comparisons and is rejected with them.
bool isPlaceable(const Frame& frame) {
    auto within = [](double value) { return std::fabs(value) <= kMaxCoordinate; };
    return frame.width > 0 && frame.height > 0 && within(frame.x) && within(frame.y) &&
           within(frame.width) && within(frame.height);
}

spdlog::logger& windowsLog() {
    return log::logger(log::target("windows"));
}

// A temporary file beside `path`, flushed, renamed over it, and the folder flushed.
bool writeDurably(const std::filesystem::path& path, const std::string& text) {
    auto temporary = path;
    temporary += ".tmp";
    // Being in the same folder keeps the rename within one filesystem, which it needs to be
    // atomic.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, so a write that makes no progress cannot loop forever.
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The new file is already in place here, so failing to flush the folder does not turn the
    // result into a failure.
    int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace

std::filesystem::path file() {
    std::filesystem::path base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the base directory specification asks. With
    // HOME=/home/u the fallback gives /home/u/.local/state.
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : g_get_home_dir()) / ".local" / "state";
    }
    return base / "app.pimo.capture" / "window-frames.json";
}

std::map<std::string, Frame> load() {
    std::map<std::string, Frame> frames;
    auto path = file();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return frames;
    std::stringstream text;
    text << in.rdbuf();
    auto read = cj::read<std::map<std::string, Frame>>(text.str());
    if (!read) {
        windowsLog().warn("window frames in {} ignored: {}", path.string(), read.error().text());
        return frames;
    }
    for (const auto& [name, frame] : *read)
        if (isPlaceable(frame))
            frames[name] = frame;
    return frames;
}

void save(const std::string& name, const Frame& frame) {
    auto path = file();
    auto frames = load();
    // The frame is stored unchecked; one that isPlaceable refuses is skipped by the next load and
    // dropped by the next save.
    frames[name] = frame;
    auto text = cj::write(frames);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (!text || error || !writeDurably(path, *text))
        windowsLog().warn("window frame {} not saved in {}", name, path.string());
}

}  // namespace pimo_capture_native::WindowFrames
