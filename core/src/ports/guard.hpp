// The adapter panic guard: the recording and video-editing services make every call of their
// ports through it, so that a fault escaping an implementation becomes an ordinary failure.
#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>

#include "core/src/error.hpp"

namespace pimo_capture_core::ports {

// The labels of the guarded adapters: `Recorder` calls, and `VideoEditor` and `Trash` calls.
inline constexpr std::string_view kRecordingAdapter = "recording";
inline constexpr std::string_view kVideoAdapter = "video";

// `Error::Platform` "{label} adapter panicked".
Error adapter_panicked(std::string_view label);

template <typename R>
concept PortResult = std::same_as<R, std::expected<typename R::value_type, Error>>;

// Runs one port call. Whatever escapes it (any exception) is caught here, what it carried is
// dropped, and the call yields `adapter_panicked(label)` instead.
template <typename F>
requires PortResult<std::invoke_result_t<F&&>> std::invoke_result_t<F&&> guarded(
    std::string_view label, F&& call) {
    try {
        return std::invoke(std::forward<F>(call));
    } catch (...) {
        return std::unexpected(adapter_panicked(label));
    }
}

}  // namespace pimo_capture_core::ports
