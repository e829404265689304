#include "framework/src/commands.hpp"

#include <nlohmann/json.hpp>

#include "core/src/log.hpp"
#include "framework/src/commands_state.hpp"

namespace pimo_framework::commands {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::commands";

// A text that is not UTF-8 (a file name's bytes in an error) goes out with U+FFFD in their place:
// the refusal still reaches the page.
std::string json_string(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Responder::State::State(std::string name, std::function<void(Answer)> deliver)
    : AnswerOnce(std::move(deliver),
                 {false, json_string(fmt::format("Command {} gave no answer", name))}),
      command(std::move(name)) {}

void Responder::resolve(std::string json) const {
    if (!nlohmann::json::accept(json)) {
        log::error(kTarget, "command {} answered with text that is not JSON", state_->command);
        reject_text(fmt::format("Command {} gave an answer that is not JSON", state_->command));
        return;
    }
    state_->give({true, std::move(json)});
}

void Responder::reject(std::string json) const {
    if (!nlohmann::json::accept(json)) {
        log::error(kTarget, "command {} failed with text that is not JSON", state_->command);
        reject_text(fmt::format("Command {} gave an answer that is not JSON", state_->command));
        return;
    }
    state_->give({false, std::move(json)});
}

void Responder::reject_text(std::string_view text) const {
    state_->give({false, json_string(text)});
}

bool Responder::answered() const {
    return state_->answered();
}

std::string quoted_prefix(std::string_view text) {
    constexpr std::size_t kQuoted = 64;
    if (text.size() <= kQuoted)
        return std::string(text);
    std::size_t end = kQuoted;
    // Back to the start of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "…";
}

}  // namespace pimo_framework::commands
