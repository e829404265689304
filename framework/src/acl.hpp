// Which window may send which command: allow lists keyed by command name (own commands by name,
// framework commands as "plugin:<component>|<command>"), each entry a glob over window labels.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_framework::acl {

class Capabilities {
  public:
    // Lets windows whose label matches `window_pattern` ("main", "overlay-*") send `command`.
    void grant(std::string command, std::string window_pattern);

    bool allows(std::string_view command, std::string_view window_label) const;

  private:
    std::map<std::string, std::vector<std::string>, std::less<>> grants_;
};

// "*" matches any run of characters, "?" any one character; everything else stands for itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// The refusal a page receives, as a plain string.
std::string not_allowed(std::string_view command);
std::string not_found(std::string_view command);

}  // namespace pimo_framework::acl
