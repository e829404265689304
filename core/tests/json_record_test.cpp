// Record mapping: writers and readers made from one declared form per type, with the reader
// errors of every kind, from JSON text (with positions) and from parsed values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/json.hpp"

namespace pimo_capture_core::json_fixture {

namespace json = pimo_capture_core::json;

// Declares small fixture types, describes their JSON through json_form overloads, and checks what
// the writer, the readers and the type descriptions make of them. Values are written from their
// form to text; text is read either directly by read, whose errors carry a line and column, or
// through Value::parse and from_value, whose errors have none. In the checks, text() is the error
// with its position and message() the error without it. The forms and the expected strings depend
// on each other: a change to a field's order, name or marks shows up in written text, array
// reading, error wording and descriptions alike.
enum class Corner { TopLeft, TopRight, BottomRight };
enum class Mode { Region, FullScreen };
enum class Expiry { OneDay, Never };

struct Range {
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    bool operator==(const Range&) const = default;
};

struct Layer {
    bool visible = false;
    Corner corner = Corner::TopLeft;
    std::uint16_t size = 0;
    std::optional<std::uint16_t> roundness;
    std::vector<Range> hidden;
    bool operator==(const Layer&) const = default;
};

struct Image {
    std::optional<std::filesystem::path> saved;
    std::optional<std::filesystem::path> project;
    bool operator==(const Image&) const = default;
};
struct Video {
    std::filesystem::path path;
    std::uint32_t duration_ms = 0;
    bool operator==(const Video&) const = default;
};
// Deriving from std::variant gives the pair of alternatives a type name of its own, to which a
// form can be attached. The inherited constructors let an Image or a Video convert to it directly.
struct Media : std::variant<Image, Video> {
    using variant::variant;
    bool operator==(const Media& other) const {
        // Both sides are cast to the base so that the variant's own comparison runs; comparing
        // them as Media would call this operator again without end.
        return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
    }
};

struct Entry {
    std::uint32_t id = 0;
    Media media;
    std::optional<std::string> app;
    double scale = 1.0;
    bool operator==(const Entry&) const = default;
};

// Has no equality operator, unlike Entry, so tests compare single members or the written text.
struct Index {
    std::vector<Entry> items;
    std::uint32_t next_id = 0;
};

struct Hotkey {
    bool shift = false;
    std::string key;
    bool operator==(const Hotkey&) const = default;
};

// A default-constructed Settings has expiry Never, while one read from JSON without that key gets
// the OneDay given in its form, so the two are not equal.
struct Settings {
    std::map<Corner, std::optional<Hotkey>> shortcuts;
    std::string pattern = "Capture {date}";
    std::vector<std::string> colors;
    Expiry expiry = Expiry::Never;
    bool operator==(const Settings&) const = default;
};

// modified_ms is 128 bits wide and project holds free-form JSON, so this record covers a number
// beyond 64 bits and a member without a declared shape.
struct Saved {
    std::filesystem::path source;
    std::uint64_t size = 0;
    json::u128 modified_ms = 0;
    json::Value project;
};

struct Note {
    json::Value extra;
};

// A command error: some kinds carry a text, one the corner that holds a chord.
class Failure {
  public:
    enum class Kind { Busy, Platform, CornerInUse };
    // Text and corner are both stored whatever the kind; the form decides which of them, if
    // either, is written as the message.
    Failure(Kind kind, std::string text = {}, Corner corner = Corner::TopLeft)
        : kind_(kind), text_(std::move(text)), corner_(corner) {}
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    Corner corner() const { return corner_; }

  private:
    Kind kind_;
    std::string text_;
    Corner corner_;
};

// kind names the accessor that selects the variant, and message names the accessor for its
// content. The content type may differ per kind: a string for Platform, a Corner for CornerInUse,
// nothing for Busy.
void json_form(json::KindAndMessage<Failure>& form) {
    form.type("Failure", "fixture", "Error shape returned by every command.");
    form.kind(&Failure::kind);
    form.variant(Failure::Kind::Busy, "Busy");
    form.variant(Failure::Kind::Platform, "Platform").message(&Failure::text);
    form.variant(Failure::Kind::CornerInUse, "CornerInUse").message(&Failure::corner);
}

// The names are given in C++ spelling and reach JSON with a small first letter, so TopLeft becomes
// topLeft. The order here is also the order in which an unknown-variant error lists the choices.
void json_form(json::Enum<Corner>& form) {
    form.type("Corner", "fixture");
    form.variant(Corner::TopLeft, "TopLeft");
    form.variant(Corner::TopRight, "TopRight").doc("The top right corner.");
    form.variant(Corner::BottomRight, "BottomRight");
}

// tagged changes the JSON from a bare string to an object: Region is written as {"kind":"region"},
// and the bare string "region" is no longer accepted.
void json_form(json::Enum<Mode>& form) {
    form.type("Mode", "fixture").tagged();
    form.variant(Mode::Region, "Region");
    form.variant(Mode::FullScreen, "FullScreen");
}

void json_form(json::Enum<Expiry>& form) {
    form.type("Expiry", "fixture");
    // json_name replaces the derived name altogether, so "1d" reads and "oneDay" is an unknown
    // variant.
    form.variant(Expiry::OneDay, "OneDay").json_name("1d");
    form.variant(Expiry::Never, "Never");
}

void json_form(json::Record<Range>& form) {
    form.type("Range", "fixture", "A half-open range `[start_ms, end_ms)`.");
    form.field("start_ms", &Range::start_ms);
    form.field("end_ms", &Range::end_ms);
}

void json_form(json::Record<Layer>& form) {
    form.type("Layer", "fixture");
    form.field("visible", &Layer::visible);
    form.field("corner", &Layer::corner);
    form.field("size", &Layer::size).doc("Percentage of the output width.");
    // The two marks work as a pair: the first leaves out an absent optional or an empty list when
    // writing, the second accepts the gap when reading. Without the second, a Layer with no hidden
    // ranges would be written as text that fails to read back.
    form.field("roundness", &Layer::roundness).omit_when_absent().default_when_missing();
    form.field("hidden", &Layer::hidden).omit_when_absent().default_when_missing();
}

void json_form(json::Variant<Media>& form) {
    form.type("Media", "fixture");
    // Taken by reference so that the fields are added to the alternative held by the form. Image
    // and Video have no json_form of their own; their fields are declared only here, next to the
    // tag that selects them.
    auto& image = form.alternative<Image>("Image");
    image.field("saved", &Image::saved);
    image.field("project", &Image::project).default_when_missing();
    auto& video = form.alternative<Video>("Video").doc("A recording.");
    video.field("path", &Video::path);
    video.field("duration_ms", &Video::duration_ms);
}

void json_form(json::Record<Entry>& form) {
    form.type("Entry", "fixture");
    form.field("id", &Entry::id);
    form.field("media", &Entry::media);
    // Carries no marks, so an absent app is written as null. A missing app key still reads as
    // absent, because the member is optional.
    form.field("app", &Entry::app);
    form.field("scale", &Entry::scale);
}

void json_form(json::Record<Index>& form) {
    // keep_field_names turns off the camel case spelling, so next_id stays next_id, where Range's
    // start_ms becomes startMs.
    form.type("Index", "fixture").keep_field_names();
    form.field("items", &Index::items);
    form.field("next_id", &Index::next_id).default_when_missing();
}

void json_form(json::Record<Hotkey>& form) {
    form.type("Hotkey", "fixture");
    form.field("shift", &Hotkey::shift);
    form.field("key", &Hotkey::key);
}

void json_form(json::Record<Settings>& form) {
    form.type("Settings", "fixture");
    form.field("shortcuts", &Settings::shortcuts).default_when_missing();
    form.field("pattern", &Settings::pattern).default_when_missing();
    form.field("colors", &Settings::colors).default_when_missing();
    // The argument overrides the member initializer for a missing key. The three fields above give
    // no argument and keep what the struct starts with, such as the pattern "Capture {date}".
    form.field("expiry", &Settings::expiry).default_when_missing(Expiry::OneDay);
}

void json_form(json::Record<Saved>& form) {
    form.type("Saved", "fixture");
    form.field("source", &Saved::source);
    form.field("size", &Saved::size);
    form.field("modified_ms", &Saved::modified_ms);
    form.field("project", &Saved::project);
}

void json_form(json::Record<Note>& form) {
    form.type("Note", "fixture");
    form.field("extra", &Note::extra);
}

}  // namespace pimo_capture_core::json_fixture

namespace pimo_capture_core::json {
namespace {

using namespace json_fixture;

// The reader error of `text` read as T, first from the text and then from its parsed value.
template <typename T>
std::pair<std::string, std::string> errors_of(std::string_view text) {
    // "read" stands for success in both halves of the pair, so one table can hold outcomes and
    // error texts. The first half ends with a position when it is an error, the second does not.
    auto from_text = read<T>(text);
    // The parse result is taken without a check, so a text given here has to be well-formed JSON
    // even when it cannot be read as T.
    auto from_parsed = from_value<T>(Value::parse(text).value());
    return {from_text ? "read" : from_text.error().text(),
            from_parsed ? "read" : from_parsed.error().text()};
}

TEST(JsonRecord, WritesKeysInDeclarationOrderInCamelCase) {
    EXPECT_EQ(write(Range{10, 20}).value(), R"({"startMs":10,"endMs":20})");
    EXPECT_EQ(write(Range{10, 20}, Layout::Indented).value(),
              "{\n  \"startMs\": 10,\n  \"endMs\": 20\n}");
    // Neither optional in Image is marked for omission, so both appear as null after the kind. The
    // scale keeps its fraction, 2.0, although it is a whole number.
    const Entry entry{7, Media(Image{}), std::nullopt, 2.0};
    EXPECT_EQ(write(entry).value(),
              R"({"id":7,"media":{"kind":"image","saved":null,"project":null},"app":null,)"
              R"("scale":2.0})");
}

TEST(JsonRecord, ReadsObjectsInAnyOrderSkippingUnknownKeys) {
    // The third text has an unknown nested member and an EndMs key; names match by exact case, so
    // the 9 is skipped and endMs stays 2. The last text is the array form, taken in field order.
    for (const char* text : {R"({"startMs":1,"endMs":2})", R"({"endMs":2,"startMs":1})",
                             R"({"extra":[{"x":1}],"endMs":2,"startMs":1,"EndMs":9})", "[1,2]"}) {
        EXPECT_EQ(read<Range>(text).value(), (Range{1, 2})) << text;
        EXPECT_EQ(from_value<Range>(Value::parse(text).value()).value(), (Range{1, 2})) << text;
    }
}

TEST(JsonRecord, ReaderFaultsFromTextAndFromValue) {
    struct Case {
        std::string text;
        std::string from_text;
        std::string from_value;
    };
    // The column is that of the last character consumed when the fault is known. In {"startMs":1}
    // the missing key is noticed at the closing brace, column 13; a wrong string is reported at
    // its closing quote, column 14, but a wrong array already at its opening bracket, column 12. A
    // repeated key fails at the end of its second name, column 32.
    const Case cases[] = {
        {R"({"startMs":1})", "missing field `endMs` at line 1 column 13", "missing field `endMs`"},
        {R"({})", "missing field `startMs` at line 1 column 2", "missing field `startMs`"},
        {R"({"startMs":"1","endMs":2})",
         "invalid type: string \"1\", expected u32 at line 1 column 14",
         "invalid type: string \"1\", expected u32"},
        {R"({"startMs":1,"endMs":null})", "invalid type: null, expected u32 at line 1 column 25",
         "invalid type: null, expected u32"},
        {R"({"startMs":[1],"endMs":2})", "invalid type: sequence, expected u32 at line 1 column 12",
         "invalid type: sequence, expected u32"},
        {R"("x")", "invalid type: string \"x\", expected struct Range at line 1 column 3",
         "invalid type: string \"x\", expected struct Range"},
        {R"(true)", "invalid type: boolean `true`, expected struct Range at line 1 column 4",
         "invalid type: boolean `true`, expected struct Range"},
        // A key given twice fails in text; a parsed value kept its last occurrence.
        {R"({"startMs":1,"endMs":2,"startMs":1})", "duplicate field `startMs` at line 1 column 32",
         "read"},
        {"[1]", "invalid length 1, expected struct Range with 2 elements at line 1 column 3",
         "invalid length 1, expected struct Range with 2 elements"},
        {"[1,2,3]", "trailing characters at line 1 column 6",
         "invalid length 3, expected fewer elements in array"},
        // The first faulty value is reported before any missing key.
        {R"({"endMs":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11",
         "invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        const auto [from_text, from_value] = errors_of<Range>(c.text);
        EXPECT_EQ(from_text, c.from_text) << c.text;
        EXPECT_EQ(from_value, c.from_value) << c.text;
    }
}

TEST(JsonRecord, U32TakesOnlyIntegersInItsRange) {
    struct Case {
        std::string number;
        std::string error;  // empty: reads
    };
    // An integer that is too large or negative is a wrong value, while anything held as floating
    // point is a wrong type. 4294967296 is 2^32, one past the range. 18446744073709551616 is 2^64,
    // too large even for 64 bits, so it is held as floating point, as is -0, since integers have
    // no negative zero.
    const Case cases[] = {
        {"0", ""},
        {"4294967295", ""},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"1.0", "invalid type: floating point `1.0`, expected u32"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32"},
        {"-0", "invalid type: floating point `-0.0`, expected u32"},
        {"18446744073709551616",
         "invalid type: floating point `18446744073709551616.0`, expected u32"},
    };
    for (const auto& c : cases) {
        auto value = read<std::uint32_t>(c.number);
        if (c.error.empty()) {
            // ASSERT stops the test on failure, so the dereference below is reached only with a
            // value present.
            ASSERT_TRUE(value) << c.number << ": " << value.error();
            EXPECT_EQ(std::to_string(*value), c.number);
        } else {
            ASSERT_FALSE(value) << c.number;
            EXPECT_EQ(value.error().message(), c.error);
        }
    }
    // One below the smallest i32. The next two checks take the largest u64 and the smallest i64,
    // which must survive without passing through a double.
    EXPECT_EQ(read<std::int32_t>("-2147483649").error().message(),
              "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(read<std::uint64_t>("18446744073709551615").value(), 18446744073709551615u);
    EXPECT_EQ(read<std::int64_t>("-9223372036854775808").value(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read<double>("3").value(), 3.0);
    EXPECT_EQ(read<float>("0.1").value(), 0.1f);
}

TEST(JsonRecord, NonFiniteDoubleIsWrittenNullAndNullDoesNotReadBack) {
    const Entry entry{1, Media(Image{}), "Safari", std::nan("")};
    const std::string text = write(entry).value();
    EXPECT_NE(text.find(R"("scale":null)"), std::string::npos);
    // The round trip is one way on purpose of the format: null is not a number, so a record
    // written with a NaN scale cannot be read again.
    EXPECT_EQ(read<Entry>(text).error().message(), "invalid type: null, expected f64");
}

TEST(JsonRecord, OptionalAbsentIsNullOrLeftOutAsDeclared) {
    EXPECT_EQ(write(Layer{true, Corner::TopRight, 20, std::nullopt, {}}).value(),
              R"({"visible":true,"corner":"topRight","size":20})");
    // Every member is set here, so nothing is left out and the text shows the two optional members
    // in their declared places.
    const Layer full{false, Corner::BottomRight, 30, 12, {{0, 500}}};
    EXPECT_EQ(write(full).value(),
              R"({"visible":false,"corner":"bottomRight","size":30,"roundness":12,)"
              R"("hidden":[{"startMs":0,"endMs":500}]})");
    EXPECT_EQ(read<Layer>(write(full).value()).value(), full);
    // Left-out members read as absent; null is absent for an optional but not for a list.
    EXPECT_EQ(read<Layer>(R"({"visible":true,"corner":"topLeft","size":2,"roundness":null})")
                  .value()
                  .roundness,
              std::nullopt);
    EXPECT_EQ(read<Layer>(R"({"visible":true,"corner":"topLeft","size":2,"hidden":null})")
                  .error()
                  .message(),
              "invalid type: null, expected a sequence");
    // The app key is missing altogether and its field has no default mark; being optional is
    // enough for it to read as absent.
    EXPECT_EQ(read<Entry>(R"({"id":1,"media":{"kind":"image"},"scale":1})").value().app,
              std::nullopt);
}

TEST(JsonRecord, ArrayFormTakesDefaultsForAMissingTail) {
    EXPECT_EQ(read<Layer>(R"([true,"topLeft",20])").value(),
              (Layer{true, Corner::TopLeft, 20, std::nullopt, {}}));
    EXPECT_EQ(read<Layer>(R"([true,"topLeft",20,5,[[1,2]]])").value(),
              (Layer{true, Corner::TopLeft, 20, 5, {{1, 2}}}));
    // Two elements leave out size, which has no default, so the array is too short. The error
    // counts all 5 fields, including the two that could have been left out.
    EXPECT_EQ(read<Layer>(R"([true,"topLeft"])").error().text(),
              "invalid length 2, expected struct Layer with 5 elements at line 1 column 16");
    // The sixth element, at column 28, has no field to go to. From text this is reported as
    // trailing characters, without counting the elements.
    EXPECT_EQ(read<Layer>(R"([true,"topLeft",20,null,[],7])").error().text(),
              "trailing characters at line 1 column 28");
    // All four fields have defaults, so an empty array is a complete Settings, and so is an empty
    // object below. The pattern comes from the struct and the expiry from the form.
    const Settings fresh = read<Settings>("[]").value();
    EXPECT_EQ(fresh.pattern, "Capture {date}");
    EXPECT_EQ(fresh.expiry, Expiry::OneDay);
    EXPECT_EQ(read<Settings>(R"([{},"P"])").value().pattern, "P");
    EXPECT_EQ(read<Settings>("{}").value(), fresh);
}

TEST(JsonRecord, PlainEnumerationReadsANameOrAOneKeyObject) {
    struct Case {
        std::string text;
        std::string from_text;
        std::string from_value;
    };
    // A name may also be the single key of an object whose value is null. An object with no key or
    // two keys is refused as a whole, with the position of its opening brace, column 1. The bare 3
    // differs by route: the text reader finds no acceptable start of a value, while the parsed
    // value is known to be an integer.
    const Case cases[] = {
        {R"("topRight")", "read", "read"},
        {R"({"topRight":null})", "read", "read"},
        {R"({"topRight":1})", "invalid type: integer `1`, expected null at line 1 column 13",
         "invalid type: integer `1`, expected null"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"({"topRight":null,"topLeft":null})",
         "invalid value: map, expected map with a single key at line 1 column 1",
         "invalid value: map, expected map with a single key"},
        {R"("TopRight")",
         "unknown variant `TopRight`, expected one of `topLeft`, `topRight`, `bottomRight` at "
         "line 1 column 10",
         "unknown variant `TopRight`, expected one of `topLeft`, `topRight`, `bottomRight`"},
        {R"({"top":null})",
         "unknown variant `top`, expected one of `topLeft`, `topRight`, `bottomRight` at line 1 "
         "column 6",
         "unknown variant `top`, expected one of `topLeft`, `topRight`, `bottomRight`"},
        {"3", "expected value at line 1 column 1",
         "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : cases) {
        const auto [from_text, from_value] = errors_of<Corner>(c.text);
        EXPECT_EQ(from_text, c.from_text) << c.text;
        EXPECT_EQ(from_value, c.from_value) << c.text;
    }
    EXPECT_EQ(read<Corner>(R"({"topRight":null})").value(), Corner::TopRight);
    EXPECT_EQ(write(Expiry::OneDay).value(), R"("1d")");
    EXPECT_EQ(read<Expiry>(R"("1d")").value(), Expiry::OneDay);
    // With two choices the error joins them with "or"; with three, as for Corner, it says
    // "expected one of" and lists them.
    EXPECT_EQ(read<Expiry>(R"("oneDay")").error().message(),
              "unknown variant `oneDay`, expected `1d` or `never`");
}

TEST(JsonRecord, TaggedEnumerationFindsKindAnywhere) {
    EXPECT_EQ(write(Mode::FullScreen).value(), R"({"kind":"fullScreen"})");
    EXPECT_EQ(read<Mode>(R"({"other":[1],"kind":"fullScreen"})").value(), Mode::FullScreen);
    // In the array form the tag is the first element, so a Mode is an array of just its name.
    EXPECT_EQ(read<Mode>(R"(["region"])").value(), Mode::Region);
    EXPECT_EQ(read<Mode>(R"({"x":1})").error().text(), "missing field `kind` at line 1 column 7");
    // The repeated tag is refused although both values agree; column 23 is the end of the second
    // "kind" key.
    EXPECT_EQ(read<Mode>(R"({"kind":"region","kind":"region"})").error().text(),
              "duplicate field `kind` at line 1 column 23");
    EXPECT_EQ(read<Mode>(R"("region")").error().message(),
              "invalid type: string \"region\", expected internally tagged enum Mode");
    EXPECT_EQ(read<Mode>(R"({"kind":"Region"})").error().message(),
              "unknown variant `Region`, expected `region` or `fullScreen`");

    const Media video = Video{"/v/a.movo", 4200};
    const std::string text = write(video).value();
    EXPECT_EQ(text, R"({"kind":"video","path":"/v/a.movo","durationMs":4200})");
    // The fields come before the tag here, so they can be matched to Video's fields only after the
    // kind at the end is known.
    EXPECT_EQ(read<Media>(R"({"durationMs":4200,"path":"/v/a.movo","kind":"video"})").value(),
              video);
    EXPECT_EQ(read<Media>(R"(["video","/v/a.movo",4200])").value(), video);
    EXPECT_EQ(read<Media>(R"({"saved":null,"kind":"image","project":null})").value(),
              Media(Image{}));
    // The tag and a null for saved are given; project is missing from the tail and is accepted
    // because of its default mark.
    EXPECT_EQ(read<Media>(R"(["image",null])").value(), Media(Image{}));
    EXPECT_EQ(read<Media>(R"({"kind":"video","path":"/a"})").error().message(),
              "missing field `durationMs`");
    EXPECT_EQ(
        read<Media>(R"({"kind":"video","path":"/a","durationMs":4294967296})").error().message(),
        "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(
        read<Media>(R"({"kind":"video","path":"/a","path":"/b","durationMs":1})").error().message(),
        "duplicate field `path`");
    // The tag is not counted: after "video" only the path is left, so the length is 1 where Video
    // needs 2.
    EXPECT_EQ(read<Media>(R"(["video","/a"])").error().message(),
              "invalid length 1, expected struct variant Media::Video with 2 elements");
    EXPECT_EQ(read<Media>("7").error().message(),
              "invalid type: integer `7`, expected internally tagged enum Media");
}

TEST(JsonRecord, MapsWithEnumKeysAndTheIndentedLayout) {
    Settings settings;
    // Inserted in reverse on purpose of the check below: the map sorts by enum value, so topLeft
    // is written before bottomRight whatever the insertion order.
    settings.shortcuts[Corner::BottomRight] = Hotkey{true, "KeyA"};
    // An entry without a hotkey is kept and written as null, which is not the same as having no
    // entry for that corner.
    settings.shortcuts[Corner::TopLeft] = std::nullopt;
    EXPECT_EQ(write(settings, Layout::Indented).value(),
              "{\n"
              "  \"shortcuts\": {\n"
              "    \"topLeft\": null,\n"
              "    \"bottomRight\": {\n"
              "      \"shift\": true,\n"
              "      \"key\": \"KeyA\"\n"
              "    }\n"
              "  },\n"
              "  \"pattern\": \"Capture {date}\",\n"
              "  \"colors\": [],\n"
              "  \"expiry\": \"never\"\n"
              "}");
    EXPECT_EQ(read<Settings>(write(settings, Layout::Indented).value()).value(), settings);
    // Map keys go through the Corner form like any Corner value, so a wrong key gives the same
    // unknown-variant error, placed at the end of the key.
    EXPECT_EQ(read<Settings>(R"({"shortcuts":{"left":null}})").error().text(),
              "unknown variant `left`, expected one of `topLeft`, `topRight`, `bottomRight` at "
              "line 1 column 20");
    EXPECT_EQ(read<Settings>(R"({"shortcuts":{"topLeft":{"shift":true}}})").error().message(),
              "missing field `key`");
}

TEST(JsonRecord, KeysAsDeclaredAndDefaultsWhenMissing) {
    EXPECT_EQ(write(Index{{}, 13}).value(), R"({"items":[],"next_id":13})");
    // The default mark lets next_id fall back to the struct's 0; items has no mark, so leaving it
    // out below is an error even though an empty list would be valid.
    EXPECT_EQ(read<Index>(R"({"items":[]})").value().next_id, 0u);
    EXPECT_EQ(read<Index>(R"({"next_id":3})").error().message(), "missing field `items`");
}

TEST(JsonRecord, U128ReadsTheDigitsOfTheText) {
    const auto saved =
        read<Saved>(R"({"source":"/v.mp4","size":12,"modifiedMs":18446744073709551616,)"
                    R"("project":{"b":1,"a":[2, 3]}})");
    ASSERT_TRUE(saved) << saved.error();
    // The value is 2^64, one more than a 64-bit integer can hold, and it must arrive exactly.
    EXPECT_TRUE(saved->modified_ms == (u128{1} << 64));
    // The record's own keys keep their declared order, but project is a free-form value, so its
    // keys come out sorted and the space inside its array is gone.
    EXPECT_EQ(write(*saved).value(),
              R"({"source":"/v.mp4","size":12,"modifiedMs":18446744073709551616,)"
              R"("project":{"a":[2,3],"b":1}})");

    struct Case {
        std::string modified;
        std::string error;
    };
    // The value starts at column 38. A minus sign fails there at once. For 1.5 and 1e3 the digit 1
    // is taken as the whole number, and the next character, column 39, is not a separator. The
    // last number is 2^128, one too large; it has 39 digits, so the fault is at its last digit,
    // column 76.
    const Case cases[] = {
        {"-1", "number out of range at line 1 column 38"},
        {"1.5", "expected `,` or `}` at line 1 column 39"},
        {"1e3", "expected `,` or `}` at line 1 column 39"},
        {"\"1\"", "invalid number at line 1 column 38"},
        {"340282366920938463463374607431768211456", "number out of range at line 1 column 76"},
    };
    for (const auto& c : cases) {
        const std::string text =
            R"({"source":"/v","size":1,"modifiedMs":)" + c.modified + R"(,"project":null})";
        EXPECT_EQ(read<Saved>(text).error().text(), c.error) << c.modified;
    }
    EXPECT_TRUE(read<u128>("340282366920938463463374607431768211455").value() == ~u128{0});
    // Read as a single number, the text already fails at the bracket. Read as a list on the next
    // lines, the bracket is fine and the fault moves to the point after the 1, column 3.
    EXPECT_EQ(read<u128>("[1.5]").error().message(), "invalid number");
    EXPECT_EQ(read<std::vector<u128>>("[1.5]").error().text(),
              "expected `,` or `]` at line 1 column 3");
}

TEST(JsonRecord, NestingLimitCountsOnlyWhatIsRead) {
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    // The 500 nested arrays belong to an unknown key and are skipped, so they do not count towards
    // the limit.
    EXPECT_TRUE(read<Range>(R"({"skipped":)" + deep + R"(,"startMs":1,"endMs":2})"));
    // The brackets start at column 10, so column 136 is the 127th of them. With the enclosing
    // object that makes 128 levels, the first depth refused.
    EXPECT_EQ(read<Note>(R"({"extra":)" + deep + "}").error().text(),
              "recursion limit exceeded at line 1 column 136");
    // One bracket fewer: 126 arrays and the object make 127 levels, which still reads.
    const std::string limit = std::string(126, '[') + std::string(126, ']');
    EXPECT_TRUE(read<Note>(R"({"extra":)" + limit + "}"));
}

TEST(JsonRecord, CommandArgumentsAreReadByKey) {
    const Value arguments =
        Value::parse(R"({"range":{"startMs":1,"endMs":2,"endMs":3},"corner":null,"bad":[1]})")
            .value();
    // The arguments are already parsed, and parsing kept the last endMs, so the repeated key gives
    // 3 here, where reading the same text directly would fail.
    EXPECT_EQ(read_argument<Range>(arguments, "range", "set_range").value(), (Range{1, 3}));
    EXPECT_EQ(read_argument<std::optional<Corner>>(arguments, "corner", "set_range").value(),
              std::nullopt);
    // A missing key counts as absent for an optional argument, just like the null above. For a
    // Range, the next check shows it is an error that names both the key and the command.
    EXPECT_EQ(read_argument<std::optional<Corner>>(arguments, "other", "set_range").value(),
              std::nullopt);
    EXPECT_EQ(read_argument<Range>(arguments, "missing", "set_range").error(),
              "invalid args `missing` for command `set_range`: command set_range missing "
              "required key missing");
    EXPECT_EQ(read_argument<Range>(arguments, "bad", "set_range").error(),
              "invalid args `bad` for command `set_range`: invalid length 1, expected struct Range "
              "with 2 elements");
    // The same null that read as absent for an optional Corner is a type error for a plain one.
    EXPECT_EQ(read_argument<Corner>(arguments, "corner", "set_corner").error(),
              "invalid args `corner` for command `set_corner`: invalid type: null, expected string "
              "or map");
}

TEST(JsonRecord, RecordsBecomeFreeFormValues) {
    const Value value = to_value(Range{3, 4}).value();
    // Integers stay integers in the free-form value, so 3 is available as an unsigned number,
    // under the camel case key.
    EXPECT_EQ(*value.find("startMs")->as_unsigned(), 3u);
    EXPECT_EQ(from_value<Range>(value).value(), (Range{3, 4}));
}

TEST(JsonRecord, KindAndMessageWritesTheMessageOnlyForKindsThatCarryOne) {
    struct Case {
        Failure failure;
        std::string json;
        std::string diagnostic;
    };
    // JSON uses the JSON names and the diagnostic the declared ones: the same corner is "topRight"
    // in one and TopRight in the other. Text is quoted and escaped in both, and Busy has neither a
    // message member nor parentheses.
    const Case cases[] = {
        {Failure(Failure::Kind::Busy), R"({"kind":"busy"})", "Busy"},
        {Failure(Failure::Kind::Platform, "no \"display\""),
         R"({"kind":"platform","message":"no \"display\""})", R"(Platform("no \"display\""))"},
        {Failure(Failure::Kind::CornerInUse, "", Corner::TopRight),
         R"({"kind":"cornerInUse","message":"topRight"})", "CornerInUse(TopRight)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write(c.failure).value(), c.json);
        EXPECT_EQ(diagnostic(c.failure), c.diagnostic);
    }
    const TypeDescription& failure = describe<Failure>();
    EXPECT_EQ(failure.doc, "Error shape returned by every command.");
    EXPECT_EQ(failure.tag, "kind");
    EXPECT_EQ(failure.content, "message");
    // content is empty for a kind without a message, so it must be tested before use; for
    // CornerInUse it refers to the Corner type.
    EXPECT_FALSE(failure.variants[0].content);
    EXPECT_EQ(failure.variants[2].content->name, "Corner");
}

TEST(JsonRecord, DescriptionsCarryNamesDocsAndMarks) {
    const Descriptions descriptions = describe_types<Layer, Media, Index>();
    std::vector<std::string> names;
    for (const TypeDescription* type : descriptions.types())
        names.push_back(type->name);
    // Each requested type is followed by the types its fields bring in: Corner and Range after
    // Layer, Entry after Index. Media is not repeated although Entry uses it, and Image and Video
    // are missing because they are variants of Media, not types of their own.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Layer", "Corner", "Range", "Media", "Index", "Entry"}));

    const TypeDescription& layer = *descriptions.find("Layer");
    EXPECT_EQ(layer.module, "fixture");
    ASSERT_EQ(layer.fields.size(), 5u);
    EXPECT_EQ(layer.fields[2].doc, "Percentage of the output width.");
    // roundness carries both marks and is also an Optional, while hidden below is a List whose
    // element type is its first argument.
    EXPECT_TRUE(layer.fields[3].omitted && layer.fields[3].defaulted);
    EXPECT_EQ(layer.fields[3].type.kind, TypeRef::Kind::Optional);
    EXPECT_EQ(layer.fields[4].type.kind, TypeRef::Kind::List);
    EXPECT_EQ(layer.fields[4].type.arguments[0].name, "Range");
    EXPECT_EQ(descriptions.find("Range")->doc, "A half-open range `[start_ms, end_ms)`.");
    EXPECT_EQ(descriptions.find("Corner")->variants[1].doc, "The top right corner.");
    EXPECT_FALSE(descriptions.find("Index")->camel_case);

    const TypeDescription& media = *descriptions.find("Media");
    EXPECT_EQ(media.shape, TypeDescription::Shape::TaggedEnum);
    EXPECT_EQ(media.tag, "kind");
    EXPECT_EQ(media.variants[1].doc, "A recording.");
    EXPECT_EQ(media.variants[1].fields[1].key, "durationMs");

    const std::string dumped = write(descriptions.to_value()).value();
    // The dump is a free-form value, so its keys are sorted; the searched fragments rely on that
    // order, with camelCase first and variants last.
    EXPECT_NE(dumped.find(R"("generics":[{"name":"List","parameters":["T"]}])"), std::string::npos);
    EXPECT_NE(dumped.find(R"({"camelCase":true,"doc":"","module":"fixture","name":"Media",)"
                          R"("shape":"taggedEnum","tag":"kind","variants":[)"),
              std::string::npos);
}

}  // namespace
}  // namespace pimo_capture_core::json
