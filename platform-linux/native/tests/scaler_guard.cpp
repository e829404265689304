// Under AddressSanitizer the writes of libswscale are checked too. FFmpeg's libraries are not
// instrumented, and their vector code writes whole blocks past a row's last pixel, so a picture too
// small for them is overrun silently. Linked into a test program, this `sws_scale` stands in front
// of libswscale's: for each configuration it first scales into a scratch copy of the destination
// ringed with guard bytes to learn how far past each plane's last pixel the library writes, then
// aborts when that much of the real destination is not addressable, or when the source's last row
// has no room after it. Without the sanitizer it only passes calls on.
#include "platform-linux/native/tests/scaler_guard.hpp"

#include <dlfcn.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

extern "C" {
void* __asan_region_is_poisoned(void* begin, std::size_t size) __attribute__((weak));
void __sanitizer_print_stack_trace() __attribute__((weak));
}

namespace {

using Scale = int (*)(SwsContext*, const std::uint8_t* const[], const int[], int, int,
                      std::uint8_t* const[], const int[]);

constexpr std::size_t kGuardBytes = 4096;
constexpr std::uintptr_t kAlignment = 64;

std::atomic<long> checked{0};

Scale realScale() {
    static const auto real = reinterpret_cast<Scale>(dlsym(RTLD_NEXT, "sws_scale"));
    return real;
}

std::int64_t option(SwsContext* context, const char* name) {
    std::int64_t value = 0;
    av_opt_get_int(context, name, 0, &value);
    return value;
}

struct Plane {
    std::size_t lastRow = 0;  // offset of the last row from the plane's start
    std::size_t rowBytes = 0;
};

struct Destination {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    int planes = 0;
    std::array<Plane, 4> plane{};
};

// The planes of a picture of `side` ("src" or "dst") of the context's.
bool describe(SwsContext* context, const char* side, const int strides[], Destination& out) {
    const std::string prefix(side);
    out.format = static_cast<AVPixelFormat>(option(context, (prefix + "_format").c_str()));
    out.width = static_cast<int>(option(context, (prefix + "w").c_str()));
    out.height = static_cast<int>(option(context, (prefix + "h").c_str()));
    out.planes = av_pix_fmt_count_planes(out.format);
    if (out.width <= 0 || out.height <= 0 || out.planes <= 0 || out.planes > 4)
        return false;
    std::array<std::ptrdiff_t, 4> lines{};
    for (int p = 0; p < out.planes; ++p) {
        if (strides[p] <= 0)
            return false;
        lines[static_cast<std::size_t>(p)] = strides[p];
    }
    std::array<std::size_t, 4> sizes{};
    if (av_image_fill_plane_sizes(sizes.data(), out.format, out.height, lines.data()) < 0)
        return false;
    for (int p = 0; p < out.planes; ++p) {
        const auto index = static_cast<std::size_t>(p);
        const auto stride = static_cast<std::size_t>(strides[p]);
        const int rowBytes = av_image_get_linesize(out.format, out.width, p);
        if (rowBytes <= 0 || sizes[index] < stride)
            return false;
        out.plane[index] = {sizes[index] - stride, static_cast<std::size_t>(rowBytes)};
    }
    return true;
}

// How many bytes past the last pixel of each plane the library writes, found by scaling into
// scratch planes of the same strides and alignment filled with `pattern`.
std::array<std::size_t, 4> reach(SwsContext* context, const std::uint8_t* const source[],
                                 const int sourceStrides[], int sliceHeight,
                                 std::uint8_t* const destination[], const int strides[],
                                 const Destination& shape, std::uint8_t pattern) {
    std::array<std::uint8_t*, 4> memory{};
    std::array<std::uint8_t*, 4> planes{};
    for (int p = 0; p < shape.planes; ++p) {
        const auto index = static_cast<std::size_t>(p);
        const Plane& plane = shape.plane[index];
        const std::size_t bytes = plane.lastRow + plane.rowBytes + kGuardBytes + kAlignment;
        memory[index] = static_cast<std::uint8_t*>(av_malloc(bytes));
        if (memory[index] == nullptr)
            std::abort();
        std::memset(memory[index], pattern, bytes);
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(destination[p]) % kAlignment;
        planes[index] = memory[index] + (kAlignment - offset) % kAlignment;
    }
    realScale()(context, source, sourceStrides, 0, sliceHeight, planes.data(), strides);
    std::array<std::size_t, 4> past{};
    for (int p = 0; p < shape.planes; ++p) {
        const auto index = static_cast<std::size_t>(p);
        const Plane& plane = shape.plane[index];
        const std::uint8_t* end = planes[index] + plane.lastRow + plane.rowBytes;
        for (std::size_t i = kGuardBytes; i > 0; --i) {
            if (end[i - 1] != pattern) {
                past[index] = i;
                break;
            }
        }
        av_free(memory[index]);
    }
    return past;
}

using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                       std::int64_t, std::int64_t, std::array<int, 4>, std::array<int, 4>>;

// What the library writes past each plane for one configuration, learnt once.
std::array<std::size_t, 4> learnedReach(SwsContext* context, const std::uint8_t* const source[],
                                        const int sourceStrides[], int sliceHeight,
                                        std::uint8_t* const destination[], const int strides[],
                                        const Destination& shape) {
    static std::mutex mutex;  // guards `known`
    static std::map<Key, std::array<std::size_t, 4>> known;
    Key key{option(context, "srcw"),
            option(context, "srch"),
            option(context, "src_format"),
            shape.width,
            shape.height,
            shape.format,
            option(context, "sws_flags"),
            {},
            {}};
    for (int p = 0; p < shape.planes; ++p) {
        std::get<7>(key)[static_cast<std::size_t>(p)] = strides[p];
        std::get<8>(key)[static_cast<std::size_t>(p)] =
            static_cast<int>(reinterpret_cast<std::uintptr_t>(destination[p]) % kAlignment);
    }
    {
        std::lock_guard lock(mutex);
        if (auto found = known.find(key); found != known.end())
            return found->second;
    }
    // Two patterns, so that a byte written with the guard's own value is still seen.
    auto zeros = reach(context, source, sourceStrides, sliceHeight, destination, strides, shape, 0);
    auto ones =
        reach(context, source, sourceStrides, sliceHeight, destination, strides, shape, 0xff);
    std::array<std::size_t, 4> past{};
    for (std::size_t p = 0; p < past.size(); ++p)
        past[p] = std::max(zeros[p], ones[p]);
    std::lock_guard lock(mutex);
    known.emplace(key, past);
    return past;
}

// The library's horizontal scaler reads a few pixels past a source row's last one, as a 2003 px
// wide screen scaled to 1920 does: aborts when the source's last row has no room for a vector
// block after it (FFmpeg's own pictures have at least this much padding).
void checkSource(SwsContext* context, const std::uint8_t* const source[],
                 const int sourceStrides[]) {
    constexpr std::size_t kSourceReach = 16;
    Destination shape;
    if (!describe(context, "src", sourceStrides, shape))
        return;
    for (int p = 0; p < shape.planes; ++p) {
        const Plane& plane = shape.plane[static_cast<std::size_t>(p)];
        const std::uint8_t* row = source[p] + plane.lastRow;
        if (__asan_region_is_poisoned(const_cast<std::uint8_t*>(row),
                                      plane.rowBytes + kSourceReach) != nullptr) {
            std::fprintf(stderr,
                         "libswscale reads past plane %d of a %s picture of %d x %d (%d bytes a "
                         "line) that has no room after its last row\n",
                         p, av_get_pix_fmt_name(shape.format), shape.width, shape.height,
                         sourceStrides[p]);
            if (__sanitizer_print_stack_trace != nullptr)
                __sanitizer_print_stack_trace();
            std::abort();
        }
    }
}

void check(SwsContext* context, const std::uint8_t* const source[], const int sourceStrides[],
           int sliceHeight, std::uint8_t* const destination[], const int strides[]) {
    checkSource(context, source, sourceStrides);
    Destination shape;
    if (!describe(context, "dst", strides, shape))
        return;
    const auto past =
        learnedReach(context, source, sourceStrides, sliceHeight, destination, strides, shape);
    for (int p = 0; p < shape.planes; ++p) {
        const auto index = static_cast<std::size_t>(p);
        const Plane& plane = shape.plane[index];
        std::uint8_t* row = destination[p] + plane.lastRow;
        if (__asan_region_is_poisoned(row, plane.rowBytes + past[index]) != nullptr) {
            std::fprintf(stderr,
                         "libswscale writes %zu bytes past plane %d of a %s picture of %d x %d "
                         "(%d bytes a line) that has no room for them\n",
                         past[index], p, av_get_pix_fmt_name(shape.format), shape.width,
                         shape.height, strides[p]);
            if (__sanitizer_print_stack_trace != nullptr)
                __sanitizer_print_stack_trace();
            std::abort();
        }
    }
    ++checked;
}

}  // namespace

extern "C" int sws_scale(SwsContext* context, const std::uint8_t* const source[],
                         const int sourceStrides[], int sliceY, int sliceHeight,
                         std::uint8_t* const destination[], const int strides[]) {
    // Whole pictures only: a slice carries the context's state from the call before.
    if (__asan_region_is_poisoned != nullptr && context != nullptr && sliceY == 0 &&
        sliceHeight == option(context, "srch"))
        check(context, source, sourceStrides, sliceHeight, destination, strides);
    return realScale()(context, source, sourceStrides, sliceY, sliceHeight, destination, strides);
}

namespace pimo_capture_native::testing {

bool scalerWritesChecked() {
    return __asan_region_is_poisoned != nullptr;
}

long scalerCallsChecked() {
    return checked.load();
}

}  // namespace pimo_capture_native::testing
