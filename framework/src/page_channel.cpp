// The command channel's application side: the messages a page's runtime sends, the access
// check, the framework's own commands, and the answers going back to the sending page.
#include <nlohmann/json.hpp>

#include "core/src/log.hpp"
#include "framework/src/commands_state.hpp"
#include "framework/src/page_runtime.hpp"
#include "framework/src/runtime.hpp"

namespace pimo_framework {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::commands";

using Json = nlohmann::json;

// The pointer reaches into `object` and is valid only while that value lives unchanged. A missing
// key and a value of another type both give null.
const std::string* text_field(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                       : nullptr;
}

// Takes whole numbers without a sign: 3 passes, while -1, 3.0 and "3" give nullopt, the same as a
// missing key.
std::optional<std::uint64_t> number_field(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned())
        return std::nullopt;
    return found->get<std::uint64_t>();
}

// {"kind":"Any"} or {"kind":"WebviewWindow","label":...}
std::optional<events::Target> target_field(const Json& object) {
    // A missing target means any target, but one that is present and malformed is an error, so a
    // misspelt kind never widens what a listener hears.
    auto found = object.find("target");
    if (found == object.end())
        return events::Target{};
    if (!found->is_object())
        return std::nullopt;
    const auto* kind = text_field(*found, "kind");
    if (kind && *kind == "Any")
        return events::Target{};
    const auto* label = text_field(*found, "label");
    if (kind && *kind == "WebviewWindow" && label)
        return events::Target{*label};
    return std::nullopt;
}

// The page's numbers run from 1 for the most detailed level to 5 for errors; others give nullopt,
// which the log command reports as invalid arguments.
std::optional<log::Level> log_level(std::uint64_t level) {
    switch (level) {
        case 1:
            return log::Level::Trace;
        case 2:
            return log::Level::Debug;
        case 3:
            return log::Level::Info;
        case 4:
            return log::Level::Warn;
        case 5:
            return log::Level::Error;
        default:
            return std::nullopt;
    }
}

}  // namespace

// One command call as the page sent it. It owns its strings, because the parsed message they come
// from is gone once page_message returns. `args` is still unparsed JSON text.
struct Runtime::Invocation {
    std::string page;
    std::uint64_t id;
    std::string command;
    std::string args;
};

void Runtime::page_message(window::Window& window, std::string_view text) {
    // The arguments come as a JSON string inside the message, whose escapes may double them;
    // then the envelope: the page, the id and the command's name.
    constexpr std::size_t kEnvelope = 64 * 1024;
    // Checked before parsing, so an oversized message costs no parse. With a largest limit of 1000
    // bytes, up to 2000 + 65536 = 67536 bytes pass here; invoke then applies the command's own
    // limit to the unescaped arguments.
    if (text.size() > 2 * largest_arguments_ + kEnvelope) {
        log::warn(kTarget, "{}: dropped a page message of {} bytes, more than any command takes",
                  window.label(), text.size());
        return;
    }
    // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
    // object and so falls through to the warning below.
    auto message = Json::parse(text, nullptr, false);
    const std::string* kind = message.is_object() ? text_field(message, "kind") : nullptr;
    const std::string* page = kind ? text_field(message, "page") : nullptr;
    // Each branch returns once its fields are complete. A known kind with a missing or mistyped
    // field leaves the chain and is logged like an unknown one; the page gets no answer, since
    // there may be no usable id to answer to.
    if (kind && page && *kind == "invoke") {
        auto id = number_field(message, "id");
        const auto* command = text_field(message, "command");
        const auto* args = text_field(message, "args");
        if (id && command && args) {
            invoke(window, {*page, *id, *command, *args});
            return;
        }
    } else if (kind && page && *kind == "close-verdict") {
        auto request = number_field(message, "request");
        auto prevented = message.find("prevented");
        if (request && prevented != message.end() && prevented->is_boolean()) {
            close_verdict(window, *request, prevented->get<bool>());
            return;
        }
    } else if (kind && page && *kind == "painted") {
        window.page_painted();
        return;
    }
    log::warn(kTarget, "{}: unreadable page message", window.label());
}

// Builds the object through which a handler answers, now or later. It holds copies of the window's
// label, the page and the call id rather than the window, which may be gone by then. The answer
// goes through the funnel to the main thread, where deliver looks the window up again and drops
// the answer if it is not there.
commands::Responder Runtime::responder_for(window::Window& window, const Invocation& invocation) {
    auto deliver = [funnel = funnel_, weak = weak_from_this(), view = window.label(),
                    page = invocation.page, id = invocation.id](commands::Answer answer) {
        // Fails only once the loop has ended, when there is no page left to answer.
        (void)funnel->run([weak, view, page, id, answer = std::move(answer)] {
            if (auto self = weak.lock())
                self->deliver(view, page, answer.first ? "resolve" : "reject", id, answer.second);
        });
    };
    return commands::Responder(
        std::make_shared<commands::Responder::State>(invocation.command, std::move(deliver)));
}

// The checks run from access to existence to size, and each failure rejects the call, so the
// page's promise does not stay pending. Because access comes first, a page without a grant gets
// the same kind of refusal whether or not the command exists.
void Runtime::invoke(window::Window& window, const Invocation& invocation) {
    auto responder = responder_for(window, invocation);
    const auto& command = invocation.command;
    // Grants admit pages of the application's own origin only.
    if (!is_on_origin(window.url()) || !capabilities_.allows(command, window.label())) {
        responder.reject_text(acl::not_allowed(command));
        return;
    }
    // The prefix is reserved: a handler registered under a name that starts with "plugin:" would
    // not be reached from here.
    const bool is_framework = command.starts_with("plugin:");
    auto handler = handlers_.find(command);
    if (!is_framework && handler == handlers_.end()) {
        responder.reject_text(acl::not_found(command));
        return;
    }
    // The lookup result may be dereferenced only for an application command; for a framework
    // command it can be the end iterator.
    const std::size_t limit =
        is_framework ? commands::kFrameworkArgumentsLimit : handler->second.arguments_limit;
    if (invocation.args.size() > limit) {
        log::warn(kTarget, "{}: refused command {} with {} bytes of arguments", window.label(),
                  command, invocation.args.size());
        responder.reject_text(
            fmt::format("invalid args for command `{}`: {} bytes, more than the {} it takes",
                        command, invocation.args.size(), limit));
        return;
    }
    if (is_framework) {
        framework_command(window, invocation, responder);
        return;
    }
    // Handlers are foreign code called from a message callback, so an exception derived from
    // std::exception becomes a rejection here instead of unwinding further.
    try {
        handler->second.handler({command, window.label(), invocation.args}, responder);
    } catch (const std::exception& failure) {
        log::error(kTarget, "command {} failed: {}", command, failure.what());
        responder.reject_text(fmt::format("Command {} failed: {}", command, failure.what()));
    }
}

// Runs the built-in commands on the calling thread and answers before it returns. The access and
// size checks are already done in invoke, so a built-in command needs a grant like any other. Each
// branch ends in exactly one answer.
void Runtime::framework_command(window::Window& window, const Invocation& invocation,
                                const commands::Responder& responder) {
    const auto& command = invocation.command;
    auto args = Json::parse(invocation.args, nullptr, false);
    auto invalid = [&](std::string_view why) {
        responder.reject_text(fmt::format("invalid args `{}` for command `{}`: {}",
                                          commands::quoted_prefix(invocation.args), command, why));
    };
    if (!args.is_object())
        return invalid("expected an object");
    // Null for commands that have no such field; the event branches below check it before use.
    const auto* event = text_field(args, "event");

    if (command == "plugin:event|listen") {
        auto handler = number_field(args, "handler");
        auto target = target_field(args);
        if (!event || !events::is_valid_name(*event))
            return invalid("`event` must be an event name");
        if (!target)
            return invalid("`target` must be {\"kind\":\"Any\"} or a window");
        if (!handler)
            return invalid("`handler` must be a callback id");
        // The listener is stored under the window and page that sent the call, so a page cannot
        // register on behalf of another window. The returned id is what unlisten expects as
        // `eventId`.
        auto id = listeners_.listen(window.label(), invocation.page, *event, *target, *handler);
        return responder.resolve(std::to_string(id));
    }
    if (command == "plugin:event|unlisten") {
        auto id = number_field(args, "eventId");
        if (!event || !id)
            return invalid("expected `event` and `eventId`");
        listeners_.unlisten(window.label(), *event, *id);
        return responder.resolve("null");
    }
    if (command == "plugin:event|emit") {
        if (!event || !events::is_valid_name(*event))
            return invalid("`event` must be an event name");
        // Pages may emit only events named through allow_page_event; a valid name alone is not
        // enough.
        auto allowed = page_events_.find(*event);
        if (allowed == page_events_.end()) {
            log::warn(kTarget, "{}: refused to emit the page event {}", window.label(), *event);
            return responder.reject_text(
                fmt::format("Event {} may not be emitted by pages", *event));
        }
        auto found = args.find("payload");
        // A call without a payload emits JSON null, and the check below sees that same text.
        auto payload = found == args.end() ? std::string("null") : found->dump();
        // An event allowed without a check takes any JSON payload.
        if (allowed->second) {
            if (auto checked = allowed->second(payload); !checked) {
                // The log gets the reason, while the page learns only that the payload was
                // refused.
                log::warn(kTarget, "{}: refused the payload of the page event {}: {}",
                          window.label(), *event, checked.error());
                return responder.reject_text(
                    fmt::format("Event {} may not be emitted by pages with this payload", *event));
            }
        }
        // Emitted directly, without the funnel and the JSON check of emit, because the payload was
        // just written out by the JSON library. No target window is given.
        emit_now(*event, payload, std::nullopt);
        return responder.resolve("null");
    }
    if (command == "plugin:window|close" || command == "plugin:window|destroy") {
        const auto* label = text_field(args, "label");
        if (!label)
            return invalid("expected `label`");
        // A grant for closing covers the sender's own window only: a call from "main" naming
        // "editor" is refused.
        if (*label != window.label()) {
            log::warn(kTarget, "{}: refused to close the window {}", window.label(), *label);
            return responder.reject_text(
                fmt::format("Window {} may only close itself, not {}", window.label(), *label));
        }
        // Answered first, because destroying the window removes the page that waits for the
        // answer. Nothing may use `window` after the next line.
        responder.resolve("null");
        return command.ends_with("close") ? window.close() : window.destroy();
    }
    if (command == "plugin:window|start_dragging") {
        window.start_dragging();
        return responder.resolve("null");
    }
    if (command == "plugin:window|internal_toggle_maximize") {
        window.toggle_maximize();
        return responder.resolve("null");
    }
    if (command == "plugin:log|log") {
        auto level = number_field(args, "level");
        const auto* message = text_field(args, "message");
        // Without the middle test a level such as 9 would reach the dereference of an empty
        // optional below.
        if (!level || !log_level(*level) || !message)
            return invalid("expected a `level` from 1 to 5 and a `message`");
        const auto* location = text_field(args, "location");
        // Page output is logged under its window, as in "webview:main", which keeps it apart from
        // the application's own lines.
        auto target = "webview:" + window.label();
        if (location)
            log::write(*log_level(*level), target, "{}: {}", *location, *message);
        else
            log::write(*log_level(*level), target, "{}", *message);
        return responder.resolve("null");
    }
    // Reached by a granted name with the reserved prefix that no branch above handles.
    responder.reject_text(acl::not_found(command));
}

}  // namespace pimo_framework
