// Writes the pages' typed bindings (TypeScript) from the typed description: the named types
// with their docs, one function per declared command, one object per event; and the client of the
// private scheme, one function per route. The output depends on nothing but the description, so
// the checked-in copies can be compared byte for byte.
//
//   pimo_capture_bindings <bindings.ts> <scheme.ts>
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

std::expected<std::string, std::string> bindings(const ipc::TypedDescription& description) {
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

// ---- the private scheme's client ----

constexpr std::string_view kSchemePreamble =
    R"(// Generated from the private scheme's routes by app/tools/bindings.cpp: do not edit. After
// changing a route, regenerate with `cmake --build <build dir> --target bindings`.
/* eslint-disable */

{}import {{ framework }} from "./framework";

/** The scheme's address in this web view; each route's path follows it. */
export function schemeBase(): string {{
  return framework().schemeUrl("", {});
}}

/** Bytes that travel as they are: pixels, or the blocks after a framed body's JSON. */
export type Bytes = Uint8Array | Uint8ClampedArray;

/** A framed body: the JSON's length in UTF-8 bytes ({} bytes, little-endian), the JSON, then the
 * blocks as they are. */
export function framedBody(json: unknown, blocks: Bytes[]): Uint8Array<ArrayBuffer> {{
  const text = new TextEncoder().encode(JSON.stringify(json));
  const size = {} + text.length + blocks.reduce((sum, block) => sum + block.byteLength, 0);
  const body = new Uint8Array(size);
  new DataView(body.buffer).setUint32(0, text.length, true);
  body.set(text, {});
  let at = {} + text.length;
  for (const block of blocks) {{
    body.set(block, at);
    at += block.byteLength;
  }}
  return body;
}}

function post(path: string, body: Uint8Array<ArrayBuffer>): Promise<Response> {{
  return fetch(schemeBase() + path, {{ method: "POST", body }});
}}
)";

std::string segment_text(const ipc::scheme::SegmentRecord& segment) {
    using Kind = ipc::scheme::SegmentKind;
    const auto name = lower_camel(segment.name);
    switch (segment.kind) {
        case Kind::Text:
            return fmt::format("${{encodeURIComponent({})}}", name);
        case Kind::Rectangle:
            return fmt::format("${{{0}.x}},${{{0}.y}},${{{0}.width}},${{{0}.height}}", name);
        case Kind::Number:
        case Kind::Name:
            break;
    }
    return fmt::format("${{{}}}", name);
}

std::string route_function(const ipc::scheme::RouteRecord& route) {
    using ipc::scheme::BodyKind;
    std::string parameters;
    std::string path = route.name;
    for (const auto& segment : route.segments) {
        parameters += fmt::format("{}{}: {}", parameters.empty() ? "" : ", ",
                                  lower_camel(segment.name), ts_type(segment.type));
        path += "/" + segment_text(segment);
    }
    const auto body = lower_camel(route.body_name);
    std::string out = doc_comment(route.doc, "  ");
    switch (route.body) {
        case BodyKind::None:
            return out +
                   fmt::format("  {}({}): string {{\n    return `${{schemeBase()}}{}`;\n  }},\n",
                               event_property(route.name), parameters, path);
        case BodyKind::Pixels:
            return out + fmt::format(
                             "  {}({}, {}: Bytes): Promise<Response> {{\n"
                             "    return post(`{}`, new Uint8Array({}));\n  }},\n",
                             event_property(route.name), parameters, body, path, body);
        case BodyKind::Framed:
            return out + fmt::format(
                             "  {}({}, {}: {}, blocks: Bytes[]): Promise<Response> {{\n"
                             "    return post(`{}`, framedBody({}, blocks));\n  }},\n",
                             event_property(route.name), parameters, body, ts_type(*route.record),
                             path, body);
    }
    return out;
}

void named_types(const TypeRef& type, std::set<std::string>& names) {
    if (type.kind == TypeRef::Kind::Named)
        names.insert(type.name);
    for (const auto& argument : type.arguments)
        named_types(argument, names);
}

std::string scheme_client(const ipc::TypedDescription& description) {
    std::set<std::string> names;
    for (const auto& route : description.routes) {
        for (const auto& segment : route.segments)
            named_types(segment.type, names);
        if (route.record)
            named_types(*route.record, names);
    }
    std::string imports;
    for (const auto& name : names)
        imports += (imports.empty() ? "" : ", ") + name;
    if (!imports.empty())
        imports = fmt::format("import type {{ {} }} from \"./bindings\";\n", imports);
    const auto length = ipc::scheme::kLengthBytes;
    std::string out = fmt::format(kSchemePreamble, imports, ts_string(ipc::scheme::kName), length,
                                  length, length, length);
    out += "\n/** One function per route: a GET gives its address, a POST sends its body. */\n";
    out += "export const scheme = {\n";
    for (const auto& route : description.routes)
        out += route_function(route);
    return out + "};\n";
}

bool write_file(const std::filesystem::path& target, const std::string& text) {
    const auto temporary = std::filesystem::path(target).concat(".tmp");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::cerr << "pimo_capture_bindings: cannot write " << temporary << "\n";
            return false;
        }
    }
    std::error_code failure;
    std::filesystem::rename(temporary, target, failure);
    if (failure) {
        std::cerr << "pimo_capture_bindings: " << failure.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pimo_capture_bindings <bindings.ts> <scheme.ts>\n";
        return 2;
    }
    const auto description = ipc::typed_description();
    auto text = bindings(description);
    if (!text) {
        std::cerr << "pimo_capture_bindings: " << text.error() << "\n";
        return 1;
    }
    if (!write_file(argv[1], *text) || !write_file(argv[2], scheme_client(description)))
        return 1;
    return 0;
}
