// Leaks the leak checker leaves alone in tests that run GTK and WebKit: the caches that WebKit and
// the toolkits below it keep for the life of the process.
#pragma once

namespace pimo_test_support {

inline constexpr const char* kGuiLeakSuppressions =
    "leak:libfontconfig.so\n"
    "leak:libgtk-3.so\n"
    "leak:libgdk-3.so\n"
    "leak:libwebkit2gtk-4.1.so\n"
    "leak:libjavascriptcoregtk-4.1.so\n"
    "leak:libgobject-2.0.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libgio-2.0.so\n"
    "leak:libpango\n"
    "leak:libcairo.so\n"
    "leak:libatk\n"
    // The connection the sound server's client library keeps open while the process lives.
    "leak:libdbus-1.so\n";

}  // namespace pimo_test_support
