// The application context: the one read-only record of who the application is and under which
// rules its pages run (identity, security policy, where pages come from, bundle icons, plug-in
// settings, package information, the page store and the command grants). Built once at start-up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/src/shell/pages.hpp"
#include "core/src/json/value.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::context {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct BuildSettings {
    // Data only: the framework loads no page over http. Development runs read the folder the
    // page build writes instead, through the same lookup as the stored pages.
    std::string development_server;
    std::string distribution_folder;  // relative to the page project
};

// Who may send which command: command key ("launch_capture", "plugin:window|close") to the
// label patterns of the windows granted it, in ascending key order. Made by the capabilities.
struct RuntimeAuthority {
    std::map<std::string, std::vector<std::string>> grants;
};

struct Context {
    std::string product_name;
    std::string version;  // as written; `package.version` holds it parsed
    std::string identifier;
    std::string security_policy;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    // Plug-in name to its JSON settings: "deep-link" and "updater".
    std::map<std::string, pimo_capture_core::json::Value> plugins;
    PackageInfo package;
    const shell::pages::EmbeddedAssets* assets = nullptr;
    RuntimeAuthority authority;
};

// The updater's public key: the base64 text of a minisign public-key file (152 characters).
extern const char* const kUpdaterPublicKey;

Context generated_context(const shell::pages::EmbeddedAssets& assets, RuntimeAuthority authority);

// Hands the context to the framework: the grants, and the pages served from `source`.
void install(const Context& context, shell::pages::Source source,
             pimo_framework::application::Application& application);

}  // namespace pimo_capture_lib::shell::context
