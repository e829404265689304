/*
 * Records the pointer, cursor images, clicks and keystrokes of one recording segment on a time
 * line that starts at the segment's epoch. A GLib timer samples pointer and cursor, while raw
 * input events bring clicks and, through a keystroke tap, keys and their releases. Positions are
 * mapped from the desktop into frame pixels, and what passes the filters is appended to chunks
 * built on the segment's store. Everything lives in one shared state that the callbacks hold
 * weakly. Finishing stops the sources first, then closes the chunks and the store, and hands the
 * result to the callers waiting for it.
 */
#include "platform-linux/native/src/recording/RecordingInputCapture.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "platform-linux/native/src/recording/KeystrokeTap.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RawInput.hpp"
#include "platform-linux/native/src/recording/RecordedInputChunks.hpp"
#include "platform-linux/native/src/recording/RecordedInputStore.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/OwnWindows.hpp"
#include "platform-linux/native/src/x11/XWindows.hpp"

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

// Integer division gives 33 ms, so the timer asks for slightly more than 30 samples a second.
constexpr unsigned int kSampleIntervalMs = 1000 / 30;
// Counts the cursors whose PNG was written. At the limit, cursors with a remembered serial are
// still recognised, and for others the last id stays in use.
constexpr std::size_t kMaxCursorAssets = 128;
// Bounds only the serial-to-id memory. A serial that was pushed out is fetched and hashed again
// when it returns, but its PNG is not written a second time.
constexpr std::size_t kMaxImageIdentities = 128;
constexpr double kHotSpotFactor = 100;

constexpr const char* kNoTap = "Input Monitoring is unavailable; keyboard events were not captured";
constexpr const char* kGrabbed =
    "Keystrokes were not recorded while another application held the keyboard";

using Kind = RecordedInputEvent::Kind;

// A cursor image as XFixes shows it: premultiplied ARGB pixels, sizes and hot spot in pixels.
struct CursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    unsigned long serial = 0;
    std::vector<std::uint32_t> pixels;
};

// Copies the current cursor out of the X server's reply, so that the reply can be freed here.
// Empty when the server gives no image or one without area.
std::optional<CursorImage> shownCursor(Display* display) {
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image)
        return std::nullopt;
    CursorImage cursor{image->width, image->height,        image->xhot,
                       image->yhot,  image->cursor_serial, {}};
    // Widened before multiplying, so the product is computed in size_t rather than int.
    const std::size_t count = std::size_t{image->width} * image->height;
    cursor.pixels.reserve(count);
    // XFixes delivers each 32-bit pixel in an unsigned long, which is 64 bits wide on 64-bit
    // Linux, so the array can't be copied as a block.
    for (std::size_t i = 0; i < count; ++i)
        cursor.pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    XFree(image);
    if (cursor.width <= 0 || cursor.height <= 0)
        return std::nullopt;
    return cursor;
}

// The SHA-256 of the pixels, each as its bytes A, R, G, B, in lower-case hexadecimal.
std::string pixelDigest(const std::vector<std::uint32_t>& pixels) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    for (std::uint32_t p : pixels) {
        // Splitting by shifts fixes the byte order, so the same image gives the same digest on any
        // machine.
        const guchar bytes[4] = {static_cast<guchar>(p >> 24), static_cast<guchar>(p >> 16),
                                 static_cast<guchar>(p >> 8), static_cast<guchar>(p)};
        g_checksum_update(checksum, bytes, sizeof bytes);
    }
    // The string belongs to the checksum and has to be copied before the checksum is freed.
    std::string digest = g_checksum_get_string(checksum);
    g_checksum_free(checksum);
    return digest;
}

// Cairo's write callback. It may be called several times for one PNG, so each piece is added to
// the string behind `closure`.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Encodes the image in memory and returns the file's bytes, or nothing if cairo reports an error.
// The surface borrows `pixels`, which must therefore outlive it; the copy is there because cairo
// wants a writable buffer.
std::optional<std::string> pngOf(const CursorImage& image) {
    std::vector<std::uint32_t> pixels = image.pixels;  // cairo's ARGB32 is premultiplied too
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, image.width,
        image.height, image.width * 4);
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, &appendBytes, &bytes);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    return bytes;
}

// Two empty values count as equal, so a pointer that stays outside the source gives no new event.
// Numbers are compared exactly, without tolerance.
bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// The capture's working state, owned by the RecordingInputCapture through a shared pointer. The
// monitor, tap, timer and store callbacks hold it weakly, because a strong reference from
// something it owns would keep it alive for good.
class RecordingInputState {
  public:
    RecordingInputRequest request;
    double pixelsWidth = 0;
    double pixelsHeight = 0;
    std::shared_ptr<RecordingFramePlacement> placement;
    // Host time of the segment's start in microseconds; stored times are relative to it.
    std::int64_t epochUs = 0;
    // Declared before `chunks`, which is built on it, so that on destruction the chunks go first.
    std::unique_ptr<RecordedInputStore> store;
    fs::path directory;
    // The GLib source id, with 0 meaning that no timer runs.
    unsigned int timer = 0;
    std::unique_ptr<RawInputMonitor> monitor;
    std::unique_ptr<KeystrokeTap> tap;
    int desktopScale = 1;
    OwnWindows own;
    // Set once at the start and kept after the tap is gone, so it can still be asked for after
    // finishing.
    bool keyboardCaptured = false;
    bool finishing = false;
    // Empty until the store has finished. Together with `finishing` it tells a later finish call
    // whether to wait or to answer from here.
    std::optional<RecordingInputResult> result;
    std::vector<std::move_only_function<void(RecordingInputResult)>> waiting;

    std::optional<RecordedInputChunks> chunks;
    // Codes of the keys whose press was stored and whose release is still to come.
    std::set<std::int64_t> shownKeys;
    // Cursor ids by XFixes cursor serial, oldest first.
    std::deque<std::pair<unsigned long, std::string>> imageIDs;
    std::optional<std::string> cursorID;
    // The serial from the latest cursor notification; empty until the first one arrives.
    std::optional<unsigned long> shownSerial;
    // False when the shown cursor has to be looked up again. A notification clears it and
    // captureCursor sets it.
    bool cursorCurrent = false;
    std::map<std::string, RecordedCursorAsset> cursors;
    bool grabWarned = false;
    // The buttons pressed on one of our own windows and not yet released.
    std::set<unsigned int> ownPresses;

    std::int64_t nowUs() const { return std::max<std::int64_t>(0, hostTimeUs() - epochUs); }
    // An event from before the epoch is placed at 0: with the epoch at 5,000,000, one at 4,999,000
    // would otherwise get -1,000.
    std::int64_t eventUs(std::int64_t hostUs) const {
        return std::max<std::int64_t>(0, hostUs - epochUs);
    }

    // Usable only while the monitor exists, so nothing may ask for it after stopSources.
    x11::Connection& connection() { return monitor->connection(); }

    void sample();
    void captureCursor();
    void onRaw(const RawInputEvent& event);
    // The pointer is over one of this process's top-level windows.
    bool overOwnWindow();
    void click(const RawInputEvent& event);
    void key(const Keystroke& stroke, std::int64_t timeUs);
    void release(std::int64_t code, std::int64_t timeUs);
    void stopSources();

    std::optional<PointRect> sourceRect();
    std::optional<RecordingPoint> framePosition(RecordingPoint point);
    // The pointer in global points, and the top-level window under it.
    std::optional<std::pair<RecordingPoint, Window>> pointer();
    std::optional<unsigned long> processOf(Window window);
};

// Root pixels divided by the desktop scale give points: pixel 300 at scale 2 is point 150.
std::optional<std::pair<RecordingPoint, Window>> RecordingInputState::pointer() {
    auto at = rootPointer(connection());
    if (!at)
        return std::nullopt;
    return std::pair{RecordingPoint{static_cast<double>(at->x) / desktopScale,
                                    static_cast<double>(at->y) / desktopScale},
                     at->child};
}

// The recorded area in global points, used when no frame placement is available. It is read anew
// on each call, so it follows a moved window or a changed monitor layout, and is empty if the
// window or display can't be found.
std::optional<PointRect> RecordingInputState::sourceRect() {
    if (request.kind == 2) {
        auto frame = x11::topLevelOf(connection(), request.window);
        auto attributes = frame ? x11::attributes(connection(), *frame) : std::nullopt;
        if (!attributes)
            return std::nullopt;
        return toPoints(attributes->outer, desktopScale);
    }
    auto monitors = activeMonitors(connection());
    if (!monitors)
        return std::nullopt;
    auto monitor = std::ranges::find(*monitors, request.display, &Monitor::id);
    if (monitor == monitors->end())
        return std::nullopt;
    const PointRect display = toPoints(monitor->bounds, desktopScale);
    if (request.kind != 0)
        return display;
    // The requested rectangle is relative to its display: x 100 on a display that starts at 1920
    // becomes 2020.
    return PointRect{request.rect.x + display.x, request.rect.y + display.y, request.rect.width,
                     request.rect.height};
}

// Maps a global point to frame pixels. The placement of the frames decides if there is one;
// otherwise the source is scaled to fit and centred. Empty when the point is outside the source.
std::optional<RecordingPoint> RecordingInputState::framePosition(RecordingPoint p) {
    if (auto geometry = placement ? placement->snapshot() : std::nullopt)
        return geometry->position(p);
    const auto r = sourceRect();
    if (!r || r->width <= 0 || r->height <= 0)
        return std::nullopt;
    // Right and bottom edges are exclusive, so a point on the border between two displays belongs
    // to just one of them.
    if (p.x < r->x || p.y < r->y || p.x >= r->x + r->width || p.y >= r->y + r->height)
        return std::nullopt;
    // The smaller ratio keeps the whole source inside the frame, and the rest becomes equal
    // margins. For 800 × 600 points in 1920 × 1080 pixels, s is 1.8 and the side margins are (1920
    // - 1440) / 2 = 240, so the source's centre (400, 300) lands on (960, 540).
    const double s = std::min(pixelsWidth / r->width, pixelsHeight / r->height);
    return RecordingPoint{(p.x - r->x) * s + (pixelsWidth - r->width * s) / 2,
                          (p.y - r->y) * s + (pixelsHeight - r->height * s) / 2};
}

// One timer tick: flushes a chunk whose time is up, refreshes the cursor, then stores a pointer
// event if anything differs from the last one.
void RecordingInputState::sample() {
    const std::int64_t now = nowUs();
    if (now >= chunks->chunkStartUs() + RecordedInputStore::chunkDurationUs)
        chunks->flush(now);
    // Has to come before the comparison and the append below, which both use `cursorID`.
    captureCursor();
    std::optional<RecordingPoint> location;
    if (auto at = pointer())
        location = framePosition(at->first);
    // Stays 1 when neither a placement nor a usable source rectangle is known.
    double scale = 1;
    if (auto geometry = placement ? placement->snapshot() : std::nullopt) {
        scale = geometry->scale();
    } else if (auto r = sourceRect(); r && r->width > 0 && r->height > 0) {
        scale = std::min(pixelsWidth / r->width, pixelsHeight / r->height);
    }
    // A pointer outside the source is stored with empty coordinates, which records that it left.
    const std::optional<double> x = location ? std::optional(location->x) : std::nullopt;
    const std::optional<double> y = location ? std::optional(location->y) : std::nullopt;
    const auto& last = chunks->lastPointer();
    if (last && sameOptional(last->x, x) && sameOptional(last->y, y) && last->cursor == cursorID &&
        last->scale == scale)
        return;
    chunks->append(
        {.timeUs = now, .kind = Kind::pointer, .x = x, .y = y, .cursor = cursorID, .scale = scale});
}

// Brings `cursorID` up to date at the least cost: nothing if no change was notified, a lookup if
// the notified serial is known, and only then a fetch and hash of the image.
void RecordingInputState::captureCursor() {
    if (cursorCurrent)
        return;
    auto known = [this](unsigned long serial) {
        auto entry =
            std::ranges::find(imageIDs, serial, &std::pair<unsigned long, std::string>::first);
        return entry == imageIDs.end() ? std::nullopt : std::optional(entry->second);
    };
    if (shownSerial) {
        if (auto id = known(*shownSerial)) {
            cursorID = id;
            cursorCurrent = true;
            return;
        }
    }
    // No new image is looked at once the segment has its full set of cursors.
    cursorCurrent = true;
    if (cursors.size() >= kMaxCursorAssets)
        return;
    auto image = shownCursor(connection().display());
    if (!image)
        return;
    // The fetched image can be a known one even here, since its serial may differ from the one
    // last notified.
    if (auto id = known(image->serial)) {
        cursorID = id;
        return;
    }
    const double hotX = static_cast<double>(image->xhot) / desktopScale;
    const double hotY = static_cast<double>(image->yhot) / desktopScale;
    // The id is built from content, so one image under several serials shares an id and a file.
    // The hot spot is part of it because equal pixels can point from different places.
    const std::string id = fmt::format("{}-{}-{}", pixelDigest(image->pixels),
                                       static_cast<std::int64_t>(hotX * kHotSpotFactor),
                                       static_cast<std::int64_t>(hotY * kHotSpotFactor));
    if (imageIDs.size() >= kMaxImageIdentities)
        imageIDs.pop_front();
    imageIDs.emplace_back(image->serial, id);
    cursorID = id;
    if (cursors.contains(id))
        return;
    auto png = pngOf(*image);
    if (!png)
        return;
    const std::string path =
        std::string(RecordingProjectLayout::cursorDirectory) + "/" + id + ".png";
    if (auto written =
            replaceFile(directory / RecordingProjectLayout::cursorDirectory, id + ".png", *png);
        !written) {
        store->fail("Cursor image could not be saved: " + written.error().message);
        return;
    }
    // Entered only after the file was written, so each entry names a PNG that was saved. Sizes and
    // hot spot are in points: 48 pixels at scale 2 give 24.
    cursors[id] =
        RecordedCursorAsset{path, static_cast<double>(image->width) / desktopScale,
                            static_cast<double>(image->height) / desktopScale, hotX, hotY};
}

// Compares the root's child under the pointer with the frames of our top-level windows, listed
// anew each time since windows come and go. If either query fails, the answer is no.
bool RecordingInputState::overOwnWindow() {
    auto at = rootPointer(connection());
    if (!at || at->child == None)
        return false;
    auto tops = ownTopLevels(connection(), own);
    return tops &&
           std::ranges::any_of(*tops, [&](const TopLevel& top) { return top.frame == at->child; });
}

void RecordingInputState::onRaw(const RawInputEvent& event) {
    const bool down = event.type == RawInputEvent::Type::buttonDown;
    if (down || event.type == RawInputEvent::Type::buttonUp) {
        // A press on our own windows (the recording's controls) is not the user's content: neither
        // it nor its release becomes a click or a keystroke, wherever the pointer goes meanwhile.
        if (down && overOwnWindow()) {
            ownPresses.insert(event.detail);
            return;
        }
        // Erasing tells whether the press was ours, so a button pressed elsewhere and released
        // over our window still counts as the user's.
        if (!down && ownPresses.erase(event.detail) > 0)
            return;
        click(event);
    }
    // Button events reach the tap as well as key events, after the click has been handled.
    if (tap)
        tap->handle(event);
}

// Stores a press or release with the event's own time, but at the place where the pointer is when
// the event is handled. Outside the source nothing is stored.
void RecordingInputState::click(const RawInputEvent& event) {
    std::int64_t button = 0;
    // X numbers the buttons left 1, middle 2, right 3; the recording uses left 0, right 1, middle
    // 2.
    switch (event.detail) {
        case 1:
            button = 0;
            break;
        case 3:
            button = 1;
            break;
        case 2:
            button = 2;
            break;
        default:
            // The wheel gives no click.
            if (event.detail < 8)
                return;
            // Continues the numbering after the wheel's 4 to 7: button 8 becomes 3 and button 9
            // becomes 4.
            button = static_cast<std::int64_t>(event.detail) - 5;
    }
    auto at = pointer();
    if (!at)
        return;
    const auto position = framePosition(at->first);
    if (!position)
        return;
    chunks->append({.timeUs = eventUs(event.timeUs),
                    .kind = Kind::click,
                    .x = position->x,
                    .y = position->y,
                    .button = button,
                    .down = event.type == RawInputEvent::Type::buttonDown});
}

std::optional<unsigned long> RecordingInputState::processOf(Window window) {
    const Atom pid = connection().atom("_NET_WM_PID");
    if (auto own = x11::firstLong(connection(), window, pid, XA_CARDINAL))
        return own;
    // A window manager's frame carries no process: its client does.
    return x11::firstLong(connection(), x11::clientWindow(connection(), window), pid, XA_CARDINAL);
}

// Stores a keystroke unless the keyboard is grabbed or, in a window recording, another process has
// the active window.
void RecordingInputState::key(const Keystroke& stroke, std::int64_t timeUs) {
    if (monitor->keyboardGrabbed()) {
        // Reported once per segment, though every keystroke during a grab is dropped.
        if (!grabWarned)
            store->fail(kGrabbed);
        grabWarned = true;
        return;
    }
    if (request.kind == 2) {
        auto active = x11::firstLong(connection(), connection().root(),
                                     connection().atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active || *active == None) {
            // Without a window manager the focus window is the active one.
            Window focus = None;
            int revert = 0;
            XGetInputFocus(connection().display(), &focus, &revert);
            active = focus;
        }
        // The focus can be None or PointerRoot, which are not windows and have no properties to
        // read.
        auto activePid = *active != None && *active != PointerRoot
                             ? processOf(static_cast<Window>(*active))
                             : std::nullopt;
        // Processes are compared rather than windows, so keys typed in another window of the same
        // application, such as a dialog, are kept. If either process is unknown, the keystroke is
        // dropped.
        auto recordedPid = processOf(request.window);
        if (!activePid || !recordedPid || *activePid != *recordedPid)
            return;
    }
    std::optional<std::int64_t> token;
    // Only input that is a key gets a token; the later release carries the same code, which links
    // the two events.
    if (const auto* input = std::get_if<Keystroke::Key>(&stroke.input)) {
        token = input->code;
        shownKeys.insert(input->code);
    }
    chunks->append(
        {.timeUs = eventUs(timeUs), .kind = Kind::keys, .keys = stroke.keys(), .token = token});
}

// Stores a release only if its press was stored, so keys that were filtered out leave no trace.
// Erasing the code also means one press gets at most one release.
void RecordingInputState::release(std::int64_t code, std::int64_t timeUs) {
    if (shownKeys.erase(code) == 0)
        return;
    chunks->append({.timeUs = eventUs(timeUs), .kind = Kind::release, .token = code});
}

// May be called repeatedly: finishing calls it, and the destructor does so again. The tap goes
// before the monitor it was created on.
void RecordingInputState::stopSources() {
    if (timer != 0)
        g_source_remove(timer);
    timer = 0;
    if (tap)
        tap->stop();
    tap.reset();
    monitor.reset();
}

// Builds the state, takes a first sample and then connects the event sources. A store, cursor
// directory or X connection that can't be had is an error; a missing keystroke tap only leaves a
// warning, and the rest is recorded.
std::expected<std::unique_ptr<RecordingInputCapture>, RecordingError> RecordingInputCapture::start(
    const RecordingInputRequest& request, double pixelsWidth, double pixelsHeight, MediaTime epoch,
    const fs::path& directory, std::int64_t segment,
    std::shared_ptr<RecordingFramePlacement> placement) {
    auto state = std::make_shared<RecordingInputState>();
    state->request = request;
    state->pixelsWidth = pixelsWidth;
    state->pixelsHeight = pixelsHeight;
    state->placement = std::move(placement);
    state->directory = directory;
    state->epochUs = recordingMicroseconds(epoch);
    auto store = RecordedInputStore::create(directory, segment);
    if (!store)
        return std::unexpected(std::move(store.error()));
    state->store = std::move(*store);
    state->chunks.emplace(*state->store);
    std::error_code error;
    fs::create_directories(directory / RecordingProjectLayout::cursorDirectory, error);
    if (error)
        return std::unexpected(
            systemError(directory / RecordingProjectLayout::cursorDirectory, error.value()));
    state->monitor = RawInputMonitor::start(request.keystrokes != KeystrokeMode::off);
    if (!state->monitor)
        return std::unexpected(RecordingError("Input could not be monitored: no X connection"));
    // At least 1, because positions and sizes are divided by it.
    state->desktopScale = std::max(1, desktopScale(state->connection()));
    state->own = OwnWindows::read(state->connection());

    std::weak_ptr<RecordingInputState> weak = state;
    // Only marks the cursor as changed. The image is looked up at the next sample, so several
    // changes between two ticks cost one lookup.
    state->monitor->onCursor = [weak](unsigned long serial) {
        if (auto self = weak.lock()) {
            self->shownSerial = serial;
            self->cursorCurrent = false;
        }
    };
    // Gives the segment a pointer event right at its start rather than one interval later. The
    // cursor callback is set before it, so a change noticed meanwhile is not lost.
    state->sample();
    state->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSampleIntervalMs,
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<RecordingInputState>*>(data)->lock()) {
                self->sample();
                // Our own requests may have read events into the connection's queue.
                if (self->monitor)
                    self->monitor->dispatch();
            }
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<RecordingInputState>(weak),
        [](gpointer data) { delete static_cast<std::weak_ptr<RecordingInputState>*>(data); });
    state->monitor->onEvent = [weak](const RawInputEvent& event) {
        if (auto self = weak.lock())
            self->onRaw(event);
    };
    state->tap = KeystrokeTap::create(request.keystrokes, *state->monitor);
    state->keyboardCaptured = request.keystrokes != KeystrokeMode::off && state->tap;
    if (request.keystrokes != KeystrokeMode::off && !state->tap)
        state->store->fail(kNoTap);
    if (state->tap) {
        state->tap->onTimedKey = [weak](const Keystroke& stroke, std::int64_t timeUs) {
            if (auto self = weak.lock())
                self->key(stroke, timeUs);
        };
        state->tap->onTimedRelease = [weak](std::int64_t code, std::int64_t timeUs) {
            if (auto self = weak.lock())
                self->release(code, timeUs);
        };
    }
    return std::unique_ptr<RecordingInputCapture>(new RecordingInputCapture(std::move(state)));
}

RecordingInputCapture::RecordingInputCapture(std::shared_ptr<RecordingInputState> state)
    : state_(std::move(state)) {}

// Needed even without a finish call, since the timer is held as a bare id and would go on firing
// after the state is gone.
RecordingInputCapture::~RecordingInputCapture() {
    state_->stopSources();
}

// The first call ends the capture at `end`, and later calls only ask for its result. Callbacks are
// held weakly: if the capture is destroyed before the store is done, they are not called.
void RecordingInputCapture::finish(MediaTime end,
                                   std::move_only_function<void(RecordingInputResult)> done) {
    RecordingInputState& state = *state_;
    if (state.finishing) {
        if (state.result) {
            detail::postToMain([done = std::move(done), result = *state.result]() mutable {
                done(std::move(result));
            });
        } else {
            state.waiting.push_back(std::move(done));
        }
        return;
    }
    state.finishing = true;
    state.waiting.push_back(std::move(done));
    // Before the chunks are closed, so no sample or event can be appended after the end.
    state.stopSources();
    // At least 1 microsecond, even if `end` is not after the epoch.
    const std::int64_t endUs =
        std::max<std::int64_t>(1, recordingMicroseconds(end) - state.epochUs);
    state.chunks->finish(endUs);
    std::weak_ptr<RecordingInputState> weak = state_;
    state.store->finish([weak](RecordedInputStore::Result stored) {
        detail::postToMain([weak, stored = std::move(stored)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            // Set before the callbacks run, so one that calls finish again is answered from the
            // result instead of joining the list being emptied. Each callback gets its own copy.
            self->result =
                RecordingInputResult{std::move(stored.chunks), std::move(stored.warning)};
            for (auto& waiting : std::exchange(self->waiting, {}))
                waiting(*self->result);
        });
    });
}

bool RecordingInputCapture::keyboardCaptured() const {
    return state_->keyboardCaptured;
}

// Refers into the state, so it is valid only as long as the capture, and it can grow until the
// capture is finished.
const std::map<std::string, RecordedCursorAsset>& RecordingInputCapture::cursors() const {
    return state_->cursors;
}

}  // namespace pimo_capture_native
