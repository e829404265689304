/*
 * Collects declared commands by number and their bodies by name, then turns the bodies into
 * framework handlers once an `Injection` is at hand. A command has to be declared before it is
 * served, because the body is checked against the records present at that moment. Mistakes made on
 * the way do not stop set-up at once: they gather in a list, and `install` refuses to register
 * anything while that list has an entry.
 */
#include "app/src/ipc/catalogue.hpp"

#include <fmt/format.h>

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;

namespace detail {

std::expected<json::Value, std::string> argument_object(std::string_view args_json,
                                                        std::string_view command) {
    auto parsed = json::Value::parse(args_json);
    if (!parsed)
        return std::unexpected(
            fmt::format("invalid args for command `{}`: the arguments are not valid JSON ({})",
                        command, parsed.error().text()));
    // Valid JSON that is not an object, such as `[1]` or `null`, falls through to the empty object
    // below, so a command without parameters still accepts it.
    if (parsed->as_object())
        return std::move(*parsed);
    return json::Value(json::Object());
}

// Both the declared records and the argument reader take their keys from here, so the two cannot
// drift apart: `remove_unsaved` gives `removeUnsaved` in each.
std::string argument_key(std::string_view parameter) {
    return json::detail::camel_case(parameter);
}

void resolve_null(const pimo_framework::commands::Responder& responder) {
    responder.resolve("null");
}

}  // namespace detail

std::size_t argument_limit(std::string_view command) {
    // An 8 MiB document doubled by escapes takes 16 MiB, which leaves 8 MiB for the rest of the
    // call.
    constexpr std::size_t kDocuments = 24 * 1024 * 1024;
    constexpr std::size_t kLists = 1024 * 1024;
    if (command == "save_image_project" || command == "save_video_project")
        return kDocuments;
    if (command == "video_preview_timeline" || command == "video_preview_layers")
        return kLists;
    return pimo_framework::commands::kArgumentsLimit;
}

void Catalogue::add(CommandRecord record) {
    // A clash of name or number leaves the earlier record in place and drops the new one, with one
    // fault noted even when both clash.
    if (find(record.name))
        faults_.push_back(fmt::format("command {} is declared twice", record.name));
    else if (records_.contains(record.number))
        faults_.push_back(fmt::format("commands {} and {} share the number {}",
                                      records_.at(record.number).name, record.name, record.number));
    else
        records_.emplace(record.number, std::move(record));
}

void Catalogue::add_body(std::string_view name, Factory factory) {
    if (!find(name))
        faults_.push_back(fmt::format("command {} is served but not declared", name));
    else if (!bodies_.emplace(std::string(name), std::move(factory)).second)
        faults_.push_back(fmt::format("command {} is served twice", name));
}

// The map is keyed by number, which gives catalogue order. The pointers lead into map nodes, so
// declaring further commands does not invalidate them.
std::vector<const CommandRecord*> Catalogue::records() const {
    std::vector<const CommandRecord*> out;
    for (const auto& [number, record] : records_)
        out.push_back(&record);
    return out;
}

const CommandRecord* Catalogue::find(std::string_view name) const {
    for (const auto& [number, record] : records_) {
        if (record.name == name)
            return &record;
    }
    return nullptr;
}

std::optional<std::string> Catalogue::fault() const {
    if (faults_.empty())
        return std::nullopt;
    return faults_.front();
}

std::optional<pimo_framework::commands::Handler> Catalogue::handler(
    std::string_view name, const Injection& injection) const {
    auto found = bodies_.find(name);
    if (found == bodies_.end())
        return std::nullopt;
    return found->second(injection);
}

std::expected<void, std::string> Catalogue::install(pimo_framework::application::Application& app,
                                                    const Injection& injection) const {
    // Checked before the loop so that a faulty catalogue registers no command, not just some of
    // them.
    if (auto problem = fault())
        return std::unexpected(std::move(*problem));
    for (const auto& [name, factory] : bodies_)
        app.register_command(name, factory(injection), argument_limit(name));
    return {};
}

}  // namespace pimo_capture_lib::ipc
