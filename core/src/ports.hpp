// The ports through which the core reaches the machine, the web service and the updater: one
// header per area, all in `pimo_capture_core::ports`. Services receive their port objects, shared
// by counted reference, when they are created; every implementation is safe for concurrent calls.
#pragma once

#include "core/src/ports/account.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/ports/direct.hpp"
#include "core/src/ports/guard.hpp"
#include "core/src/ports/recording.hpp"
#include "core/src/ports/update.hpp"
#include "core/src/ports/video_edit.hpp"
