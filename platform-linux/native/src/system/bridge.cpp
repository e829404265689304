// Screen capture and input monitoring on X11: every client may read the screen and the input
// devices, so both are granted without a prompt, and there is no privacy pane to open.

#include "platform-linux/native/bridge.h"

extern "C" {

VQ_API bool vq_screen_capture_granted(void) {
    return true;
}

VQ_API bool vq_request_screen_capture(void) {
    return true;
}

VQ_API bool vq_input_monitoring_granted(void) {
    return true;
}

VQ_API bool vq_request_input_monitoring(void) {
    return true;
}

VQ_API bool vq_open_screen_capture_settings(void) {
    return false;
}

VQ_API bool vq_open_input_monitoring_settings(void) {
    return false;
}

}  // extern "C"
