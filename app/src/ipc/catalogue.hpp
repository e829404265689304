// The command catalogue as data: every command the pages may call, declared as soon as its
// argument and result types exist, and the bodies that serve them. A declared command without a
// body is unknown to the dispatcher, so a granted call is answered "Command <name> not found".
// Each feature module declares and serves its own commands at set-up, in catalogue order:
//
//     catalogue.serve(commands::capture::cancel_capture,
//                     [](Application& app, core::capture::SessionId session)
//                         -> std::expected<void, ipc::IpcError> { ... });
//     catalogue.serve(commands::settings::choose_save_folder,
//                     [](shell::tasks::TaskRuntime& tasks)
//                         -> asio::awaitable<std::expected<std::optional<std::string>, IpcError>> {
//                         auto chosen = co_await tasks.blocking("choose save folder", ...);
//                         if (!chosen)
//                             co_return std::unexpected(IpcError::from(chosen.error()));
//                         ...
//                     });
//
// A body takes the injected parameters it needs first (see `Injection`), then the command's
// JSON parameters in order; it answers the command's value, `std::expected<value, IpcError>`
// for a fallible command, or nothing; an asynchronous body is a coroutine answering the same.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ipc/command.hpp"
#include "app/src/ipc/dispatcher.hpp"

namespace pimo_capture_lib::ipc {

// How many bytes of arguments a command takes, by its class: the editors' saves carry a whole
// edit document (at most 8 MiB, which a JSON string's escapes may double), the preview's
// timeline and layers carry lists, and every other command a few ids, flags and short texts.
std::size_t argument_limit(std::string_view command);

class Catalogue {
  public:
    template <Run R, typename Answer, typename... Args>
    void declare(const Command<R, Answer, Args...>& command) {
        CommandRecord record;
        record.number = command.number;
        record.name = command.name;
        record.is_async = R == Run::Async;
        for (std::size_t i = 0; i < sizeof...(Args); ++i)
            record.arguments.push_back({std::string(command.parameters[i]),
                                        detail::argument_key(command.parameters[i]),
                                        {}});
        std::size_t index = 0;
        ((record.arguments[index++].type = pimo_capture_core::json::Codec<Args>::type()), ...);
        using Value = typename detail::AnswerOf<Answer>::Value;
        record.declares_result = !std::is_void_v<Answer>;
        record.is_fallible = detail::AnswerOf<Answer>::fallible;
        if constexpr (!std::is_void_v<Value>)
            record.value = pimo_capture_core::json::Codec<Value>::type();
        record.doc = command.doc;
        record.read_arguments = [command](std::string_view args_json) {
            auto values =
                detail::read_arguments<Args...>(args_json, command.name, command.parameters);
            return values ? std::nullopt : std::optional<std::string>(std::move(values.error()));
        };
        add(std::move(record));
    }

    // Gives a declared command its body (see `make_handler` for the body's shape).
    template <Run R, typename Answer, typename... Args, typename Body>
    void serve(const Command<R, Answer, Args...>& command, Body body) {
        add_body(command.name, [command, body = std::move(body)](Injection injection) {
            return make_handler(command, body, injection);
        });
    }

    // The typed command list, in catalogue order.
    std::vector<const CommandRecord*> records() const;
    const CommandRecord* find(std::string_view name) const;

    // A fault of set-up (a name or number declared twice, a body for an undeclared command, a
    // command served twice) that stops start-up; none when the catalogue is sound.
    std::optional<std::string> fault() const;

    // The handler of a served command, or none.
    std::optional<pimo_framework::commands::Handler> handler(std::string_view name,
                                                             const Injection& injection) const;
    // Registers every served command with the application, with its `argument_limit`; fails on
    // a fault.
    std::expected<void, std::string> install(pimo_framework::application::Application& app,
                                             const Injection& injection) const;

  private:
    using Factory = std::function<pimo_framework::commands::Handler(Injection)>;
    void add(CommandRecord record);
    void add_body(std::string_view name, Factory factory);

    std::map<std::uint32_t, CommandRecord> records_;
    std::map<std::string, Factory, std::less<>> bodies_;
    std::vector<std::string> faults_;
};

}  // namespace pimo_capture_lib::ipc
