/*
 * Copies a toast's texts into C strings and passes them to the native module, in a plain and a
 * link form that the platform object's methods forward to. Neither form returns a result, so a
 * text that cannot be converted leaves only a log line.
 */
#include "platform-linux/src/toast.hpp"

#include <fmt/format.h>

#include "core/src/error.hpp"
#include "core/src/log.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::toast {

namespace {

void refuse(std::string_view title, std::string detail_debug) {
    pimo_capture_core::log::error("pimo_capture_platform_linux::window",
                                  "toast text contains a NUL byte: {} {}",
                                  pimo_capture_core::error::debug_quoted(title), detail_debug);
}

}  // namespace

void show_toast(std::string_view title, std::optional<std::string_view> detail, bool success) {
    auto c_title = ffi::c_string(title);
    auto c_detail = ffi::c_string(detail.value_or(""));
    // One bad text drops the whole toast, so a good title is not shown without its detail.
    if (!c_title || !c_detail) {
        // The log keeps an absent detail (None) apart from a present one, which is quoted inside
        // Some(...).
        refuse(title, detail
                          ? fmt::format("Some({})", pimo_capture_core::error::debug_quoted(*detail))
                          : "None");
        return;
    }
    vq_show_toast(c_title->c_str(), c_detail->c_str(), success);
}

void show_link_toast(std::string_view title, std::string_view detail) {
    auto c_title = ffi::c_string(title);
    auto c_detail = ffi::c_string(detail);
    if (!c_title || !c_detail) {
        // A link toast has no absent case, so the detail is logged quoted without the Some(...)
        // wrapper.
        refuse(title, pimo_capture_core::error::debug_quoted(detail));
        return;
    }
    vq_show_link_toast(c_title->c_str(), c_detail->c_str());
}

}  // namespace pimo_capture_platform_linux::toast

namespace pimo_capture_platform_linux {

void LinuxPlatform::show_toast(std::string_view title, std::optional<std::string_view> detail,
                               bool success) {
    toast::show_toast(title, detail, success);
}

void LinuxPlatform::show_link_toast(std::string_view title, std::string_view link) {
    toast::show_link_toast(title, link);
}

}  // namespace pimo_capture_platform_linux
