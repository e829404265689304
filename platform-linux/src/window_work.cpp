// The work-window wrappers, apart so that only a program presenting work windows needs the native
// side's presentation controller.
#include "platform-linux/src/window_work.hpp"

#include <cstdlib>

#include "core/src/log.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::window_work {

std::uint64_t begin_work(std::string_view label, bool foreground) {
    // A view need not end in a NUL, so the label is copied into a C string first; the copy is
    // absent when the label itself holds a NUL.
    auto text = ffi::c_string(label);
    if (!text) {
        pimo_capture_core::log::error("pimo_capture_platform_linux::window", "static window label");
        std::abort();
    }
    // `text` owns the characters and dies on return, so the pointer is good for the length of this
    // call.
    return vq_begin_work_window(text->c_str(), foreground);
}

bool work_pending(std::uint64_t request) {
    return vq_work_window_pending(request);
}

bool work_current(std::uint64_t request) {
    return vq_work_window_current(request);
}

void cancel_work(std::uint64_t request) {
    vq_cancel_work_window(request);
}

bool present_work(GtkWindow* window, std::uint64_t request) {
    return vq_present_work_window(window, request);
}

bool reopen_work() {
    return vq_reopen_work_window();
}

}  // namespace pimo_capture_platform_linux::window_work

namespace pimo_capture_platform_linux {

// The namespace must stay in this call and in those of the methods below: inside the class the
// bare name finds the method itself, which would then call itself without end.
std::uint64_t LinuxPlatform::begin_work(std::string_view label, bool foreground) {
    return window_work::begin_work(label, foreground);
}

bool LinuxPlatform::work_pending(std::uint64_t request) {
    return window_work::work_pending(request);
}

bool LinuxPlatform::work_current(std::uint64_t request) {
    return window_work::work_current(request);
}

void LinuxPlatform::cancel_work(std::uint64_t request) {
    window_work::cancel_work(request);
}

// Main thread, as for the wrapper it forwards to; the request is a number that `begin_work`
// returned.
bool LinuxPlatform::present_work(GtkWindow* window, std::uint64_t request) {
    return window_work::present_work(window, request);
}

bool LinuxPlatform::reopen_work() {
    return window_work::reopen_work();
}

}  // namespace pimo_capture_platform_linux
