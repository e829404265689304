// Whether a floating panel may be in a screenshot, as the main thread last set it, for the
// screenshot code on any thread: a card on the quick-access shelf (shown or not) or one still
// leaving, and a toast on screen.
#pragma once

#include <atomic>

namespace pimo_capture_native::panels {

inline std::atomic<bool> shelfMayAppear{false};
inline std::atomic<bool> toastShown{false};

inline bool mayAppear() {
    return shelfMayAppear.load() || toastShown.load();
}

}  // namespace pimo_capture_native::panels
