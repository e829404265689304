/*
 * Checks the state machine that tracks which capture owns the focus. It is idle, owned by a token
 * that may still lack a session, or handed to a dialog, and each operation answers whether it was
 * accepted. One test runs single operations from prepared states through a table; the other
 * follows one state through a chain of calls, where the token count carries over from step to
 * step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform-linux/native/src/capture/CaptureFocusState.hpp"

namespace pimo_capture_native {
namespace {

using State = CaptureFocusState;
using Owner = CaptureFocusOwner;

State owned(std::uint64_t token, std::optional<std::uint32_t> session) {
    return State(State::Owned{Owner{token, session}});
}
// Takes a plain session rather than an optional one, because an owner without a session is refused
// when it asks for the dialog.
State dialog(std::uint64_t token, std::uint32_t session) {
    return State(State::Dialog{Owner{token, session}});
}
State idle() {
    return State();
}

// One line of the transition table: a state, an operation, the phase after it and the answer.
struct Transition {
    std::string name;
    State from;
    std::function<bool(State&)> operation;
    State::Phase to;
    bool accepted;
};

TEST(CaptureFocusState, FollowsTheTransitionTable) {
    // These helpers build operations to be run later. The returned closures must copy their
    // arguments, since the helper's parameters are gone by the time the table is walked.
    auto bind = [](std::uint64_t t, std::uint32_t s) {
        return [=](State& state) { return state.bind(t, s); };
    };
    auto prepare = [](std::uint32_t s) {
        return [=](State& state) { return state.prepareDialog(s); };
    };
    auto resume = [](std::uint32_t s) {
        return [=](State& state) { return state.resumeDialog(s); };
    };
    auto release = [](std::uint32_t s) { return [=](State& state) { return state.release(s); }; };
    // Refused rows expect the starting phase back, owner included, so a rejected call must change
    // nothing. Session 0 is a real session and differs from having none: it can be bound, yet
    // releasing 0 on an unbound owner is refused.
    const std::vector<Transition> table{
        {"bind an unbound owner", owned(1, {}), bind(1, 7), State::Owned{{1, 7}}, true},
        {"bind session 0", owned(1, {}), bind(1, 0), State::Owned{{1, 0}}, true},
        {"bind the same session again", owned(1, 7), bind(1, 7), State::Owned{{1, 7}}, true},
        {"bind another session", owned(1, 7), bind(1, 8), State::Owned{{1, 7}}, false},
        {"bind another token", owned(1, 7), bind(2, 7), State::Owned{{1, 7}}, false},
        {"bind another token unbound", owned(1, {}), bind(2, 7), State::Owned{{1, {}}}, false},
        {"bind while idle", idle(), bind(1, 7), State::Idle{}, false},
        {"bind during the dialog", dialog(1, 7), bind(1, 7), State::Dialog{{1, 7}}, false},
        {"prepare the bound session", owned(1, 7), prepare(7), State::Dialog{{1, 7}}, true},
        {"prepare another session", owned(1, 7), prepare(8), State::Owned{{1, 7}}, false},
        {"prepare unbound", owned(1, {}), prepare(7), State::Owned{{1, {}}}, false},
        {"prepare while idle", idle(), prepare(7), State::Idle{}, false},
        {"prepare twice", dialog(1, 7), prepare(7), State::Dialog{{1, 7}}, false},
        {"resume the dialog", dialog(1, 7), resume(7), State::Owned{{1, 7}}, true},
        {"resume another session", dialog(1, 7), resume(8), State::Dialog{{1, 7}}, false},
        {"resume without a dialog", owned(1, 7), resume(7), State::Owned{{1, 7}}, false},
        {"resume while idle", idle(), resume(7), State::Idle{}, false},
        {"release owned", owned(1, 7), release(7), State::Idle{}, true},
        {"release during the dialog", dialog(1, 7), release(7), State::Idle{}, true},
        {"release another session", owned(1, 7), release(8), State::Owned{{1, 7}}, false},
        {"release unbound", owned(1, {}), release(0), State::Owned{{1, {}}}, false},
        {"release while idle", idle(), release(7), State::Idle{}, false},
    };
    for (const auto& line : table) {
        // Each row works on a copy, so no operation can affect a later row.
        State state = line.from;
        EXPECT_EQ(line.operation(state), line.accepted) << line.name;
        EXPECT_EQ(state.phase(), line.to) << line.name;
    }
}

TEST(CaptureFocusState, HandsOutTokensOnceAndKeepsAnUnboundReservation) {
    State state;
    EXPECT_FALSE(state.owner());
    EXPECT_FALSE(state.hasDialogHandoff());
    EXPECT_EQ(state.begin(), (Owner{1, {}}));
    // A reservation without a session is handed out again instead of using up a new token.
    EXPECT_EQ(state.begin(), (Owner{1, {}}));
    ASSERT_TRUE(state.bind(1, 7));
    // Once bound, the owner is replaced: the new token is 2 and has no session. Token 1 is stale
    // from here on, so the bind after it fails even with the session it held before.
    EXPECT_EQ(state.begin(), (Owner{2, {}}));
    EXPECT_FALSE(state.bind(1, 7));

    ASSERT_TRUE(state.bind(2, 7));
    ASSERT_TRUE(state.prepareDialog(7));
    EXPECT_TRUE(state.hasDialogHandoff());
    EXPECT_EQ(state.owner(), (Owner{2, 7}));
    EXPECT_EQ(state.begin(), (Owner{3, {}}));  // a dialog is replaced too

    // Abandoning answers the owner it removed and leaves the state idle, so a second call has
    // nothing to answer.
    EXPECT_EQ(state.abandon(), (Owner{3, {}}));
    EXPECT_EQ(state.abandon(), std::nullopt);
    EXPECT_EQ(state.phase(), State::Phase{State::Idle{}});
    EXPECT_EQ(state.begin(), (Owner{4, {}}));  // never reused after a release or an abandon
}

}  // namespace
}  // namespace pimo_capture_native
