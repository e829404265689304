// The program's start: the terminate handler, logging, the application with its menu, single
// instance and links, the application context built on a thread with a large stack, set-up,
// and the loop. Never returns.
#pragma once

namespace pimo_capture_lib::ipc {
class Catalogue;
}

namespace pimo_capture_lib::shell {

[[noreturn]] void run(int argc, char** argv);

// Each feature gives its declared commands their bodies.
void serve_features(ipc::Catalogue& commands);

}  // namespace pimo_capture_lib::shell
