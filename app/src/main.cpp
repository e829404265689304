#include "app/src/shell/run.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build: the desktop's libraries keep allocations for the life of the process;
// only ours are worth reporting.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\nleak:libglib-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libatk\n";
}
#endif

int main(int argc, char** argv) {
    pimo_capture_lib::shell::run(argc, argv);
}
