// The work-window bookkeeping: one table of operation sequences and the state they leave.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform-linux/native/src/x11/WorkWindowState.hpp"

namespace pimo_capture_native {
namespace {

// Steps separated by spaces: "F:key" / "B:key" begin in the foreground / background (the id is
// logged), "C:id" commit (logs the key, or "-"), "T:key" touch, "X:id" cancel, "Z:key" close,
// "L" leaveForeground, "?:id" canFocus of that id's request (logs 1/0), "I:id" isCurrent.
struct Case {
    const char* name;
    const char* steps;
    // Space-separated output of the steps that log something; the steps T, X, Z and L add nothing
    // to it.
    const char* log;
    const char* open;
    const char* recent;
    const char* pending;  // ids
    const char* current;  // key=id
    // The focus epoch after the last step. In these rows it equals the number of F and L steps,
    // since background begins leave it alone.
    std::uint64_t epoch;
};

// Joins the items with commas in the range's own order, so the comparison checks order as well as
// content.
template <typename Range, typename Text>
std::string joined(const Range& range, Text text) {
    std::string out;
    for (const auto& item : range) {
        if (!out.empty())
            out += ",";
        out += text(item);
    }
    return out;
}

// Replays each row's steps on a fresh state, then compares the log and every public collection
// with the expected texts. To add a rule, add a row; a new operation also needs a case in the
// switch.
TEST(WorkWindowState, FollowsTheRulesOfEachOperation) {
    // An example of the epoch rule is "F:a C:1 F:b C:2 F:a L C:3". Request 3 begins at epoch 3 and
    // L moves it to 4, so the commit succeeds but a is not brought to the front, and recent stays
    // "b,a".
    const Case cases[] = {
        {"empty", "", "", "", "", "", "", 0},
        {"ids count from one across keys", "B:a F:b B:a", "1 2 3", "", "", "2,3", "a=3,b=2", 1},
        {"a second begin supersedes the first", "F:a F:a C:1 I:1 C:2", "1 2 - 0 a", "a", "a", "",
         "a=2", 2},
        {"a later foreground begin takes the focus right", "F:a F:b ?:1 ?:2", "1 2 0 1", "", "",
         "1,2", "a=1,b=2", 2},
        {"background commits append; known keys keep their place",
         "F:a C:1 B:b C:2 F:a C:3 B:b C:4", "1 a 2 b 3 a 4 b", "a,b", "a,b", "", "a=3,b=4", 2},
        {"a focusable commit moves to the front", "B:a C:1 F:b C:2 F:a C:3", "1 a 2 b 3 a", "a,b",
         "a,b", "", "a=3,b=2", 2},
        {"a foreground request whose epoch moved commits quietly", "F:a C:1 F:b C:2 F:a L C:3",
         "1 a 2 b 3 a", "a,b", "b,a", "", "a=3,b=2", 4},
        {"committing twice", "B:a C:1 C:1", "1 a -", "a", "a", "", "a=1", 0},
        {"touching a key that is not open", "B:a T:b T:a", "1", "", "", "1", "a=1", 0},
        {"cancelling a presented window keeps it open", "B:a C:1 X:1 I:1", "1 a 0", "a", "a", "",
         "", 0},
        {"closing drops a pending request", "B:a Z:a C:1", "1 -", "", "", "", "", 0},
        {"cancel then nothing waits", "B:a X:1", "1", "", "", "", "", 0},
        {"commit then close", "F:a C:1 Z:a I:1", "1 a 0", "", "", "", "", 1},
        {"leaveForeground alone only moves the epoch", "L L", "", "", "", "", "", 2},
        {"touch reorders open keys", "B:a C:1 B:b C:2 T:b", "1 a 2 b", "a,b", "b,a", "", "a=1,b=2",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row restarts the ids at 1, which the ids written in the steps rely
        // on.
        WorkWindowState state;
        std::vector<WorkWindowState::Request> made;
        std::vector<std::string> log;
        std::istringstream steps(c.steps);
        std::string step;
        while (steps >> step) {
            char op = step[0];
            // "L" has no argument, and substr(2) on a single character would throw, hence the
            // length check.
            std::string arg = step.size() > 2 ? step.substr(2) : "";
            // Parsed only when called, because the argument of F, B, T and Z is a key and stoull
            // would throw on it.
            auto id = [&] { return std::stoull(arg); };
            switch (op) {
                case 'F':
                case 'B':
                    made.push_back(state.begin(arg, op == 'F'));
                    log.push_back(std::to_string(made.back().id));
                    break;
                case 'C': {
                    // An empty result means the id no longer waits: it was superseded, cancelled,
                    // closed or already committed.
                    auto committed = state.commit(id());
                    log.push_back(committed ? committed->key : "-");
                    break;
                }
                case 'T':
                    state.touch(arg);
                    break;
                case 'X':
                    state.cancel(id());
                    break;
                case 'Z':
                    state.close(arg);
                    break;
                case 'L':
                    state.leaveForeground();
                    break;
                case '?':
                    // Ids count from 1 and each begin appends one request, so id 1 is at index 0.
                    // A row naming an id not yet begun makes at() throw.
                    log.push_back(state.canFocus(made.at(id() - 1)) ? "1" : "0");
                    break;
                case 'I':
                    log.push_back(state.isCurrent(id()) ? "1" : "0");
                    break;
                default:
                    // Leaves the whole test, so the rows after a mistyped step are not run.
                    FAIL() << step;
            }
        }
        std::string logged;
        for (const auto& entry : log)
            logged += (logged.empty() ? "" : " ") + entry;
        EXPECT_EQ(logged, c.log);
        EXPECT_EQ(joined(state.open, [](const auto& k) { return k; }), c.open);
        EXPECT_EQ(joined(state.recent, [](const auto& k) { return k; }), c.recent);
        EXPECT_EQ(joined(state.pending, [](const auto& e) { return std::to_string(e.first); }),
                  c.pending);
        EXPECT_EQ(joined(state.current,
                         [](const auto& e) { return e.first + "=" + std::to_string(e.second); }),
                  c.current);
        EXPECT_EQ(state.focusEpoch(), c.epoch);
    }
}

}  // namespace
}  // namespace pimo_capture_native
