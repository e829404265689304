// Inside the framework: what a command's responders share.
#pragma once

#include <string>
#include <utility>

#include "framework/src/answer_once.hpp"
#include "framework/src/commands.hpp"

namespace pimo_framework::commands {

// Resolved (true) or rejected (false), with the JSON text.
using Answer = std::pair<bool, std::string>;

struct Responder::State : AnswerOnce<Answer> {
    State(std::string command, std::function<void(Answer)> deliver);
    std::string command;
};

}  // namespace pimo_framework::commands
