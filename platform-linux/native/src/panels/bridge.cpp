// The panels area's bridge functions: the quick-access shelf and the toast.
#include <utility>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/panels/QuickAccess.hpp"
#include "platform-linux/native/src/panels/Toast.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

using namespace pimo_capture_native;

extern "C" {

void vq_set_quick_access_handler(vq_quick_access_callback callback) {
    requireMainThread();
    QuickAccessShelf::shared().handler = callback;
}

bool vq_show_quick_access(const char* snapshot) try {
    if (!snapshot)
        return false;
    auto decoded = decodeQuickAccessSnapshot(snapshot);
    if (!decoded)
        return false;
    requireMainThread();
    return QuickAccessShelf::shared().show(std::move(*decoded));
} catch (...) {
    return false;  // nothing may unwind into the caller
}

}  // extern "C"

extern "C" {

void vq_show_toast(const char* title, const char* detail, bool success) try {
    requireMainThread();
    Toast::shared().show(utf8::lossy(title ? title : ""), utf8::lossy(detail ? detail : ""),
                         success ? ToastStyle::success : ToastStyle::warning);
} catch (...) {
    // out of memory: nothing may unwind into the caller
}

void vq_show_link_toast(const char* title, const char* detail) try {
    requireMainThread();
    Toast::shared().show(utf8::lossy(title ? title : ""), utf8::lossy(detail ? detail : ""),
                         ToastStyle::link);
} catch (...) {
}

}  // extern "C"
