// The overlay windows of the capture session: their labels, the dim colour of the design tokens,
// and making, closing, configuring and hiding them.
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/capture_info.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::capture {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::capture";
// Shared by overlay_label, which writes it, and is_overlay_label, which tests for it, so the two
// stay in step. Another window whose label began with this text would be treated as an overlay and
// closed by ready_overlays.
constexpr std::string_view kPrefix = "overlay-";

// The shell's copy of the pages' design tokens: only "--overlay-dim" is read here.
constexpr auto trim = pimo_capture_core::capture_info::trim_white_space;

constexpr std::string_view kDesignTokens = ":root {\n  --overlay-dim: rgb(0 0 0 / 0.42);\n}\n";

// The whole text must be one number. std::from_chars skips no leading white space and stops at the
// first character it can't use, so "0.42" reads as 0.42, while "50%", " 1" and an empty text all
// give nullopt.
std::optional<double> read_float(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Main thread: closes the windows of displays no longer listed, makes the missing ones and
// configures every listed one.
void ready_overlays(Application& app, const std::vector<core::geometry::Display>& displays) {
    std::set<std::string> wanted;
    for (const auto& display : displays)
        wanted.insert(overlay_label(display.id));
    // overlay_windows returns its own list of labels, so destroying windows inside the loop
    // doesn't disturb the iteration.
    for (const auto& label : overlay_windows(app)) {
        if (wanted.contains(label))
            continue;
        if (auto* window = app.window(label))
            window->destroy();
        else
            log::warn(kTarget, "failed to close stale overlay {}: {}", label, "the window is gone");
    }
    // A display that already has its window keeps it. Only the configuration is applied again,
    // which lets this function run repeatedly with the same list.
    for (const auto& display : displays) {
        auto label = overlay_label(display.id);
        if (!app.window(label)) {
            const auto& bounds = display.bounds;
            // The window starts hidden and unfocused at the display's bounds, so making it ahead
            // of a capture neither covers the screen nor takes the keyboard. The casts to int drop
            // any fraction.
            auto made = app.create_window({
                .label = label,
                .url = "overlay.html?backdrop=native",
                .title = "Pimo Capture Overlay",
                .position = pimo_framework::window::Position{static_cast<int>(bounds.x),
                                                             static_cast<int>(bounds.y)},
                .size = {static_cast<int>(bounds.width), static_cast<int>(bounds.height)},
                .decorations = false,
                .transparent = true,
                .skip_taskbar = true,
                .visible = false,
                .focused = false,
                // The capture shows the page over its frozen picture once the page has rendered.
                .hidden_until_painted = false,
            });
            // One failed window skips only its own configuration; the remaining displays still get
            // their overlays.
            if (!made) {
                log::error(kTarget, "failed to create overlay for display {}: {}", display.id.value,
                           made.error());
                continue;
            }
        }
        capture::platform::configure_overlay(app, label, display.id.value);
    }
}

}  // namespace

// Accepts only the form "rgb(r g b / a)" and returns nullopt for anything else. For example,
// "rgb(255 51 0 / 0.5)" gives 1, 0.2, 0 and 0.5. Commas fail, since "255," is not a whole number
// text for read_float.
std::optional<DimColor> parse_overlay_dim(std::string_view stylesheet) {
    constexpr std::string_view kProperty = "--overlay-dim:";
    auto at = stylesheet.find(kProperty);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto rest = stylesheet.substr(at + kProperty.size());
    // Without a semicolon find returns npos, and substr then takes everything to the end of the
    // stylesheet.
    auto value = trim(rest.substr(0, rest.find(';')));
    if (!value.starts_with("rgb(") || value.size() <= 4 || !value.ends_with(")"))
        return std::nullopt;
    // The 5 removed characters are the four of "rgb(" and the closing bracket: the 17 characters
    // of "rgb(0 0 0 / 0.42)" leave the 12 of "0 0 0 / 0.42". The check above guarantees both ends
    // are there, so the subtraction can't wrap.
    auto inside = value.substr(4, value.size() - 5);
    auto slash = inside.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::vector<double> channels;
    auto colour = inside.substr(0, slash);
    while (true) {
        colour = trim(colour);
        if (colour.empty())
            break;
        auto end = colour.find_first_of(" \t\r\n\f\v");
        auto number = read_float(colour.substr(0, end));
        if (!number)
            return std::nullopt;
        channels.push_back(*number);
        // This was the last number. Going on would call substr with npos, which throws
        // std::out_of_range.
        if (end == std::string_view::npos)
            break;
        colour = colour.substr(end);
    }
    auto alpha = read_float(trim(inside.substr(slash + 1)));
    // The count is checked after the loop, so two channels and four are both refused.
    if (channels.size() != 3 || !alpha)
        return std::nullopt;
    // Channels go from 0–255 to 0–1; the alpha is already a fraction and stays as written.
    return DimColor{channels[0] / 255, channels[1] / 255, channels[2] / 255, *alpha};
}

std::optional<DimColor> overlay_tokens() {
    return parse_overlay_dim(kDesignTokens);
}

std::string overlay_label(core::geometry::DisplayId display) {
    return fmt::format("{}{}", kPrefix, display.value);
}

bool is_overlay_label(std::string_view label) {
    return label.starts_with(kPrefix);
}

std::vector<std::string> overlay_windows(const Application& app) {
    std::vector<std::string> overlays;
    for (auto& label : app.window_labels())
        if (is_overlay_label(label))
            overlays.push_back(std::move(label));
    return overlays;
}

// The list is taken by value and moved into the task, so the caller's copy may go away before the
// task runs. The application is held by reference and must outlive it. A failure to schedule is
// logged and not returned.
void close_stale_overlays(Application& app, std::vector<core::geometry::Display> displays) {
    // GTK is main-thread only: the windows are made and closed there, in the funnel's order.
    auto scheduled = app.run_on_main_thread(
        [&app, displays = std::move(displays)] { ready_overlays(app, displays); });
    if (!scheduled)
        log::error(kTarget, "failed to schedule overlay configuration: {}", scheduled.error());
}

void prewarm_overlays(Application& app, core::ports::DisplayProvider& displays) {
    auto listed = displays.displays();
    if (!listed) {
        log::warn(kTarget, "cannot list displays for prewarm: {}", listed.error().display());
        return;
    }
    // Read before the move below, which may leave the list empty.
    auto count = listed->size();
    close_stale_overlays(app, std::move(*listed));
    log::info(kTarget, "prewarmed {} overlay(s)", count);
}

// The windows are hidden and not destroyed, so they stay available for the next session. The
// adapter is called directly, without scheduling, so this belongs on the main thread. An overlay
// without a native window is skipped and the others are still hidden.
void hide_overlays(Application& app) {
    for (const auto& label : overlay_windows(app)) {
        auto window = shell::platform::native_window(app, label);
        if (!window) {
            log::warn(kTarget, "failed to hide {}: {}", label, window.error());
            continue;
        }
        shell::platform::adapter(app)->hide_overlay(*window);
    }
}

}  // namespace pimo_capture_lib::capture
