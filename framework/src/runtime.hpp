// Inside the framework: what the windows, the command channel, the events and the URL schemes
// share. One per application, made once GTK is up; main thread unless a method says otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/src/acl.hpp"
#include "framework/src/appearance.hpp"
#include "framework/src/commands.hpp"
#include "framework/src/error.hpp"
#include "framework/src/events.hpp"
#include "framework/src/main_thread.hpp"
#include "framework/src/scheme.hpp"
#include "framework/src/window.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace pimo_framework {

struct RuntimeOptions {
    std::string page_scheme;                // the scheme of the application's own pages
    GtkApplication* application = nullptr;  // every window joins it (menu accelerators)
    std::shared_ptr<main_thread::Funnel> funnel;
    bool ephemeral_storage = false;
    std::string storage_name;  // folder name under the user's data and cache folders
};

class Runtime : public std::enable_shared_from_this<Runtime> {
  public:
    explicit Runtime(RuntimeOptions options);
    ~Runtime();

    std::shared_ptr<main_thread::Funnel> funnel() const { return funnel_; }
    GtkApplication* application() const { return options_.application; }
    WebKitWebContext* web_context() const { return context_; }
    WebKitUserContentFilter* content_filter() const { return filter_; }
    // "<page scheme>://localhost"
    const std::string& origin() const { return origin_; }
    bool is_on_origin(std::string_view url) const;
    appearance::Monitor& appearance() { return appearance_; }

    // Set-up, before any window exists.
    acl::Capabilities& capabilities() { return capabilities_; }
    void register_command(std::string name, commands::Handler handler,
                          std::size_t arguments_limit = commands::kArgumentsLimit);
    void allow_page_event(std::string event, commands::PayloadCheck check);
    void register_scheme(std::string scheme, scheme::Handler handler);
    void set_assets(scheme::AssetResolver resolver);
    // Called when the last window is gone.
    void on_last_window_closed(std::function<void()> hook) {
        last_window_closed_ = std::move(hook);
    }

    // Windows.
    Result<window::Window*> create_window(window::Options options);
    window::Window* find(std::string_view label) const;
    window::Window* find(WebKitWebView* view) const;
    std::vector<window::Window*> windows() const;
    std::vector<std::string> labels() const;  // any thread
    void destroy_all();

    // Events to pages; any thread.
    Result<void> emit(std::string event, std::string payload_json,
                      std::optional<std::string> to_window);

    // Called by the windows.
    void page_message(window::Window& window, std::string_view text);
    void page_gone(window::Window& window);
    void request_close(window::Window& window);
    void window_destroyed(window::Window& window);

  private:
    // WebKit owns each entry: its context can outlive the runtime (a view still finalising asks
    // for one more resource), and then `runtime` is empty and the request is refused.
    struct SchemeEntry {
        Runtime* runtime;
        std::string name;
        scheme::Handler handler;  // none for the application's own pages
    };
    struct Invocation;

    void invoke(window::Window& window, const Invocation& invocation);
    void framework_command(window::Window& window, const Invocation& invocation,
                           const commands::Responder& responder);
    void emit_now(std::string_view event, std::string_view payload_json,
                  const std::optional<std::string>& to_window);
    void deliver(std::string_view view, std::string_view page, std::string_view kind,
                 std::uint64_t id, std::string_view text);
    void close_verdict(window::Window& window, std::uint64_t request, bool prevented);
    commands::Responder responder_for(window::Window& window, const Invocation& invocation);
    void handle_scheme_request(const SchemeEntry& entry, WebKitURISchemeRequest* request);
    void serve_asset(scheme::Request request, WebKitURISchemeRequest* pending);
    void update_labels();
    void compile_content_filter();

    RuntimeOptions options_;
    std::string origin_;
    std::shared_ptr<main_thread::Funnel> funnel_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentFilter* filter_ = nullptr;
    appearance::Monitor appearance_;
    acl::Capabilities capabilities_;
    struct Registered {
        commands::Handler handler;
        std::size_t arguments_limit;
    };
    std::map<std::string, Registered, std::less<>> handlers_;
    // The largest limit of any command: a page message too long to carry arguments of that size
    // is dropped before it is parsed.
    std::size_t largest_arguments_ = commands::kFrameworkArgumentsLimit;
    // Events pages may emit, each with its payload check (none: any payload).
    std::map<std::string, commands::PayloadCheck, std::less<>> page_events_;
    events::Registry listeners_;
    std::map<std::string, SchemeEntry*, std::less<>> schemes_;  // owned by `context_`
    scheme::AssetResolver assets_;
    std::map<std::string, std::unique_ptr<window::Window>, std::less<>> windows_;
    std::vector<std::unique_ptr<window::Window>> retired_;
    // Pending close requests: window label -> request id.
    std::map<std::string, std::uint64_t, std::less<>> closing_;
    std::uint64_t next_close_ = 1;
    mutable std::mutex labels_mutex_;  // guards `labels_`, the copy other threads read
    std::vector<std::string> labels_;
    std::function<void()> last_window_closed_;
};

}  // namespace pimo_framework
