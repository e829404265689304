// What a command is to the pages: its place in the catalogue, its name, whether it runs on the
// main thread in the call or as a task, its parameters in signature order and what it answers.
// Declared once per command; the dispatcher reads arguments and the bindings are written from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ipc/error.hpp"
#include "core/src/json/description.hpp"

namespace pimo_capture_lib::shell {
// The managed state of the application (the shell's); commands receive it as `state`.
class AppState;
}  // namespace pimo_capture_lib::shell

namespace pimo_capture_lib::ipc {

enum class Run : std::uint8_t { Sync, Async };

// Answers: a plain `T`; `Fallible<T>` for "T, or IpcError" (`Fallible<void>`: nothing, or
// IpcError); `void` for a command that declares no result and answers null.
template <typename T>
struct Fallible {};

// The injected `window` parameter: the label of the window whose page sent the call, as the
// framework knows it.
struct CallingWindow {
    std::string label;
};

template <Run R, typename Answer, typename... Args>
struct Command {
    static constexpr Run run = R;
    std::uint32_t number;
    std::string_view name;
    // The JSON parameters' names as declared (`remove_unsaved`); the key sent is their camelCase.
    std::array<std::string_view, sizeof...(Args)> parameters;
    std::string_view doc = {};
};

struct ArgumentRecord {
    std::string name;  // `remove_unsaved`
    std::string key;   // "removeUnsaved"
    pimo_capture_core::json::TypeRef type;
};

// A command as the typed command list holds it.
struct CommandRecord {
    std::uint32_t number = 0;
    std::string name;
    bool is_async = false;
    std::vector<ArgumentRecord> arguments;
    bool declares_result = true;  // false: answers null and cannot fail on its own account
    bool is_fallible = false;
    std::optional<pimo_capture_core::json::TypeRef> value;  // none: answers null on success
    std::string doc;
    // Reads a call's argument object as the dispatcher does, before any body: the refusal the
    // page would get, or none when every argument reads.
    std::function<std::optional<std::string>(std::string_view args_json)> read_arguments;
};

namespace detail {

template <typename Answer>
struct AnswerOf {
    using Body = Answer;
    using Value = Answer;
    static constexpr bool fallible = false;
};
template <typename T>
struct AnswerOf<Fallible<T>> {
    using Body = std::expected<T, IpcError>;
    using Value = T;
    static constexpr bool fallible = true;
};

}  // namespace detail

}  // namespace pimo_capture_lib::ipc
