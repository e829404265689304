// A second X client of a benchmark's desktop that reads parts of the first monitor, to see from
// outside the program when its overlay shows: the frozen picture (dimmed or not) where the desktop
// picture was, and the overlay's hint written over it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bench/median.hpp"
#include "bench/x_person.hpp"

namespace pimo_bench {

// A part of the first monitor that a second X client reads.
struct Area {
    int x, y, width, height;
};

using Sample = std::vector<std::vector<std::uint8_t>>;

// The watched areas of a monitor `width` × `height`, in this order: the desktop picture away
// from every window, where the frozen picture must show; where our overlay draws its hint
// (centred, 48 px above the bottom, 34 px high).
enum Watched : std::size_t { kPicture, kHint };
inline std::vector<Area> overlay_areas(int width, int height) {
    return {{200, 160, 256, 128}, {width / 2 - 120, height - 48 - 30, 240, 26}};
}

// The correlation of the luminance of an area on screen (the server's blue, green, red, spare
// bytes) with that of the desktop picture (RGBA rows `desktop_width` wide) under it: near 1 where
// the picture shows, dimmed or not; near 0 where something else covers it.
inline double likeness(const std::vector<std::uint8_t>& shown,
                       const std::vector<std::uint8_t>& desktop, int desktop_width,
                       const Area& area) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const double n = double(area.width) * area.height;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const std::uint8_t* s = &shown[(std::size_t(y) * area.width + x) * 4];
            const std::uint8_t* d =
                &desktop[(std::size_t(area.y + y) * desktop_width + std::size_t(area.x + x)) * 4];
            const double a = 0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0];
            const double b = 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2];
            sx += a;
            sy += b;
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
        }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    if (vx < 1e-6 || vy < 1e-6)
        return 0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

// The person at the desktop, who also reads the watched areas.
class ScreenWatch : public XPerson {
  public:
    using Clock = std::chrono::steady_clock;
    // The screen counts as still once the watched parts have not changed for this long.
    static constexpr auto kStill = std::chrono::milliseconds(1500);
    static constexpr auto kDeadline = std::chrono::seconds(20);

    ScreenWatch(std::vector<Area> areas, int desktop_width)
        : areas_(std::move(areas)), desktop_width_(desktop_width) {}

    Sample sample() {
        Sample taken;
        for (const auto& area : areas_) {
            XImage* image =
                XGetImage(display(), DefaultRootWindow(display()), area.x, area.y,
                          unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
            std::vector<std::uint8_t> bytes;
            if (image) {
                for (int y = 0; y < area.height; ++y) {
                    const auto* row = reinterpret_cast<const std::uint8_t*>(
                        image->data + y * image->bytes_per_line);
                    bytes.insert(bytes.end(), row, row + std::size_t(area.width) * 4);
                }
                XDestroyImage(image);
            }
            taken.push_back(std::move(bytes));
        }
        return taken;
    }

    // Samples until nothing has changed for `kStill` (or the deadline has passed): that sample.
    // `between` runs after each sample.
    Sample until_still(const std::function<void()>& between) {
        const auto start = Clock::now();
        Sample last = sample();
        auto changed = start;
        while (Clock::now() - changed < kStill && Clock::now() - start < kDeadline) {
            if (between)
                between();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto now = sample();
            if (now != last) {
                changed = Clock::now();
                last = std::move(now);
            }
        }
        return last;
    }

    // Samples until the picture area shows the desktop picture itself, no overlay over it, and
    // nothing has changed for `kStill` (or the deadline has passed): that sample. A capture timed
    // from a screen that still shows the last overlay would count that one as seen.
    Sample until_clear(const std::vector<std::uint8_t>& desktop,
                       const std::function<void()>& between) {
        const auto start = Clock::now();
        Sample last = until_still(between);
        while (!shows_desktop(last[kPicture], desktop) && Clock::now() - start < kDeadline)
            last = until_still(between);
        return last;
    }

    // Milliseconds from `start` until the screen shows an overlay: the picture area changed from
    // `before` yet still the desktop picture (frozen, dimmed or not), and, given `words`,
    // something written over the picture there. None when that is not seen within the deadline.
    // `between` runs after each sample.
    std::optional<double> overlay_seen(Clock::time_point start, const Sample& before,
                                       std::optional<Watched> words,
                                       const std::vector<std::uint8_t>& desktop,
                                       const std::function<void()>& between) {
        while (Clock::now() - start < kDeadline) {
            const auto now = sample();
            const double ms = elapsed_ms(start);
            if (now[kPicture] != before[kPicture] &&
                likeness(now[kPicture], desktop, desktop_width_, areas_[kPicture]) > 0.9 &&
                (!words || likeness(now[*words], desktop, desktop_width_, areas_[*words]) < 0.7))
                return ms;
            if (between)
                between();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

    // The detector's own delay: milliseconds from mapping a plain window of one colour over the
    // picture area until a read shows it (the time of the read included), and the longest read.
    // None when it is not seen within the deadline.
    std::optional<std::pair<double, double>> plain_window_seen() {
        const Area& area = areas_[kPicture];
        Display* x = display();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0x00ff00ff;
        Window window =
            XCreateWindow(x, DefaultRootWindow(x), area.x, area.y, unsigned(area.width),
                          unsigned(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
        const auto start = Clock::now();
        XMapRaised(x, window);
        XFlush(x);
        std::optional<std::pair<double, double>> seen;
        double longest = 0;
        while (!seen && Clock::now() - start < kDeadline) {
            const auto before = Clock::now();
            const auto now = sample();
            longest = std::max(longest, elapsed_ms(before));
            const auto& pixels = now[kPicture];
            if (!pixels.empty() && pixels[0] == 0xff && pixels[1] == 0x00 && pixels[2] == 0xff)
                seen = std::pair{elapsed_ms(start), longest};
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XDestroyWindow(x, window);
        XSync(x, False);
        return seen;
    }

  private:
    // Whether `shown` (the server's blue, green, red, spare bytes) is the desktop picture under
    // the picture area, pixel for pixel.
    bool shows_desktop(const std::vector<std::uint8_t>& shown,
                       const std::vector<std::uint8_t>& desktop) const {
        const Area& area = areas_[kPicture];
        if (shown.size() != std::size_t(area.width) * area.height * 4)
            return false;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const std::uint8_t* s = &shown[(std::size_t(y) * area.width + x) * 4];
                const std::uint8_t* d =
                    &desktop[(std::size_t(area.y + y) * desktop_width_ + std::size_t(area.x + x)) *
                             4];
                if (s[0] != d[2] || s[1] != d[1] || s[2] != d[0])
                    return false;
            }
        return true;
    }

    std::vector<Area> areas_;
    int desktop_width_;
};

}  // namespace pimo_bench
