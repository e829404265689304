// The desktop a benchmark starts the real program on: two 3840 × 2160 monitors side by side
// showing a desktop-like picture, openbox, a private session bus and a home of the run in place of
// the person's, and a second X client that presses keys and watches where the overlay shows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "bench/desktop_picture.hpp"
#include "bench/root_picture.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include "bench/overlay_watch.hpp"

namespace pimo_bench {

class ProgramDesktop {
  public:
    static constexpr int kWidth = 3840;
    static constexpr int kHeight = 2160;

    // `name` names the run's home folder.
    explicit ProgramDesktop(std::string_view name)
        : desktop_(options()),
          home_(name),
          picture_(desktop_picture(kWidth, kHeight)),
          background_(picture_, kWidth, kHeight, {{0, 0}, {kWidth, 0}}),
          watch_(overlay_areas(kWidth, kHeight), kWidth) {
        pimo_framework::testing::use_home(home_.path());
        // The pointer on the first monitor, away from the watched areas.
        if (watch_.ready())
            watch_.move(3000, 400);
    }

    bool ready() const { return background_.shown() && watch_.ready(); }
    const std::filesystem::path& home() const { return home_.path(); }
    // The X server's process: what it spends drawing our windows is read from it.
    pid_t server_pid() const { return desktop_.serverPid(); }
    // The desktop picture of the first monitor, as RGBA rows.
    const std::vector<std::uint8_t>& picture() const { return picture_; }
    ScreenWatch& watch() { return watch_; }

  private:
    static pimo_capture_platform_linux::testing::XDesktopOptions options() {
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        pimo_capture_platform_linux::testing::XDesktopOptions options;
        options.width = 2 * kWidth;
        options.height = kHeight;
        options.monitors = {{"A", 0, 0, kWidth, kHeight, true},
                            {"B", kWidth, 0, kWidth, kHeight, false}};
        return options;
    }

    pimo_capture_platform_linux::testing::XDesktop desktop_;
    pimo_framework::testing::SessionBus bus_;
    pimo_framework::testing::TempFolder home_;
    std::vector<std::uint8_t> picture_;
    RootPicture background_;
    ScreenWatch watch_;
};

}  // namespace pimo_bench
