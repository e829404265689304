// A responder that records the one answer a command gives, for tests that call handlers
// directly, and waits for answers that come from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/src/commands_state.hpp"

namespace pimo_capture_lib::testing {

struct Answer {
    bool resolved = false;
    std::string json;
    bool operator==(const Answer&) const = default;
};

inline Answer resolved(std::string json) {
    return {true, std::move(json)};
}
inline Answer rejected(std::string json) {
    return {false, std::move(json)};
}

class FakeResponder {
  public:
    pimo_framework::commands::Responder responder(std::string command) {
        auto shared = state_;
        return pimo_framework::commands::Responder(
            std::make_shared<pimo_framework::commands::Responder::State>(
                std::move(command), [shared](pimo_framework::commands::Answer answer) {
                    std::lock_guard lock(shared->mutex);
                    shared->answer = Answer{answer.first, std::move(answer.second)};
                    shared->changed.notify_all();
                }));
    }

    std::optional<Answer> answer() const {
        std::lock_guard lock(state_->mutex);
        return state_->answer;
    }

    // The answer once it has come, or none after `timeout`.
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return state_->answer.has_value(); });
        return state_->answer;
    }

  private:
    struct State {
        std::mutex mutex;  // guards `answer`
        std::condition_variable changed;
        std::optional<Answer> answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pimo_capture_lib::testing
