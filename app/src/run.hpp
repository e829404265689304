// The program's start: the terminate handler, logging, the application with its menu, single
// instance and links, the application context built on a thread with a large stack, set-up,
// and the loop. Never returns.
#pragma once

namespace pimo_capture_lib {

[[noreturn]] void run(int argc, char** argv);

}  // namespace pimo_capture_lib
