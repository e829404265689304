/*
 * Turns the default GLib main context by hand, so a test can wait for the web view's asynchronous
 * work. Page waits and script runs share one polling loop with a deadline. A script's result comes
 * back as JSON text through a callback that this loop dispatches, and is then parsed.
 */
#include "framework/tests/support/gui_session.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

namespace pimo_framework::testing {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Non-blocking, because a blocking turn could sleep past the deadline; the pause follows
        // only a turn that found nothing to do.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

bool wait_for_page(window::Window& window) {
    // A view that has not begun its first load is not loading either, so the URL must be set as
    // well.
    return pump_until([&] {
        return window.web_view() && !webkit_web_view_is_loading(window.web_view()) &&
               !window.url().empty();
    });
}

nlohmann::json run_script(window::Window& window, std::string_view body) {
    // The inner function lets the body use return and await. Undefined turns into null because
    // JSON would drop the key: "return 2 + 3" gives {"ok":5}, an empty body {"ok":null}.
    auto wrapped =
        "const describe = (e) => e instanceof Error ? 'Error: ' + e.message : e;\n"
        "try { const value = await (async () => {\n" +
        std::string(body) +
        "\n})(); return JSON.stringify({ok: value === undefined ? null : value}); }\n"
        "catch (e) { return JSON.stringify({error: describe(e)}); }";
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        window.web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                out.text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // Reached when the wrapper itself cannot run, for example when a syntax error in
                // the body keeps its catch from ever starting.
                out.text =
                    nlohmann::json{{"error", std::string("script: ") + error->message}}.dump();
                g_error_free(error);
            }
            out.done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; }))
        return {{"timeout", true}};
    return nlohmann::json::parse(outcome.text, nullptr, false);
}

}  // namespace pimo_framework::testing
