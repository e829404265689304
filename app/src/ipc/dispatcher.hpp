// The dispatcher: turns a declared command and its body into the framework's command handler.
// Arguments are read in signature order and the first unreadable one rejects the call before the
// body runs; a synchronous body runs in the call, on the main thread; an asynchronous one is a
// coroutine on the task runtime that reads its arguments in its task. The answer goes out once:
// the result as JSON (null when there is none), or the command error.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/src/ipc/command.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/json.hpp"
#include "framework/src/application.hpp"
#include "framework/src/commands.hpp"

namespace pimo_capture_lib::ipc {

// Where the injected parameters come from: `Application&` (app), `CallingWindow` (window),
// `shell::AppState&` (state), and `shell::tasks::TaskRuntime&`, which runs the asynchronous bodies.
struct Injection {
    // None of the three is owned. Handlers and running tasks hold copies of these pointers, so the
    // objects must outlive them both. `app` and `state` are followed only for a body that asks for
    // them.
    pimo_framework::application::Application* app = nullptr;
    shell::AppState* state = nullptr;
    // Needed by every asynchronous command, even one whose body does not take it, because the
    // handler spawns its task here.
    shell::tasks::TaskRuntime* tasks = nullptr;
};

namespace detail {

// Depends on a template parameter, so the `static_assert` that uses it fires only when its branch
// is chosen for a real type.
template <typename>
inline constexpr bool kAlwaysFalse = false;

// Finds a body's result and parameter types. A lambda or other function object goes through its
// `operator()`, which must be neither overloaded nor a template, so a lambda with `auto`
// parameters cannot be a body.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) const> {
    using Result = R;
    using Params = std::tuple<P...>;
};
// Matches the call operator of a `mutable` lambda and treats it like a const one.
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...)> : Signature<R (C::*)(P...) const> {};
template <typename R, typename... P>
struct Signature<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};

template <typename T>
struct Awaited {
    using type = void;
};
template <typename T>
struct Awaited<asio::awaitable<T>> {
    using type = T;
};

// The object of arguments a page sent; other JSON reads as an empty object, so the first keyed
// parameter fails as missing. Text that is not JSON is refused as such, for every command.
std::expected<pimo_capture_core::json::Value, std::string> argument_object(
    std::string_view args_json, std::string_view command);
std::string argument_key(std::string_view parameter);

template <typename... Args, std::size_t N>
std::expected<std::tuple<Args...>, std::string> read_arguments(
    std::string_view args_json, std::string_view command,
    const std::array<std::string_view, N>& parameters) {
    const auto arguments = argument_object(args_json, command);
    if (!arguments)
        return std::unexpected(arguments.error());
    // The tuple is built first and filled afterwards, so each argument type needs a default
    // constructor.
    std::tuple<Args...> values;
    std::string failure;
    // A template over the index, because the type to read differs from one parameter to the next.
    auto read_one = [&]<std::size_t I>() {
        using T = std::tuple_element_t<I, std::tuple<Args...>>;
        auto value = pimo_capture_core::json::read_argument<T>(
            *arguments, argument_key(parameters[I]), command);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<I>(values) = std::move(*value);
        return true;
    };
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The `&&` fold goes left to right and stops at the first false: if the second of three
        // arguments is unreadable, the third is not tried and `failure` holds the second's
        // message. Without parameters the fold is true.
        return (read_one.template operator()<I>() && ...);
    }
    (std::index_sequence_for<Args...>{});
    if (!read)
        return std::unexpected(std::move(failure));
    return values;
}

// The application, state and task runtime come back as references to the shared objects, while
// `CallingWindow` is a new value with its own copy of the label.
template <typename P>
decltype(auto) inject(const Injection& injection, const std::string& window) {
    using D = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<D, pimo_framework::application::Application>)
        return (*injection.app);
    else if constexpr (std::is_same_v<D, shell::AppState>)
        return (*injection.state);
    else if constexpr (std::is_same_v<D, shell::tasks::TaskRuntime>)
        return (*injection.tasks);
    else if constexpr (std::is_same_v<D, CallingWindow>)
        return CallingWindow{window};
    else
        static_assert(kAlwaysFalse<P>, "a body's leading parameters are the injected ones");
}

// Calls `body` with its injected parameters, then the JSON ones.
template <typename Body, typename... Args>
decltype(auto) call_body(Body& body, const Injection& injection, const std::string& window,
                         std::tuple<Args...>& values) {
    using Params = typename Signature<Body>::Params;
    // Whatever the body takes beyond the JSON arguments is injected: a body of `(Application&,
    // SessionId)` for a command with one argument gives 2 - 1 = 1.
    constexpr std::size_t kInjected = std::tuple_size_v<Params> - sizeof...(Args);
    return [&]<std::size_t... I, std::size_t... J>(std::index_sequence<I...>,
                                                   std::index_sequence<J...>)
        ->decltype(auto) {
        // `I` picks types from the front of the body's parameters and `J` picks the values read,
        // which are moved out, so a tuple serves one call. An asynchronous body should take
        // `CallingWindow` by value: the temporary made here is gone before the suspended coroutine
        // starts.
        return body(inject<std::tuple_element_t<I, Params>>(injection, window)...,
                    std::move(std::get<J>(values))...);
    }
    (std::make_index_sequence<kInjected>{}, std::index_sequence_for<Args...>{});
}

void resolve_null(const pimo_framework::commands::Responder& responder);

template <typename T>
void resolve_value(const pimo_framework::commands::Responder& responder, const T& value) {
    // Writing can fail too; the page then gets a rejection with the writer's text instead of a
    // result.
    auto text = pimo_capture_core::json::write(value);
    if (text)
        responder.resolve(std::move(*text));
    else
        responder.reject_text(text.error().text());
}

// Takes the body's returned value, so a command whose `Answer` is `void` cannot come through here;
// the callers resolve those with null themselves.
template <typename Answer, typename Returned>
void deliver(const pimo_framework::commands::Responder& responder, Returned&& returned) {
    using Value = typename AnswerOf<Answer>::Value;
    if constexpr (AnswerOf<Answer>::fallible) {
        // Returning here keeps the call to a single answer and guards the dereference below.
        if (!returned)
            return responder.reject(rejection(returned.error()));
        if constexpr (std::is_void_v<Value>)
            resolve_null(responder);
        else
            resolve_value(responder, *returned);
    } else {
        resolve_value(responder, returned);
    }
}

template <typename Answer, typename Body, typename... Args>
void check_body() {
    using Params = typename Signature<Body>::Params;
    // Gives a short parameter list its own message; the unsigned subtraction below would otherwise
    // wrap round.
    static_assert(std::tuple_size_v<Params> >= sizeof...(Args), "the body lacks parameters");
    constexpr std::size_t kInjected = std::tuple_size_v<Params> - sizeof...(Args);
    static_assert(
        []<std::size_t... J>(std::index_sequence<J...>) {
            // Compares without const and reference, so a body may take `const std::string&` where
            // the command declares `std::string`. The leading parameters are left to `inject`.
            return (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<kInjected + J, Params>>,
                                   Args> &&
                    ...);
        }(std::index_sequence_for<Args...>{}),
        "the body's JSON parameters differ from the command's");
}

// Everything is taken by value because the coroutine outlives the handler call that made it. The
// frame thereby keeps the body's captures, the window label and the argument values alive while
// the body is suspended.
template <typename Answer, typename Body, typename... Args, std::size_t N>
asio::awaitable<void> run_task(Body body, Injection injection, pimo_framework::commands::Call call,
                               pimo_framework::commands::Responder responder,
                               std::array<std::string_view, N> parameters) {
    auto values = read_arguments<Args...>(call.args_json, call.command, parameters);
    if (!values) {
        responder.reject_text(values.error());
        co_return;
    }
    // Whatever the body throws, before or after a suspension, ends as a command error naming the
    // command, so the page still gets its answer.
    try {
        if constexpr (std::is_void_v<Answer>) {
            co_await call_body(body, injection, call.window, *values);
            resolve_null(responder);
        } else {
            deliver<Answer>(responder, co_await call_body(body, injection, call.window, *values));
        }
    } catch (...) {
        responder.reject(rejection(IpcError::from(
            shell::tasks::detail::panicked(call.command, std::current_exception()))));
    }
}

}  // namespace detail

// The framework's handler for `command`, served by `body`.
template <Run R, typename Answer, typename... Args, typename Body>
pimo_framework::commands::Handler make_handler(const Command<R, Answer, Args...>& command,
                                               Body body, Injection injection) {
    using Returned = typename detail::Signature<Body>::Result;
    using Expected = typename detail::AnswerOf<Answer>::Body;
    detail::check_body<Answer, Body, Args...>();
    // Only the names are kept from `command`, not a reference to it. They are views, so the text
    // behind them must live as long as the handler.
    auto parameters = command.parameters;
    if constexpr (R == Run::Sync) {
        // The match is exact, with no conversion: a `Fallible<T>` command needs a body returning
        // `std::expected<T, IpcError>`, not a bare `T`.
        static_assert(std::is_same_v<Returned, Expected>, "a synchronous body answers the value");
        // `mutable` lets the stored body be called as non-const. The same body object serves call
        // after call, so state it holds by value carries over.
        return [body = std::move(body), injection, parameters](
                   pimo_framework::commands::Call call,
                   pimo_framework::commands::Responder responder) mutable {
            auto values = detail::read_arguments<Args...>(call.args_json, call.command, parameters);
            if (!values)
                return responder.reject_text(values.error());
            // A void call yields nothing to hand to `deliver`, hence the separate branch.
            if constexpr (std::is_void_v<Answer>) {
                detail::call_body(body, injection, call.window, *values);
                detail::resolve_null(responder);
            } else {
                detail::deliver<Answer>(responder,
                                        detail::call_body(body, injection, call.window, *values));
            }
        };
    } else {
        static_assert(std::is_same_v<Returned, asio::awaitable<Expected>>,
                      "an asynchronous body is a coroutine answering the value");
        // Unlike the synchronous handler, each call gives its task a copy of the body, so
        // overlapping calls do not share what it holds by value.
        return [body = std::move(body), injection, parameters](
                   pimo_framework::commands::Call call,
                   pimo_framework::commands::Responder responder) {
            // Copied out beforehand because `call` is moved in the same argument list, where the
            // order of evaluation is not fixed.
            auto task = call.command;
            injection.tasks->spawn(std::move(task), detail::run_task<Answer, Body, Args...>(
                                                        body, injection, std::move(call),
                                                        std::move(responder), parameters));
        };
    }
}

}  // namespace pimo_capture_lib::ipc
