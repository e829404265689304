/*
 * Owns the web context, the windows and the command and event tables, and carries text from the
 * application to its pages. Windows live in windows_ under their label until they are destroyed,
 * then wait in retired_ until an idle callback frees them. Window and listener state is used on
 * the main thread; emit reaches it through the funnel, and labels reads a copy guarded by a mutex.
 * Work handed to the loop holds a weak pointer, so the runtime must be owned by a shared_ptr.
 */
#include "framework/src/runtime.hpp"

#include <algorithm>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "core/src/log.hpp"
#include "framework/src/page_runtime.hpp"

namespace pimo_framework {

namespace log = pimo_capture_core::log;

namespace {

// The log target for this part of the runtime; the command channel logs under its own.
constexpr std::string_view kTarget = "pimo_framework::runtime";

// Pages load nothing from the network or the file system: only the application's own schemes,
// "data:" and "blob:" remain.
constexpr std::string_view kRemoteContentRules = R"([
    {"trigger": {"url-filter": "^https?:"}, "action": {"type": "block"}},
    {"trigger": {"url-filter": "^wss?:"}, "action": {"type": "block"}},
    {"trigger": {"url-filter": "^ftp:"}, "action": {"type": "block"}},
    {"trigger": {"url-filter": "^file:"}, "action": {"type": "block"}}
])";

// For example, "/home/u/.cache", "demo" and "filters" give "/home/u/.cache/demo/filters".
std::string user_folder(const char* base, std::string_view name, std::string_view leaf) {
    return (std::filesystem::path(base) / name / leaf).string();
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      origin_(options_.page_scheme + "://localhost"),
      funnel_(options_.funnel) {
    // Ephemeral storage keeps website data in memory; otherwise data and cache go to separate
    // folders under the storage name.
    WebKitWebsiteDataManager* data =
        options_.ephemeral_storage
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new(
                  "base-data-directory",
                  user_folder(g_get_user_data_dir(), options_.storage_name, "webkit").c_str(),
                  "base-cache-directory",
                  user_folder(g_get_user_cache_dir(), options_.storage_name, "webkit").c_str(),
                  nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    register_scheme(options_.page_scheme, nullptr);
    // The filter must exist before the first window, and create_window cannot run until the
    // constructor is done.
    compile_content_filter();
    appearance_.on_change([this](window::Appearance now) {
        for (auto* each : windows())
            each->dispatch(window::event::ThemeChanged{now});
    });
}

// Windows go first, including retired ones, since they still refer to this runtime and its
// context. Clearing the back pointers before the entries are released means that a holder of an
// entry finds null instead of a dead runtime.
Runtime::~Runtime() {
    destroy_all();
    retired_.clear();
    for (auto& [name, entry] : schemes_)
        entry->runtime = nullptr;
    schemes_.clear();
    g_object_unref(context_);
    if (filter_)
        webkit_user_content_filter_unref(filter_);
}

// Makes WebKit's asynchronous compile step synchronous by running the main loop until the callback
// reports. On failure the error is logged and filter_ stays null, so construction still succeeds.
void Runtime::compile_content_filter() {
    std::string filter_folder;
    if (options_.ephemeral_storage) {
        GError* error = nullptr;
        char* folder = g_dir_make_tmp("pimo-framework-XXXXXX", &error);
        if (!folder) {
            log::error(kTarget, "no folder for the remote content filter: {}", error->message);
            g_error_free(error);
            return;
        }
        filter_folder = folder;
        g_free(folder);
    } else {
        filter_folder = user_folder(g_get_user_cache_dir(), options_.storage_name, "filters");
    }
    WebKitUserContentFilterStore* store =
        webkit_user_content_filter_store_new(filter_folder.c_str());
    // The bytes are not copied, which is fine because the rules are a constant that lives as long
    // as the process.
    GBytes* rules = g_bytes_new_static(kRemoteContentRules.data(), kRemoteContentRules.size());
    // Lives on this stack frame while the callback writes to it, so the loop below must not stop
    // before `done` is set.
    struct Compiled {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
    } compiled;
    webkit_user_content_filter_store_save(
        store, "remote-content", rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Compiled*>(data);
            GError* error = nullptr;
            out.filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (error) {
                log::error(kTarget, "the remote content filter did not compile: {}",
                           error->message);
                g_error_free(error);
            }
            // Set on failure as well; otherwise the waiting loop would never end.
            out.done = true;
        },
        &compiled);
    // Windows made later must all carry the filter, so it is ready before this returns.
    while (!compiled.done)
        g_main_context_iteration(nullptr, TRUE);
    filter_ = compiled.filter;
    g_bytes_unref(rules);
    g_object_unref(store);
    // The compiled filter holds its own mapping of the rules, so the temporary store is not
    // needed past this point; removing it now leaves nothing behind a process that never
    // destroys its runtime.
    if (options_.ephemeral_storage) {
        std::error_code ignored;
        std::filesystem::remove_all(filter_folder, ignored);
    }
}

bool Runtime::is_on_origin(std::string_view url) const {
    return url == origin_ ||
           (url.starts_with(origin_) && url.size() > origin_.size() && url[origin_.size()] == '/');
}

void Runtime::register_command(std::string name, commands::Handler handler,
                               std::size_t arguments_limit) {
    // page_message sizes its first check by this maximum. It never shrinks, even when a command is
    // registered again with a smaller limit.
    largest_arguments_ = std::max(largest_arguments_, arguments_limit);
    // Registering a name again replaces its handler and limit.
    handlers_[std::move(name)] = {std::move(handler), arguments_limit};
}

// An empty check lets every payload through; a second call for the same event replaces the check.
void Runtime::allow_page_event(std::string event, commands::PayloadCheck check) {
    page_events_[std::move(event)] = std::move(check);
}

void Runtime::set_assets(scheme::AssetResolver resolver) {
    assets_ = std::move(resolver);
}

// Validates the label and address, then builds the window and files it under its label. The
// returned pointer is not owned by the caller and dies with the window.
Result<window::Window*> Runtime::create_window(window::Options options) {
    if (!funnel_->is_main_thread())
        return fail("windows are made on the main thread");
    if (!events::is_valid_name(options.label))
        return fail(fmt::format("invalid window label {:?}", options.label));
    if (windows_.contains(options.label))
        return fail(fmt::format("a window labelled {} already exists", options.label));
    // A full address must already be on the origin. Anything else is taken as a path: "index.html"
    // and "//index.html" both become the origin plus "/index.html", and an empty text becomes the
    // origin plus "/".
    if (options.url.find("://") != std::string::npos) {
        if (!is_on_origin(options.url))
            return fail(fmt::format("{} is not a page of the application", options.url));
    } else {
        auto page = std::string_view(options.url);
        while (page.starts_with('/'))
            page.remove_prefix(1);
        options.url = origin_ + "/" + std::string(page);
    }
    // Copied before the options are moved away.
    auto label = options.label;
    auto made = std::make_unique<window::Window>(*this, std::move(options));
    auto* window = made.get();
    // Until this line find does not know the window, so nothing can be delivered to it while it is
    // being constructed.
    windows_.emplace(label, std::move(made));
    update_labels();
    return window;
}

window::Window* Runtime::find(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

// A linear search by view, for callers that start from a WebKit object instead of a label.
window::Window* Runtime::find(WebKitWebView* view) const {
    for (const auto& [label, each] : windows_) {
        if (each->web_view() == view)
            return each.get();
    }
    return nullptr;
}

// A separate list, so a caller can loop over it while windows are added to or removed from the
// map.
std::vector<window::Window*> Runtime::windows() const {
    std::vector<window::Window*> out;
    for (const auto& [label, each] : windows_)
        out.push_back(each.get());
    return out;
}

// Usable from any thread, because it reads the guarded copy and not windows_, which has no lock.
// The result is copied while the lock is held.
std::vector<std::string> Runtime::labels() const {
    std::lock_guard lock(labels_mutex_);
    return labels_;
}

// Must follow each change to windows_, or labels would report a stale set. The list is built
// before locking to keep the lock short.
void Runtime::update_labels() {
    std::vector<std::string> now;
    for (const auto& [label, each] : windows_)
        now.push_back(label);
    std::lock_guard lock(labels_mutex_);
    labels_ = std::move(now);
}

// The map is emptied before any window is freed. If window_destroyed is reached from a window's
// destruction, it then finds no entry and stops before it could retire a window already being
// deleted or report the last one closed.
void Runtime::destroy_all() {
    auto all = std::move(windows_);
    windows_.clear();
    update_labels();
    all.clear();
}

// Checks name and payload on the calling thread, so the caller gets those errors directly, then
// passes the work on to the main thread. Success does not mean that a page received the event, and
// if the runtime is gone by then, the event is dropped.
Result<void> Runtime::emit(std::string event, std::string payload_json,
                           std::optional<std::string> to_window) {
    if (!events::is_valid_name(event))
        return fail(fmt::format("invalid event name {:?}", event));
    if (!nlohmann::json::accept(payload_json))
        return fail(fmt::format("the payload of {} is not JSON", event));
    return funnel_->run([weak = weak_from_this(), event = std::move(event),
                         payload = std::move(payload_json), to = std::move(to_window)] {
        if (auto self = weak.lock())
            self->emit_now(event, payload, to);
    });
}

// The listener table picks the recipients and prepares each message; this sends them one by one.
// The name and payload must already have been checked.
void Runtime::emit_now(std::string_view event, std::string_view payload_json,
                       const std::optional<std::string>& to_window) {
    for (const auto& each : listeners_.deliveries(event, to_window, payload_json))
        deliver(each.view, each.page, "callback", each.handler, each.message);
}

// Calls the page's deliver function for command answers and for events alike; `kind` tells them
// apart. A window that has gone, or has no web view, drops the text silently.
void Runtime::deliver(std::string_view view, std::string_view page, std::string_view kind,
                      std::uint64_t id, std::string_view text) {
    auto* window = find(view);
    if (!window || !window->web_view())
        return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    auto add_text = [&](const char* key, std::string_view value) {
        // The views need not end in a null byte, so each is copied by length; the variant takes
        // over the copy.
        g_variant_builder_add(&args, "{sv}", key,
                              g_variant_new_take_string(g_strndup(value.data(), value.size())));
    };
    add_text("token", page);
    add_text("kind", kind);
    add_text("text", text);
    // JavaScript numbers are doubles, so ids are exact up to 2^53.
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(double(id)));
    // Only the constant function name is written into the script. The texts travel as arguments
    // and need no escaping.
    auto body = fmt::format("return window[{:?}](token, kind, id, text);", page_runtime::kDeliver);
    webkit_web_view_call_async_javascript_function(window->web_view(), body.c_str(), -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

// Asks in two stages: application handlers can prevent the close at once through the shared flag,
// then the page is asked if it listens for the event. With no listener the window is destroyed
// right away; otherwise it stays open until close_verdict.
void Runtime::request_close(window::Window& window) {
    auto prevented = std::make_shared<bool>(false);
    window.dispatch(window::event::CloseRequested{prevented});
    if (*prevented)
        return;
    auto label = window.label();
    if (!listeners_.has_listener(label, page_runtime::kCloseEvent)) {
        window.destroy();
        return;
    }
    // The page decides; an earlier request still unanswered is superseded.
    auto request = next_close_++;
    // One pending request per window. If request 4 is unanswered when request 5 is made, a later
    // verdict for 4 no longer matches and is ignored.
    closing_[label] = request;
    emit_now(page_runtime::kCloseEvent, fmt::format(R"({{"request":{}}})", request), label);
}

// Acts only on the request now pending for this window. The entry is erased before the window is
// destroyed, so a repeated verdict has no effect.
void Runtime::close_verdict(window::Window& window, std::uint64_t request, bool prevented) {
    auto found = closing_.find(window.label());
    if (found == closing_.end() || found->second != request)
        return;
    closing_.erase(found);
    if (!prevented)
        window.destroy();
}

// Drops what belonged to the window's page: its listeners and a close request it can no longer
// answer.
void Runtime::page_gone(window::Window& window) {
    listeners_.forget_view(window.label());
    closing_.erase(window.label());
}

// The order matters: the page's listeners go first, handlers then hear Destroyed while the window
// is still in the map, and only after that is it taken out.
void Runtime::window_destroyed(window::Window& window) {
    auto label = window.label();
    // Done before the dispatch, so an event emitted by a Destroyed handler is not sent to this
    // page.
    page_gone(window);
    window.dispatch(window::event::Destroyed{});
    // Looked up after the dispatch, because a handler may have changed the map.
    auto found = windows_.find(label);
    if (found == windows_.end())
        return;
    // The window is still on the stack of its own "destroy" signal: free it later.
    retired_.push_back(std::move(found->second));
    windows_.erase(found);
    update_labels();
    // The callback gets a weak pointer of its own on the heap, deleted together with the source.
    // If the runtime has died first, there is nothing left to clear.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            if (auto self = static_cast<std::weak_ptr<Runtime>*>(data)->lock())
                self->retired_.clear();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Runtime>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Runtime>*>(data); });
    // Comes last, when map and labels are up to date. A window opened by a Destroyed handler keeps
    // the map filled, and the callback is then not run.
    if (windows_.empty() && last_window_closed_)
        last_window_closed_();
}

}  // namespace pimo_framework
