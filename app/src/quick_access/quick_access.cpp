/*
 * Connects the card store to the application. `install` builds the store from a cache folder and a
 * set of callbacks, starts one prune in the background and routes card reports to the store;
 * `show_output` turns a finished screenshot into the store's `Capture`. Control runs both ways:
 * the store asks for cards and toasts through the callbacks, and reports come back through the
 * handler set last. The callbacks hold a plain reference to the application, which must outlive
 * the store.
 */
#include "app/src/quick_access/quick_access.hpp"

#include "app/src/settings/settings.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::quick_access {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::quick_access";

Ports ports_of(Application& app, std::shared_ptr<pimo_capture_core::ports::QuickAccessCards> cards,
               std::shared_ptr<pimo_capture_core::ports::Toasts> toasts) {
    // Designated initializers have to follow the order in which `Ports` declares its members.
    return {
        .on_main = [&app](std::function<void()> work) -> std::optional<std::string> {
            auto queued = app.run_on_main_thread(std::move(work));
            if (!queued)
                return queued.error().message;
            return std::nullopt;
        },
        .show_native =
            [cards = std::move(cards)](const std::string& description) {
                return cards->show_quick_access_card(description);
            },
        .toast =
            [toasts = std::move(toasts)](const std::string& title,
                                         const std::optional<std::string>& detail) {
                toasts->show_toast(title, detail, true);
            },
        .accepts_work = [&app] { return shell::shutdown::accepts_work(app); },
        // The image editor's window takes this over when it lands.
        .open_editor =
            [](const fs::path& project) {
                // Stands in until `set_open_editor` replaces it; an edit request before that
                // leaves only this log line.
                log::warn(kTarget, "no image editor to open {}", settings::display_path(project));
            },
        .display_path = [](const fs::path& path) { return settings::display_path(path); },
    };
}

}  // namespace

std::expected<std::shared_ptr<ShelfStore>, std::string> install(
    Application& app, const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
    std::shared_ptr<pimo_capture_core::ports::QuickAccessCards> cards,
    std::shared_ptr<pimo_capture_core::ports::Toasts> toasts) {
    auto folders = pimo_framework::paths::app_folders();
    if (!folders)
        return std::unexpected(folders.error());
    // `cards` is copied rather than moved, because the handler is still to be set on it below.
    auto store = std::make_shared<ShelfStore>(cache::ShelfCache{folders->cache / "quick-access"},
                                              ports_of(app, cards, std::move(toasts)));
    // The task holds its own copy of the cache, so it does not need the store to stay alive.
    // Nothing is kept by name: this store has no cards yet, and one made while the prune runs is
    // too young to go.
    tasks->spawn_blocking("prune quick access", [cache = store->cache()] {
        cache.prune({}, std::chrono::system_clock::now());
    });
    // Weak: the store shows its cards through the port that keeps this handler.
    cards->set_quick_access_handler(
        [weak = std::weak_ptr(store)](std::uint32_t card, std::uint32_t intent) {
            // A report that arrives after the store is gone is dropped.
            if (auto shelf = weak.lock())
                shelf->on_card_action(card, intent);
        });
    return store;
}

void show_output(ShelfStore& shelf, screenshot::CardRequest card) {
    // The decoded image is needed for the thumbnail and is dereferenced just below.
    if (!card.image)
        return log::warn(kTarget, "a card without its image was not shown");
    shelf.show(Capture{.png = std::move(card.png),
                       .image = *card.image,
                       .project = std::move(card.project),
                       .area = {.selection = card.area.selection, .display = card.area.display},
                       .saved = std::move(card.saved)});
}

}  // namespace pimo_capture_lib::quick_access
