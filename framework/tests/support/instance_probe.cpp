// A small application for the single-instance tests: it prints each thing that reaches it as a
// line of its own. "--quit" in a later launch ends it; PROBE_RESTART makes it restart once.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/src/application.hpp"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\nleak:libglib-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libatk\n";
}

namespace {

using namespace pimo_framework::application;

// Flushed line by line: stdout into a pipe is buffered in blocks, so a waiting reader would
// otherwise see nothing until the buffer filled or the program ended.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Puts a space before a part only once there is text: {"a", "b"} gives "a b", while {"", "b"}
// gives just "b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

}  // namespace

// All handlers are registered before run() is called, so none of the early events goes unprinted.
int main(int argc, char** argv) {
    Application app({.id = "app.pimo.instanceprobe",
                     .name = "Instance Probe",
                     .page_scheme = "pimo-probe",
                     .arguments = std::vector<std::string>(argv, argv + argc),
                     .single_instance = true,
                     .ephemeral_storage = true});
    app.set_setup([](Application& self) -> std::expected<void, std::string> {
        say("setup " + joined(self.arguments()));
        return {};
    });
    app.on_run_event([](Application& self, const RunEvent& event) {
        if (auto* opened = std::get_if<run_event::Opened>(&event)) {
            for (const auto& path : opened->paths)
                say("opened " + path.string());
        } else if (std::holds_alternative<run_event::Ready>(event)) {
            say("ready");
            // Only the presence of the variables counts, not their value. The marker is set before
            // the restart so that the new process, inheriting the environment, finds it and stops
            // at "ready" instead of restarting again.
            if (std::getenv("PROBE_RESTART") && !std::getenv("PROBE_RESTARTED")) {
                setenv("PROBE_RESTARTED", "1", 1);
                self.restart();
            }
        } else if (std::holds_alternative<run_event::Reopen>(event)) {
            say("reopen");
        }
    });
    app.on_second_launch([](Application& self, const SecondLaunch& launch) {
        say("second " + joined(launch.arguments) + " in " + launch.working_folder.string());
        // The line is printed before the exit is asked for, so a test still sees the launch that
        // ended the probe. Only an argument equal to "--quit" counts.
        for (const auto& argument : launch.arguments) {
            if (argument == "--quit")
                self.exit(0);
        }
    });
    app.on_links([](Application&, const std::string& urls) { say("links " + urls); });
    return app.run();
}
