/*
 * Plays the capture platform from canned answers. Setters store an answer under one lock, and each
 * port operation logs its name and then returns a copy of the answer or keeps what it was given.
 * Capturing and listing windows also pass through a shared meeting point, which does nothing until
 * a test asks for overlap. The lock is not held while the capture hook runs, and waiting at the
 * meeting point releases it.
 */
#include "core/tests/support/capture_platform.hpp"

#include <cmath>
#include <stdexcept>

namespace pimo_capture_core::test_support {

geometry::Display display(std::uint32_t id, geometry::Rect bounds, double scale) {
    return geometry::Display{geometry::DisplayId{id}, bounds, scale};
}

// Converts logical size to pixels: bounds of 100 by 50 at scale 1.5 give a 150 by 75 image, which
// takes 45000 bytes at four per pixel.
ports::DisplayFrame frame_of(const geometry::Display& display) {
    // Rounds to the nearest pixel instead of truncating: 101 points at scale 1.5 is 151.5, which
    // becomes 152.
    const auto width = std::uint32_t(std::lround(display.bounds.width * display.scale));
    const auto height = std::uint32_t(std::lround(display.bounds.height * display.scale));
    // Widening the first factor makes the whole product a size_t, so a large display does not
    // overflow 32 bits.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 0x80);
    return ports::DisplayFrame{display, *image::RgbaImage::create(width, height, pixels), {}};
}

window::WindowInfo window_at(std::uint32_t id, geometry::Rect bounds, std::string app_name,
                             std::string title) {
    return window::WindowInfo{window::WindowId{id}, bounds, std::move(app_name), std::move(title)};
}

void FakeCapturePlatform::set_granted(bool granted) {
    std::lock_guard guard(lock_);
    granted_ = granted;
}

void FakeCapturePlatform::set_frames(Result<std::vector<ports::DisplayFrame>> frames) {
    std::lock_guard guard(lock_);
    frames_ = std::move(frames);
}

void FakeCapturePlatform::set_displays(Result<std::vector<geometry::Display>> displays) {
    std::lock_guard guard(lock_);
    displays_ = std::move(displays);
}

void FakeCapturePlatform::set_cursor(Result<std::optional<geometry::DisplayId>> display) {
    std::lock_guard guard(lock_);
    cursor_ = std::move(display);
}

void FakeCapturePlatform::set_windows(Result<std::vector<window::WindowInfo>> windows) {
    std::lock_guard guard(lock_);
    windows_ = std::move(windows);
}

void FakeCapturePlatform::set_windows_throw(bool throws) {
    std::lock_guard guard(lock_);
    windows_throw_ = throws;
}

void FakeCapturePlatform::require_overlap(std::chrono::milliseconds timeout) {
    std::lock_guard guard(lock_);
    overlap_timeout_ = timeout;
    // Starts a new meeting. Arrivals are not counted down afterwards, so without this reset later
    // calls would find the count already at two and pass without waiting.
    arrived_ = 0;
}

void FakeCapturePlatform::set_on_capture(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    on_capture_ = std::move(hook);
}

std::vector<std::string> FakeCapturePlatform::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

// Empties the log only; the answers, the clipboard contents and the arrival count stay.
void FakeCapturePlatform::clear_calls() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

// Empty until the first PNG is copied. Image, text and file are kept separately, so copying one
// kind does not clear the others.
std::optional<std::vector<std::uint8_t>> FakeCapturePlatform::clipboard_png() const {
    std::lock_guard guard(lock_);
    return png_;
}

std::optional<std::string> FakeCapturePlatform::clipboard_text() const {
    std::lock_guard guard(lock_);
    return text_;
}

std::optional<std::filesystem::path> FakeCapturePlatform::clipboard_file() const {
    std::lock_guard guard(lock_);
    return file_;
}

// Empty until a capture has got past the meeting point.
std::optional<bool> FakeCapturePlatform::last_exclude_own_windows() const {
    std::lock_guard guard(lock_);
    return exclude_own_windows_;
}

// Takes the lock itself, so operations call it before locking; the mutex is not recursive.
void FakeCapturePlatform::record(std::string_view call) {
    std::lock_guard guard(lock_);
    calls_.emplace_back(call);
}

// The first arrival makes the count 1 and sleeps; the second makes it 2, wakes the first and
// passes straight through because its condition already holds.
bool FakeCapturePlatform::meet() {
    std::unique_lock guard(lock_);
    if (!overlap_timeout_)
        return true;
    ++arrived_;
    met_.notify_all();
    // Gives up the lock while asleep, which is what lets the other side get in. Rechecking the
    // count ignores spurious wakeups, and the result is false if the time runs out first.
    return met_.wait_for(guard, *overlap_timeout_, [&] { return arrived_ >= 2; });
}

Result<std::vector<ports::DisplayFrame>> FakeCapturePlatform::capture_all_displays(
    bool exclude_own_windows) {
    // Logged before the wait, so a call that times out still appears in the log.
    record("capture_all_displays");
    if (!meet())
        return std::unexpected(Error::platform("capture and window listing did not overlap"));
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        exclude_own_windows_ = exclude_own_windows;
        // Copied under the lock but run outside it, so the hook can call this object's own methods
        // without deadlocking.
        hook = on_capture_;
    }
    if (hook)
        hook();
    std::lock_guard guard(lock_);
    // Read after the hook, so frames the hook sets are the ones this capture returns.
    return frames_;
}

Result<std::vector<geometry::Display>> FakeCapturePlatform::displays() {
    record("displays");
    std::lock_guard guard(lock_);
    return displays_;
}

Result<std::optional<geometry::DisplayId>> FakeCapturePlatform::display_under_cursor() {
    record("display_under_cursor");
    std::lock_guard guard(lock_);
    return cursor_;
}

Result<std::vector<window::WindowInfo>> FakeCapturePlatform::visible_windows() {
    record("visible_windows");
    if (!meet())
        return std::unexpected(Error::platform("capture and window listing did not overlap"));
    std::lock_guard guard(lock_);
    // Thrown only after the meeting, so a capture waiting for this call is still released.
    if (windows_throw_)
        throw std::runtime_error("window server went away");
    return windows_;
}

Result<void> FakeCapturePlatform::copy_png(std::span<const std::uint8_t> png) {
    record("copy_png");
    std::lock_guard guard(lock_);
    // Copies the bytes, since the span belongs to the caller.
    png_.emplace(png.begin(), png.end());
    return {};
}

Result<void> FakeCapturePlatform::copy_text(std::string_view text) {
    record("copy_text");
    std::lock_guard guard(lock_);
    text_ = std::string(text);
    return {};
}

Result<void> FakeCapturePlatform::copy_file(const std::filesystem::path& path) {
    record("copy_file");
    std::lock_guard guard(lock_);
    file_ = path;
    return {};
}

bool FakeCapturePlatform::screen_capture_granted() {
    record("screen_capture_granted");
    std::lock_guard guard(lock_);
    return granted_;
}

// Reports the current grant without changing it, so a refusal lasts until the test sets it
// otherwise.
bool FakeCapturePlatform::request_screen_capture() {
    record("request_screen_capture");
    std::lock_guard guard(lock_);
    return granted_;
}

Result<void> FakeCapturePlatform::open_screen_capture_settings() {
    record("open_screen_capture_settings");
    return {};
}

}  // namespace pimo_capture_core::test_support
