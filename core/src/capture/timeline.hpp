// The process-wide timing log of one capture: begun under a label when the user asks for a
// capture, marked with named steps by every layer it passes through, and written to the log as
// one line once the overlay is on screen. It measures how long a capture takes to appear.
#pragma once

#include <string_view>

namespace pimo_capture_core::capture::timeline {

// Labels and step names must be string constants of the program: the timeline keeps no copies.
// Every function may be called from any thread; none fails.

// Starts a timeline, replacing a running one without writing it.
void begin(std::string_view label);
// Appends the step with the milliseconds since `begin`; nothing while no timeline runs.
void mark(std::string_view step);
// Ends the running timeline and writes "{label} timeline (ms): {step ms · ...}".
void finish();
// Ends the running timeline without writing it.
void abandon();

}  // namespace pimo_capture_core::capture::timeline
