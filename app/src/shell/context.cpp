/*
 * Fills in the application's fixed identity, page policy and plug-in settings as one record, then
 * passes the parts the framework needs on to it. `generated_context` must run first, since
 * `install` reads the grants and the policy from its result.
 */
#include "app/src/shell/context.hpp"

#include "framework/src/application.hpp"

namespace pimo_capture_lib::shell::context {

namespace json = pimo_capture_core::json;

namespace {

// The nine directives of every page; the served policy adds `script-src` (see pages).
std::string security_policy() {
    constexpr std::string_view ipc = "http://ipc.localhost";
    constexpr std::string_view scheme = "http://pimo-capture.localhost";
    std::string text;
    // Appends one directive, with the separator only between two of them: the first call gives
    // `default-src 'self'`, the next adds `; connect-src 'self' ipc:` and so on, and no semicolon
    // trails.
    auto directive = [&](std::string_view name, std::initializer_list<std::string_view> sources) {
        if (!text.empty())
            text += "; ";
        text += name;
        for (auto source : sources) {
            text += ' ';
            text += source;
        }
    };
    // The fallback for resource kinds without a directive of their own, such as fonts. `base-uri`,
    // `form-action` and `frame-ancestors` do not fall back to it, so they must be named below.
    // Keywords need their inner single quotes; a bare `self` would be read as a host.
    directive("default-src", {"'self'"});
    directive("connect-src", {"'self'", "ipc:", ipc, "pimo-capture:", scheme});
    directive("img-src", {"'self'", "blob:", "data:", "pimo-capture:", scheme});
    directive("media-src", {"'self'", "pimo-capture:", scheme});
    directive("style-src", {"'self'", "'unsafe-inline'"});
    directive("object-src", {"'none'"});
    directive("base-uri", {"'none'"});
    directive("form-action", {"'none'"});
    directive("frame-ancestors", {"'none'"});
    return text;
}

}  // namespace

Context generated_context(const shell::pages::EmbeddedAssets& assets, RuntimeAuthority authority) {
    Context context;
    context.product_name = "Pimo Capture";
    // The same version is written as numbers in `package` below; the two must change together.
    context.version = "0.1.3";
    context.identifier = "app.pimo.capture";
    context.security_policy = security_policy();
    context.build.development_server = "http://localhost:1420/";
    context.build.distribution_folder = "../dist";
    // Only the PNG icons are made on Linux; the .icns and .ico paths stay as build inputs.
    context.bundle_icons = {"icons/32x32.png",   "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/512x512.png", "icons/icon.png",    "icons/icon.icns",
                            "icons/icon.ico"};

    // Built from the inside out, because each object is moved into its parent: `{"desktop":
    // {"schemes": ["app.pimo.capture"]}}`. The scheme is the identifier, so it follows a change
    // there.
    json::Value::Array schemes{json::Value(context.identifier)};
    json::Object desktop;
    desktop.insert_or_assign("schemes", json::Value(std::move(schemes)));
    json::Object deep_link;
    deep_link.insert_or_assign("desktop", json::Value(std::move(desktop)));
    context.plugins.emplace("deep-link", json::Value(std::move(deep_link)));
    json::Object updater;
    updater.insert_or_assign("pubkey", json::Value(kUpdaterPublicKey));
    updater.insert_or_assign("requireSignedVersion", json::Value(true));
    context.plugins.emplace("updater", json::Value(std::move(updater)));

    context.package = {context.product_name,
                       {0, 1, 3},
                       "",
                       "Pimo Capture desktop app shell: windows, tray, hotkeys and IPC wiring.",
                       "pimo-capture"};
    // Borrowed, not copied: the page store must outlive the context.
    context.assets = &assets;
    context.authority = std::move(authority);
    return context;
}

void install(const Context& context, shell::pages::Source source,
             pimo_framework::application::Application& application) {
    // One grant for each pair of command and window pattern; a command with an empty pattern list
    // gets none.
    for (const auto& [command, windows] : context.authority.grants) {
        for (const auto& pattern : windows)
            application.capabilities().grant(command, pattern);
    }
    application.set_assets(shell::pages::resolver(std::move(source), context.security_policy));
}

}  // namespace pimo_capture_lib::shell::context
