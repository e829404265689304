// Checks the build setting PIMO_CAPTURE_API_URL when the build is configured, by the rule the
// client applies when it is made. Prints the address as a C++ string literal, or the fault.
#include <cstdio>
#include <string>

#include "api-client/src/base_address.hpp"

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? argv[1] : "";
    const auto address = pimo_capture_api_client::base_address::parse(text);
    if (!address) {
        std::printf("%s\n", address.error().c_str());
        return 1;
    }
    std::string literal = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            literal += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            literal += escaped;
        }
    }
    std::printf("%s\"", literal.c_str());
    return 0;
}
