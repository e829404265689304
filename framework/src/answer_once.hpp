// Inside the framework: an answer that goes out exactly once, from whichever thread gives it
// first; when every holder lets go without giving one, the fallback goes out instead.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace pimo_framework {

template <typename Answer>
class AnswerOnce {
  public:
    AnswerOnce(std::function<void(Answer)> deliver, Answer fallback)
        : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
    ~AnswerOnce() {
        if (!answered_.exchange(true))
            deliver_(std::move(fallback_));
    }
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;

    // False when an answer already went out; this one is then dropped.
    bool give(Answer answer) {
        if (answered_.exchange(true))
            return false;
        deliver_(std::move(answer));
        return true;
    }
    bool answered() const { return answered_.load(); }

  private:
    std::atomic<bool> answered_{false};
    std::function<void(Answer)> deliver_;  // callable from any thread
    Answer fallback_;
};

}  // namespace pimo_framework
