// The application's side of the command channel: a page's command as its handler receives it,
// and the responder through which the handler answers, once, from any thread, now or later.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pimo_framework::commands {

struct Call {
    std::string command;
    // The window whose web view sent the command, as the application knows it; never taken
    // from the page.
    std::string window;
    // The argument object exactly as the page wrote it ("{}" when it gave none).
    std::string args_json;
};

// Copies share one answer. The first answer counts; later ones are ignored. When the last copy
// goes without an answer, the page gets the refusal "Command <name> gave no answer".
class Responder {
  public:
    // The command's answer, as JSON text; the page's promise resolves with it.
    void resolve(std::string json) const;
    // The command's error value, as JSON text (an error object); the promise rejects with it.
    void reject(std::string json) const;
    // Rejects with a plain string.
    void reject_text(std::string_view text) const;
    bool answered() const;

    struct State;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

using Handler = std::function<void(Call call, Responder responder)>;

// The most bytes of arguments a call may carry: what an application's command takes unless it
// registers a limit of its own, and what the framework's own commands take (an event's payload,
// a page's log line). A call past its command's limit is refused before anything reads it.
inline constexpr std::size_t kArgumentsLimit = 64 * 1024;
inline constexpr std::size_t kFrameworkArgumentsLimit = 1024 * 1024;

// At most the first 64 bytes of `text` (whole UTF-8 characters), with "…" when cut: what an
// error may quote of a page's arguments, which can be many megabytes.
std::string quoted_prefix(std::string_view text);

// Whether a page's event payload (JSON text) may go out; the error says why not.
using PayloadCheck = std::function<std::expected<void, std::string>(std::string_view payload_json)>;

}  // namespace pimo_framework::commands
