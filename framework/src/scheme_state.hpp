// Inside the framework: what a scheme request's responders share.
#pragma once

#include "framework/src/answer_once.hpp"
#include "framework/src/scheme.hpp"

namespace pimo_framework::scheme {

struct Responder::State : AnswerOnce<Response> {
    using AnswerOnce::AnswerOnce;
};

}  // namespace pimo_framework::scheme
