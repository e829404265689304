// Feeds arbitrary bytes to the JSON parser and to a record reader. Nothing may crash; a value that
// parses writes back, in both layouts, to text that parses to the same value; a record that reads
// writes back to text that reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/json.hpp"

namespace fuzz_sample {

namespace json = pimo_capture_core::json;

enum class Shape { Circle, Rounded, Square };
enum class Mode { Region, Window };

// The defaulted equality compares the doubles exactly, so a round trip holds only if the writer
// prints enough digits to read back the same number.
struct Region {
    double x = 0;
    double y = 0;
    bool operator==(const Region&) const = default;
};
struct Window {
    std::uint32_t id = 0;
    std::optional<std::string> title;
    bool operator==(const Window&) const = default;
};
struct Target : std::variant<Region, Window> {
    using variant::variant;
    // The casts pick std::variant's own comparison, which first compares which alternative is held
    // and then its value. Without them the call would resolve to this operator again and recurse
    // without end.
    bool operator==(const Target& other) const {
        return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
    }
};

// Mixes the kinds of field a record can have: integers of several widths, an optional path, maps
// keyed by an enum and by text, a variant, a raw JSON value and nested samples. A new kind of
// field needs a member here and a line in the Record form below, or the fuzzer never reaches it.
struct Sample {
    std::uint32_t id = 0;
    std::int64_t offset = 0;
    std::uint16_t size = 0;
    double scale = 1;
    std::string name;
    std::optional<std::filesystem::path> path;
    std::vector<std::uint32_t> ids;
    std::map<Shape, std::int32_t> counts;
    std::map<std::string, bool> flags;
    Shape shape = Shape::Circle;
    Mode mode = Mode::Region;
    Target target;
    json::u128 stamp = 0;
    json::Value extra;
    std::vector<Sample> children;
    // Recurses through `children`, so a difference at any depth fails the round trip.
    bool operator==(const Sample&) const = default;
};

void json_form(json::Enum<Shape>& form) {
    form.type("Shape", "fuzz");
    form.variant(Shape::Circle, "Circle");
    form.variant(Shape::Rounded, "Rounded");
    // The JSON name differs from the variant's name, so reading and writing have to agree on the
    // renamed form as well.
    form.variant(Shape::Square, "Square").json_name("sq");
}

void json_form(json::Enum<Mode>& form) {
    // Only this enum asks for the tagged form; Shape keeps the default one, so both ways are
    // exercised.
    form.type("Mode", "fuzz").tagged();
    form.variant(Mode::Region, "Region");
    form.variant(Mode::Window, "Window");
}

void json_form(json::Variant<Target>& form) {
    form.type("Target", "fuzz");
    auto& region = form.alternative<Region>("Region");
    region.field("x", &Region::x);
    region.field("y", &Region::y).default_when_missing();
    auto& window = form.alternative<Window>("Window");
    window.field("id", &Window::id);
    window.field("title", &Window::title);
}

void json_form(json::Record<Sample>& form) {
    form.type("Sample", "fuzz");
    // The one field with neither a default nor an omit rule.
    form.field("id", &Sample::id);
    form.field("offset", &Sample::offset).default_when_missing();
    form.field("size", &Sample::size).default_when_missing();
    form.field("scale", &Sample::scale).default_when_missing();
    // What the writer leaves out, the reader must restore to an equal value, or the check in
    // round_trip_sample fails; the two options therefore belong together.
    form.field("name", &Sample::name).default_when_missing().omit_when_absent();
    form.field("path", &Sample::path).omit_when_absent();
    form.field("ids", &Sample::ids).default_when_missing();
    form.field("counts", &Sample::counts).default_when_missing();
    form.field("flags", &Sample::flags).default_when_missing();
    // Differs on purpose from the member's initializer: a default Sample holds Circle, but an
    // input without `shape` reads as Square. The writer must not confuse the two defaults, or the
    // second read gives another record.
    form.field("shape", &Sample::shape).default_when_missing(Shape::Square);
    form.field("mode", &Sample::mode).default_when_missing();
    form.field("target", &Sample::target).default_when_missing();
    form.field("stamp", &Sample::stamp).default_when_missing();
    form.field("extra", &Sample::extra).default_when_missing();
    form.field("children", &Sample::children).default_when_missing().omit_when_absent();
}

}  // namespace fuzz_sample

namespace {

namespace json = pimo_capture_core::json;

void check(bool holds) {
    // Aborts instead of using assert, which a build with NDEBUG would drop; the fuzzer reports the
    // abort as a crash.
    if (!holds)
        std::abort();
}

void round_trip_value(const json::Value& value) {
    for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
        auto text = json::write(value, layout);
        check(text.has_value());
        auto again = json::Value::parse(*text);
        // The has_value test comes first so that a failed parse ends in the check and not in
        // reading an empty result.
        check(again.has_value() && *again == value);
    }
}

// Compares records and not texts: the input may order its keys differently or leave defaults out,
// so its text need not come back unchanged.
void round_trip_sample(const fuzz_sample::Sample& sample) {
    auto text = json::write(sample);
    check(text.has_value());
    auto again = json::read<fuzz_sample::Sample>(*text);
    check(again.has_value() && *again == sample);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = json::Value::parse(text)) {
        round_trip_value(*value);
        // Reads the record from the value already parsed, which is one of two ways into the
        // reader; most inputs that are valid JSON still stop here for lack of the right shape.
        if (auto sample = json::from_value<fuzz_sample::Sample>(*value))
            round_trip_sample(*sample);
    }
    // The other way, straight from the text. It stands outside the block above so that it also
    // meets text that does not parse as a value.
    if (auto sample = json::read<fuzz_sample::Sample>(text))
        round_trip_sample(*sample);
    return 0;
}
