// The clipboard keeper: a small detached process that goes on serving the application's last copy
// after the application has quit, where no clipboard manager runs to take it over. It owns the
// CLIPBOARD selection until another client takes it, then exits. The forms it serves reach it on
// its standard input, each as "{target}\n{type}\n{length}\n" followed by the bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_capture_native::keeper {

inline constexpr const char* kKeeperName = "pimo-capture-clipboard-keeper";

// One form of the copy: the target a reader asks for, the type of the answer, the bytes.
struct Form {
    std::string target;
    std::string type;
    std::string bytes;
    bool operator==(const Form&) const = default;
};

std::string encodeForms(const std::vector<Form>& forms);
// None when the text is not a whole list of forms.
std::optional<std::vector<Form>> decodeForms(std::string_view text);

}  // namespace pimo_capture_native::keeper
