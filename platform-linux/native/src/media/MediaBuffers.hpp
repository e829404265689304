// Owning handles of FFmpeg's frames and packets, and the text of an FFmpeg error code: shared by
// the media stages (encoders, muxer) and the code that feeds them.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

namespace pimo_capture_native {

struct FrameRelease {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketRelease {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameRelease>;
using PacketPtr = std::unique_ptr<AVPacket, PacketRelease>;

inline FramePtr allocateFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr allocatePacket() {
    return PacketPtr(av_packet_alloc());
}

// A new reference to the same data and properties; empty when memory ran out.
inline FramePtr referenceFrame(const AVFrame& frame) {
    return FramePtr(av_frame_clone(&frame));
}

inline std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace pimo_capture_native
