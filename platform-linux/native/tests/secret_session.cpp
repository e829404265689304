/*
 * Builds a throwaway desktop session: a temporary folder tree, environment variables that point
 * into it, a private dbus-daemon and, on request, a gnome-keyring-daemon. The order matters: the
 * environment is set before the children start, and the bus's address is published before the
 * keyring has to find it. With a keyring, the constructor returns only once the Secret Service
 * name has an owner. The destructor lets go of the children before it deletes their folder.
 */
#include "platform-linux/native/tests/secret_session.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gio/gio.h>

namespace pimo_capture_native::testing {

namespace {

using pimo_capture_platform_linux::testing::Child;

// No service folders: a name nobody owns stays unowned rather than starting a daemon. It listens
// in the session's folder, which goes with it.
constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The temporary stream closes at the end of the statement, so a process started next reads the
// whole text.
void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// An unreachable bus or a failed call counts as not owned, so the caller's polling simply tries
// again.
bool secretServiceOwned() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // The bus daemon answers this question itself, so it works before the keyring is up.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    bool owned = false;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    return owned;
}

}  // namespace

SecretSession::SecretSession(bool withKeyring) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, after which this string is the folder's
    // path. An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pimo-keyring-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    std::filesystem::path root = pattern;
    home_ = root / "home";
    auto runtime = root / "runtime";
    for (const auto* folder : {".local/share", ".config", ".cache"})
        std::filesystem::create_directories(home_ / folder);
    std::filesystem::create_directories(runtime);
    // The XDG runtime folder must be open to its owner alone, and create_directories leaves the
    // mode to the umask.
    chmod(runtime.c_str(), 0700);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::string busConfig(kBusConfig);
    busConfig.replace(busConfig.find("@FOLDER@"), 8, root.string());
    write(root / "bus.conf", busConfig);
    // The daemon writes its address to descriptor 3, and report() supplies it for the variable
    // below.
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (root / "bus.conf").string(),
                                 "--nofork", "--nopidfile", "--print-address=3"},
        true);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->report().c_str(), 1);
    if (!withKeyring)
        return;

    write(root / "password", "test password");
    // The password file's path arrives as $0, so it needs no quoting in the script. With exec the
    // child is the daemon itself, not a shell around it.
    keyring_ = std::make_unique<Child>(
        std::vector<std::string>{
            "sh", "-c",
            "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\" "
            ">/dev/null",
            (root / "password").string()},
        false);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Asks every 20 ms and gives up after 20 seconds.
    while (!secretServiceOwned()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gnome-keyring-daemon did not own org.freedesktop.secrets");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SecretSession::~SecretSession() {
    // The keyring is a client of the bus, so it goes first.
    keyring_.reset();
    bus_.reset();
    std::error_code ignored;
    // home_ lies directly under the temporary root, so its parent is the whole tree. The error
    // code keeps the destructor from throwing.
    std::filesystem::remove_all(home_.parent_path(), ignored);
}

// The names come in directory order, which is unspecified, each followed by a newline; a folder
// without files gives an empty string.
std::string filesUnder(const std::filesystem::path& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names += std::filesystem::relative(entry.path(), folder).string() + "\n";
    return names;
}

}  // namespace pimo_capture_native::testing
