// Writes the pages' typed bindings (TypeScript) from the typed description: the named types
// with their docs, one function per declared command, one object per event. The output depends
// on nothing but the description, so the checked-in copy can be compared byte for byte.
//
//   pimo_capture_bindings <output.ts>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/src/ipc/typed_description.hpp"
#include "core/src/json.hpp"

namespace {

namespace json = pimo_capture_core::json;
namespace ipc = pimo_capture_lib::ipc;
using json::TypeDescription;
using json::TypeRef;

constexpr std::string_view kPreamble =
    R"(// Generated from the typed description by app/tools/bindings.cpp: do not edit. After changing a
// command, an event or a record, regenerate with `cmake --build <build dir> --target bindings`.
/* eslint-disable */

import { framework, invoke } from "./framework";

/** What an enveloped command call resolves to: its answer, or the error it was refused with
 * (an `IpcError` from the core, or the framework's refusal text). */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

async function enveloped<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<Result<T, IpcError | string>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as IpcError | string };
  }
}

/** The message an event handler receives. */
export type EventMessage<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (message: EventMessage<T>) => void;
export type Unlisten = () => void;
type EventTarget = { kind: "Any" } | { kind: "WebviewWindow"; label: string };

async function subscribe<T>(
  event: string,
  target: EventTarget,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  const page = framework();
  const callback = page.registerCallback((message) => handler(message as EventMessage<T>));
  const eventId = await invoke<number>("plugin:event|listen", { event, target, handler: callback });
  return () => {
    page.unregisterCallback(callback);
    void invoke("plugin:event|unlisten", { event, eventId });
  };
}

async function subscribeOnce<T>(
  event: string,
  target: EventTarget,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  let unlisten: Unlisten | undefined;
  let done = false;
  unlisten = await subscribe<T>(event, target, (message) => {
    if (done) return;
    done = true;
    unlisten?.();
    handler(message);
  });
  return unlisten;
}

export type EventSubscription<T> = {
  listen(handler: EventHandler<T>): Promise<Unlisten>;
  once(handler: EventHandler<T>): Promise<Unlisten>;
  emit(payload: T): Promise<void>;
};

/** Called with a window label, the subscription is bound to events sent to that window. */
export type TypedEvent<T> = EventSubscription<T> & ((window: { label: string }) => EventSubscription<T>);

function makeEvent<T>(event: string): TypedEvent<T> {
  const emit = (payload: T) => invoke<void>("plugin:event|emit", { event, payload });
  const bound = (target: EventTarget): EventSubscription<T> => ({
    listen: (handler) => subscribe(event, target, handler),
    once: (handler) => subscribeOnce(event, target, handler),
    emit,
  });
  return Object.assign(
    (window: { label: string }) => bound({ kind: "WebviewWindow", label: window.label }),
    bound({ kind: "Any" }),
  );
}

/** Free-form JSON. */
export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };
)";

std::string lower_camel(std::string_view snake) {
    return json::detail::camel_case(snake);
}

std::string doc_comment(std::string_view doc, std::string_view indent) {
    if (doc.empty())
        return {};
    std::string text(doc);
    for (std::size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at))
        text.replace(at, 2, "*\\/");
    std::string out = fmt::format("{}/**", indent);
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    int count = 0;
    for (char c : text)
        count += c == '\n';
    if (count == 0)
        return fmt::format("{}/** {} */\n", indent, text);
    out += "\n";
    while (std::getline(lines, line)) {
        out += fmt::format("{} *{}{}\n", indent, line.empty() ? "" : " ", line);
        first = false;
    }
    (void)first;
    return out + fmt::format("{} */\n", indent);
}

bool is_union(const std::string& type) {
    int depth = 0;
    for (char c : type) {
        if (c == '(' || c == '{' || c == '<' || c == '[')
            ++depth;
        else if (c == ')' || c == '}' || c == '>' || c == ']')
            --depth;
        else if (c == '|' && depth == 0)
            return true;
    }
    return false;
}

std::string ts_type(const TypeRef& type) {
    switch (type.kind) {
        case TypeRef::Kind::Primitive:
            if (type.name == "bool")
                return "boolean";
            if (type.name == "string" || type.name == "path")
                return "string";
            return "number";
        case TypeRef::Kind::Named:
            return type.name;
        case TypeRef::Kind::Optional:
            return ts_type(type.arguments.at(0)) + " | null";
        case TypeRef::Kind::List: {
            auto element = ts_type(type.arguments.at(0));
            return is_union(element) ? "(" + element + ")[]" : element + "[]";
        }
        case TypeRef::Kind::Map: {
            const auto& key = type.arguments.at(0);
            auto value = ts_type(type.arguments.at(1));
            if (key.kind == TypeRef::Kind::Named)
                return fmt::format("Partial<{{ [key in {}]: {} }}>", key.name, value);
            return fmt::format("{{ [key: string]: {} }}", value);
        }
        case TypeRef::Kind::Json:
            return "JsonValue";
    }
    return "unknown";
}

std::string ts_string(std::string_view text) {
    return json::write(std::string(text)).value_or("\"\"");
}

std::string fields_body(const std::vector<json::FieldDescription>& fields, std::string_view indent,
                        std::string_view leading = {}) {
    std::string out = "{\n";
    if (!leading.empty())
        out += fmt::format("{}  {}\n", indent, leading);
    for (const auto& field : fields) {
        out += doc_comment(field.doc, std::string(indent) + "  ");
        const bool may_be_missing = field.omitted || field.defaulted;
        out += fmt::format("{}  {}{}: {};\n", indent, field.key, may_be_missing ? "?" : "",
                           ts_type(field.type));
    }
    return out + std::string(indent) + "}";
}

std::string type_body(const TypeDescription& type) {
    using Shape = TypeDescription::Shape;
    switch (type.shape) {
        case Shape::Record:
            return fields_body(type.fields, "");
        case Shape::Newtype:
            return ts_type(*type.inner);
        case Shape::Enum: {
            std::string out;
            for (const auto& variant : type.variants)
                out += fmt::format("\n  | {}", ts_string(variant.json_name));
            return out.empty() ? "never" : out;
        }
        case Shape::TaggedEnum: {
            const std::string tag = type.tag.value_or("kind");
            std::string out;
            for (const auto& variant : type.variants) {
                out += "\n" + doc_comment(variant.doc, "  ");
                auto leading = fmt::format("{}: {};", tag, ts_string(variant.json_name));
                out += "  | " + fields_body(variant.fields, "  ", leading);
            }
            return out;
        }
        case Shape::KindAndMessage: {
            const std::string tag = type.tag.value_or("kind");
            const std::string content = type.content.value_or("message");
            std::string out;
            for (const auto& variant : type.variants) {
                out += "\n" + doc_comment(variant.doc, "  ");
                out += fmt::format("  | {{ {}: {}", tag, ts_string(variant.json_name));
                if (variant.content)
                    out += fmt::format("; {}: {}", content, ts_type(*variant.content));
                out += " }";
            }
            return out;
        }
    }
    return "unknown";
}

std::string command_function(const ipc::CommandRecord& command) {
    std::string out = doc_comment(command.doc, "  ");
    std::string parameters;
    std::string keys;
    // Trailing optional arguments may be left out; their keys are then not sent at all.
    std::size_t required = command.arguments.size();
    while (required > 0 && command.arguments[required - 1].type.kind == TypeRef::Kind::Optional)
        --required;
    std::size_t index = 0;
    for (const auto& argument : command.arguments) {
        if (!parameters.empty()) {
            parameters += ", ";
            keys += ", ";
        }
        auto name = lower_camel(argument.name);
        parameters +=
            fmt::format("{}{}: {}", name, index++ < required ? "" : "?", ts_type(argument.type));
        keys += name == argument.key ? name : fmt::format("{}: {}", argument.key, name);
    }
    const std::string args = keys.empty() ? "" : fmt::format(", {{ {} }}", keys);
    const std::string value = command.value ? ts_type(*command.value) : "null";
    const std::string function = lower_camel(command.name);
    if (command.is_fallible) {
        out += fmt::format(
            "  {}({}): Promise<Result<{}, IpcError | string>> {{\n"
            "    return enveloped<{}>({}{});\n  }},\n",
            function, parameters, value, value, ts_string(command.name), args);
    } else {
        out += fmt::format("  {}({}): Promise<{}> {{\n    return invoke<{}>({}{});\n  }},\n",
                           function, parameters, value, value, ts_string(command.name), args);
    }
    return out;
}

std::string event_property(std::string_view name) {
    std::string out;
    bool upper = false;
    for (char c : name) {
        if (c == '-') {
            upper = true;
        } else {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return out;
}

std::expected<std::string, std::string> bindings() {
    const auto description = ipc::typed_description();
    if (auto fault = description.commands.fault())
        return std::unexpected(*fault);
    if (auto fault = description.events.fault())
        return std::unexpected(*fault);

    std::string out(kPreamble);

    out += "\n// ---- commands ----\n\nexport const commands = {\n";
    for (const ipc::CommandRecord* command : description.commands.records())
        out += command_function(*command);
    out += "};\n";

    out += "\n// ---- events ----\n\nexport const events = {\n";
    for (const ipc::EventRecord* event : description.events.records())
        out += fmt::format("  {}: makeEvent<{}>({}),\n", event_property(event->name),
                           ts_type(event->payload), ts_string(event->name));
    out += "};\n";

    out += "\n// ---- types ----\n";
    std::map<std::string, std::string> modules;
    const auto types = description.types();
    for (const TypeDescription* type : types.types()) {
        auto [at, fresh] = modules.emplace(type->name, type->module);
        if (!fresh)
            return std::unexpected(fmt::format("two types are named {}: in {} and in {}",
                                               type->name, at->second, type->module));
        out += "\n" + doc_comment(type->doc, "");
        const auto body = type_body(*type);
        out += fmt::format("export type {} ={}{};\n", type->name, body.starts_with('\n') ? "" : " ",
                           body);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pimo_capture_bindings <output.ts>\n";
        return 2;
    }
    auto text = bindings();
    if (!text) {
        std::cerr << "pimo_capture_bindings: " << text.error() << "\n";
        return 1;
    }
    const std::filesystem::path target = argv[1];
    const auto temporary = std::filesystem::path(target).concat(".tmp");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << *text;
        if (!file.flush()) {
            std::cerr << "pimo_capture_bindings: cannot write " << temporary << "\n";
            return 1;
        }
    }
    std::error_code failure;
    std::filesystem::rename(temporary, target, failure);
    if (failure) {
        std::cerr << "pimo_capture_bindings: " << failure.message() << "\n";
        return 1;
    }
    return 0;
}
