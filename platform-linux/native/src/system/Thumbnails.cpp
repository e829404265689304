/*
 * Reads an image or a poster into RGBA pixels of bounded size, encodes them as PNG in memory and
 * puts the result in place by a rename. `writeThumbnail` runs the chain as one job under a
 * timeout, and the first step that fails ends it with its error text before the destination is
 * touched. The job and the waiting caller share a `Commitment`: the rename happens only inside its
 * `commit`, and the caller abandons it once the wait is over.
 */
#include "platform-linux/native/src/system/Thumbnails.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform-linux/native/src/media/MoviePoster.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Commitment.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native::thumbnails {

namespace {

// Drops one reference, so `Loader` and `Pixbuf` may hold only references we own, never a pointer
// borrowed from another object.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// Decodes straight to the bounded size, never holding a large image at full size.
void shrinkWhileLoading(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    // The signal comes once the header has told the dimensions, before pixels are decoded. `data`
    // points at the `maxPixels` parameter of `imageThumbnail`, which outlives the loader.
    auto maxPixels = *static_cast<const std::int64_t*>(data);
    auto [fittedWidth, fittedHeight] = fittedSize(width, height, maxPixels);
    if (fittedWidth != width || fittedHeight != height)
        gdk_pixbuf_loader_set_size(loader, fittedWidth, fittedHeight);
}

// Gives rows of exactly 4 bytes per pixel with no padding, the layout `encodePng` checks for.
Picture pictureOf(GdkPixbuf* pixbuf) {
    // Both branches yield a reference of our own: a second one to the same pixbuf, or a new copy
    // with opaque alpha. With FALSE the three colour values are ignored.
    Pixbuf rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    Picture picture;
    picture.width = gdk_pixbuf_get_width(rgba.get());
    picture.height = gdk_pixbuf_get_height(rgba.get());
    // A pixbuf may pad its rows, so they are copied one at a time: at width 100 row 2 lands at
    // byte 800, whatever the stride of the source.
    int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    auto row = static_cast<std::size_t>(picture.width) * 4;
    picture.rgba.resize(row * picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(&picture.rgba[row * y], pixels + static_cast<std::size_t>(stride) * y, row);
    return picture;
}

std::string systemText(int code) {
    return std::system_category().message(code);
}

// Writes `bytes` to a new temporary file beside `destination`, flushed to disk, and renames it
// over `destination` through `commitment`; the temporary file never outlives a failure.
std::expected<void, std::string> replaceWhole(const std::filesystem::path& destination,
                                              const std::string& bytes, Commitment& commitment,
                                              const std::stop_token& stop) {
    auto folder = destination.parent_path();
    std::error_code made;
    // A bare file name has no parent, and creating an empty path would fail. A folder that already
    // exists is no error.
    if (!folder.empty())
        std::filesystem::create_directories(folder, made);
    if (made)
        return std::unexpected(systemText(made.value()));
    // The temporary file lies in the destination's folder because a rename cannot cross file
    // systems. `mkostemp` overwrites the six X in place, so from then on `pattern` is the real
    // name.
    auto pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(systemText(errno));
    std::size_t written = 0;
    int failure = 0;
    // `write` may take only part of the bytes, so it goes on from `written`. An interrupted call
    // is simply repeated.
    while (written < bytes.size() && failure == 0) {
        auto count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno != EINTR)
            failure = errno;
        else if (count > 0)
            written += static_cast<std::size_t>(count);
    }
    // `mkostemp` creates the file readable by its owner alone; this lets other users read it too.
    if (failure == 0 && fchmod(fd, 0644) != 0)
        failure = errno;
    // Flushed before the rename, so that after a crash the final name does not stand for contents
    // that never reached the disk.
    if (failure == 0 && fsync(fd) != 0)
        failure = errno;
    // Closes on every path, but an earlier failure keeps its own code.
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0) {
        bool committed = commitment.commit(stop, [&] {
            if (std::rename(pattern.c_str(), destination.c_str()) != 0)
                failure = errno;
        });
        // A refused commit is reported as a timeout, and the temporary file is then removed as
        // after any other failure.
        if (!committed)
            failure = ETIMEDOUT;
    }
    if (failure != 0) {
        // After a successful rename this name no longer exists, so only failures unlink. The error
        // code was saved before, so `unlink` cannot change the text reported.
        unlink(pattern.c_str());
        return std::unexpected(systemText(failure));
    }
    return {};
}

}  // namespace

std::expected<Picture, std::string> imageThumbnail(const std::filesystem::path& source,
                                                   std::int64_t maxPixels,
                                                   const std::stop_token& stop) {
    // The `e` in the mode closes the file on exec. A folder can be opened this way too, but
    // reading it fails and `ferror` below reports it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(source.c_str(), "rbe"), std::fclose);
    if (!file)
        return std::unexpected(kNotAnImage);
    Loader loader(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(shrinkWhileLoading), &maxPixels);
    bool fed = true;
    guchar chunk[64 * 1024];
    // A stop request is noticed between chunks, so at most one more chunk of 64 KiB is decoded
    // after it.
    while (fed && !stop.stop_requested()) {
        auto count = std::fread(chunk, 1, sizeof chunk, file.get());
        if (count == 0)
            break;
        fed = gdk_pixbuf_loader_write(loader.get(), chunk, count, nullptr) != FALSE;
    }
    // A loader has to be closed before its last reference goes. Closing also reports data that
    // ended too early; `fed` is tested as well because a failed write has already closed the
    // loader.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
    // Borrowed from the loader, hence a raw pointer and not a `Pixbuf`.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!fed || !closed || std::ferror(file.get()) || decoded == nullptr)
        return std::unexpected(kNotAnImage);
    // Returns a new reference. A quarter turn swaps width and height, which leaves the longer side
    // within the bound, so turning after shrinking is enough.
    Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!upright)
        return std::unexpected(kNotAnImage);
    return pictureOf(upright.get());
}

std::expected<Picture, std::string> videoPoster(const std::filesystem::path& source,
                                                std::int64_t maxPixels, std::stop_token stop) {
    if (RecordingProjectManifest::isProject(source))
        return hooks::projectPoster(source, maxPixels, std::move(stop));
    return moviePoster(source, maxPixels, std::move(stop));
}

std::expected<std::string, std::string> encodePng(const Picture& picture) {
    // The pixbuf below trusts these dimensions when it reads the bytes: 2 by 3 pixels need exactly
    // 24.
    if (picture.width < 1 || picture.height < 1 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        return std::unexpected(kCannotEncode);
    // Wraps the picture's own bytes without copying, and with no destroy function they stay the
    // picture's. The cast only satisfies the signature; saving just reads them.
    Pixbuf pixbuf(gdk_pixbuf_new_from_data(const_cast<guint8*>(picture.rgba.data()),
                                           GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                           picture.height, picture.width * 4, nullptr, nullptr));
    gchar* bytes = nullptr;
    gsize length = 0;
    if (!pixbuf ||
        !gdk_pixbuf_save_to_buffer(pixbuf.get(), &bytes, &length, "png", nullptr, nullptr))
        return std::unexpected(kCannotEncode);
    // Built with the length because PNG data contains zero bytes.
    std::string png(bytes, length);
    g_free(bytes);
    return png;
}

std::expected<void, std::string> writeThumbnail(const std::filesystem::path& source, bool video,
                                                const std::filesystem::path& destination,
                                                std::int64_t maxPixels,
                                                std::chrono::milliseconds timeout) {
    // Shared because the job may still run after the timeout. The lambda copies this pointer and
    // the paths, so it refers to nothing in this frame.
    auto commitment = std::make_shared<Commitment>();
    auto written = runBlocking(timeout, std::string(kTimedOut), std::nullopt,
                               [=](std::stop_token stop) -> std::expected<void, std::string> {
                                   auto picture = video ? videoPoster(source, maxPixels, stop)
                                                        : imageThumbnail(source, maxPixels, stop);
                                   if (!picture)
                                       return std::unexpected(picture.error());
                                   auto png = encodePng(*picture);
                                   if (!png)
                                       return std::unexpected(png.error());
                                   return replaceWhole(destination, *png, *commitment, stop);
                               });
    // Must come after the wait and before the return: a job that is still running can then no
    // longer replace the destination.
    commitment->abandon();
    return written;
}

}  // namespace pimo_capture_native::thumbnails
