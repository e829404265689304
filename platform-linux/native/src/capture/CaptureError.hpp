// The failure of a screenshot of all displays: its text for the caller's error buffer and its
// bridge code. X11 asks no permission to read the screen, so the permission refusal (code 1)
// never happens here.
#pragma once

#include <cstdint>
#include <string>

#include "platform-linux/native/bridge.h"

namespace pimo_capture_native {

class CaptureError {
  public:
    enum class Kind { x11, noDisplays, timedOut, unsupportedPixelFormat };

    // A failing X11 call, "X11: " and its text.
    static CaptureError x11(std::string message) { return {Kind::x11, std::move(message)}; }
    static CaptureError noDisplays() { return {Kind::noDisplays, {}}; }
    static CaptureError timedOut() { return {Kind::timedOut, {}}; }
    static CaptureError unsupportedPixelFormat() { return {Kind::unsupportedPixelFormat, {}}; }

    Kind kind() const { return kind_; }
    std::string description() const {
        switch (kind_) {
            case Kind::x11:
                return "X11: " + message_;
            case Kind::noDisplays:
                return "no active displays";
            case Kind::timedOut:
                return "screen capture timed out";
            case Kind::unsupportedPixelFormat:
                return "captured image has an unsupported pixel format";
        }
        return {};
    }
    std::int32_t resultCode() const { return VQ_CAPTURE_FAILED; }

    bool operator==(const CaptureError&) const = default;

  private:
    CaptureError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace pimo_capture_native
