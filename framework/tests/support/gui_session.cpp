#include "framework/tests/support/gui_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <glib.h>
#include <webkit2/webkit2.h>

namespace pimo_framework::testing {

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 3);
        if (fds[0] != 3)
            close(fds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

bool wait_for_page(window::Window& window) {
    return pump_until([&] {
        return window.web_view() && !webkit_web_view_is_loading(window.web_view()) &&
               !window.url().empty();
    });
}

nlohmann::json run_script(window::Window& window, std::string_view body) {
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
