// The remembered frames of work windows, by autosave name, in
// `$XDG_STATE_HOME/app.pimo.capture/window-frames.json`: logical position and size as GTK reports
// them. Any thread; the controller calls it on the main thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace pimo_capture_native::WindowFrames {

struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
};

std::filesystem::path file();
// An unreadable file reads as none, with a warning; frames without a size, or placed or sized
// beyond any desktop, are skipped.
std::map<std::string, Frame> load();
// Replaces the file atomically and durably, keeping the other names; a failure is logged.
void save(const std::string& name, const Frame& frame);

}  // namespace pimo_capture_native::WindowFrames
