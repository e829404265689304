// The quick-access shelf in the application: its set-up (the store, the native card handler and
// the start-up prune of the cache), showing the card of a screenshot just copied or saved, and
// the card's reports.
//
// For the screenshot outputs: call `quick_access::show_output(shelf, card)` from the worker thread
// once the copy or save has succeeded; it never fails (a toast stands in for a card it cannot
// show). Toasts of other outcomes go through `shell::platform::show_toast`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/src/quick_access/store.hpp"
#include "app/src/screenshot/hooks.hpp"
#include "core/src/ports/desktop.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::quick_access {

// Makes the store with the cache in the application's cache folder, registers its card handler
// with `cards`, schedules one prune of the cache on the blocking pool, and returns the store. The
// store shows its cards through `cards` and the toast that stands in for one through `toasts`.
// Fails when the cache folder cannot be resolved.
std::expected<std::shared_ptr<ShelfStore>, std::string> install(
    pimo_framework::application::Application& app,
    const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
    std::shared_ptr<pimo_capture_core::ports::QuickAccessCards> cards,
    std::shared_ptr<pimo_capture_core::ports::Toasts> toasts);

// The card of a screenshot output on `shelf` (any thread: a worker, after the copy or save
// succeeded): the capture on the monitor it came from; a request without its image shows nothing.
void show_output(ShelfStore& shelf, screenshot::CardRequest card);

}  // namespace pimo_capture_lib::quick_access
