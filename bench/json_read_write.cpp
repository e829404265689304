// Reads a realistic 1 MB JSON document (an array of capture records with nested window objects,
// texts with escapes and non-ASCII letters, integers, fractions, optional members) into declared
// record types and writes it back, with our JSON engine and with nlohmann::json on the same input
// in the same run, the two taking turns round by round. Prints MB/s of each and the ratio
// ours / nlohmann.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/median.hpp"
#include "core/src/json.hpp"

namespace bench {

namespace json = pimo_capture_core::json;

// The enumerators are spelled as the C++ code has them, while nlohmann's table below maps them to
// "image" and "video". The checks in main pass only if our engine's text uses those same words.
enum class Media { Image, Video };

// The defaulted comparison is exact for each double, so main's checks demand that a fraction
// survives writing and reading without losing a bit. Window and Capture compare through this one.
struct Bounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Bounds&) const = default;
};

struct Window {
    std::uint32_t id = 0;
    Bounds bounds;
    std::string app_name;
    std::string title;
    bool operator==(const Window&) const = default;
};

// Only app and file_size may be absent. file_size is 64 bits wide because the generated sizes go
// past 32 bits.
struct Capture {
    std::uint32_t id = 0;
    Media media = Media::Image;
    std::string captured_at;
    std::optional<std::string> app;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    double scale = 1;
    std::optional<std::uint64_t> file_size;
    bool unsaved = false;
    std::vector<Window> windows;
    std::vector<std::string> tags;
    bool operator==(const Capture&) const = default;
};

void json_form(json::Enum<Media>& form) {
    form.type("Media", "bench");
    form.variant(Media::Image, "Image");
    form.variant(Media::Video, "Video");
}

void json_form(json::Record<Bounds>& form) {
    form.type("Bounds", "bench");
    form.field("x", &Bounds::x);
    form.field("y", &Bounds::y);
    form.field("width", &Bounds::width);
    form.field("height", &Bounds::height);
}

void json_form(json::Record<Window>& form) {
    form.type("Window", "bench");
    form.field("id", &Window::id);
    form.field("bounds", &Window::bounds);
    form.field("app_name", &Window::app_name);
    form.field("title", &Window::title);
}

// Each entry ties a name to a member pointer. A field added to Capture has to be added here, in
// both nlohmann functions below and in make_captures, or the two engines no longer do the same
// work.
void json_form(json::Record<Capture>& form) {
    form.type("Capture", "bench");
    form.field("id", &Capture::id);
    form.field("media", &Capture::media);
    form.field("captured_at", &Capture::captured_at);
    form.field("app", &Capture::app);
    form.field("pixel_width", &Capture::pixel_width);
    form.field("pixel_height", &Capture::pixel_height);
    form.field("scale", &Capture::scale);
    form.field("file_size", &Capture::file_size);
    form.field("unsaved", &Capture::unsaved);
    form.field("windows", &Capture::windows);
    form.field("tags", &Capture::tags);
}

// The same mapping for nlohmann::json, written the way its users write one by hand.
NLOHMANN_JSON_SERIALIZE_ENUM(Media, {{Media::Image, "image"}, {Media::Video, "video"}})

void to_json(nlohmann::json& j, const Bounds& b) {
    // nlohmann turns a braced list into an object when every element is a pair that starts with a
    // string; otherwise it would become an array.
    j = {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}};
}
// at() throws when a key is missing, so a mismatch in names stops the benchmark instead of leaving
// a default value behind.
void from_json(const nlohmann::json& j, Bounds& b) {
    j.at("x").get_to(b.x);
    j.at("y").get_to(b.y);
    j.at("width").get_to(b.width);
    j.at("height").get_to(b.height);
}
void to_json(nlohmann::json& j, const Window& w) {
    j = {{"id", w.id}, {"bounds", w.bounds}, {"appName", w.app_name}, {"title", w.title}};
}
void from_json(const nlohmann::json& j, Window& w) {
    j.at("id").get_to(w.id);
    j.at("bounds").get_to(w.bounds);
    j.at("appName").get_to(w.app_name);
    j.at("title").get_to(w.title);
}
template <typename T>
nlohmann::json optional_json(const std::optional<T>& o) {
    // Both branches are made json explicitly, so the conditional has one type; an empty optional
    // is written as null and its key stays in the object.
    return o ? nlohmann::json(*o) : nlohmann::json(nullptr);
}
template <typename T>
void optional_from(const nlohmann::json& j, const char* key, std::optional<T>& o) {
    auto it = j.find(key);
    // A missing key and a null both mean no value. The reset matters when the record passed in
    // already holds one.
    if (it == j.end() || it->is_null())
        o.reset();
    else
        o = it->template get<T>();
}
void to_json(nlohmann::json& j, const Capture& c) {
    j = nlohmann::json::object();
    j["id"] = c.id;
    j["media"] = c.media;
    j["capturedAt"] = c.captured_at;
    j["app"] = optional_json(c.app);
    j["pixelWidth"] = c.pixel_width;
    j["pixelHeight"] = c.pixel_height;
    j["scale"] = c.scale;
    j["fileSize"] = optional_json(c.file_size);
    j["unsaved"] = c.unsaved;
    j["windows"] = c.windows;
    j["tags"] = c.tags;
}
void from_json(const nlohmann::json& j, Capture& c) {
    j.at("id").get_to(c.id);
    j.at("media").get_to(c.media);
    j.at("capturedAt").get_to(c.captured_at);
    optional_from(j, "app", c.app);
    j.at("pixelWidth").get_to(c.pixel_width);
    j.at("pixelHeight").get_to(c.pixel_height);
    j.at("scale").get_to(c.scale);
    optional_from(j, "fileSize", c.file_size);
    j.at("unsaved").get_to(c.unsaved);
    j.at("windows").get_to(c.windows);
    j.at("tags").get_to(c.tags);
}

}  // namespace bench

namespace {

namespace json = pimo_capture_core::json;
using bench::Capture;

constexpr int kRuns = 15;

// Builds records until their JSON reaches the target size. The fixed seed makes the generator's
// sequence repeat from run to run, so figures are taken on the same document with a given build.
std::vector<Capture> make_captures(std::size_t target_bytes) {
    std::mt19937 random(20261005);
    const std::vector<std::string> apps = {
        "Safari", "Terminal", "Café Über", "Visual Studio Code", "日本語エディタ", "Files"};
    // These texts make both engines handle quotes, backslashes, control characters, accented
    // letters and a character outside the 16-bit range.
    const std::vector<std::string> titles = {
        "Inbox (3) — mail",       R"(C:\Users\ana\"quoted"\file.txt)", "Line one\nline two\ttabbed",
        "Résumé – final draft 🎉", "https://example.org/a/b?c=d&e=f",   "untitled"};
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto fraction = [&](double scale) {
        return std::uniform_real_distribution<double>(-scale, scale)(random);
    };
    std::vector<Capture> captures;
    std::size_t bytes = 0;
    for (std::uint32_t id = 1; bytes < target_bytes; ++id) {
        Capture c;
        c.id = id;
        c.media = random() % 3 == 0 ? bench::Media::Video : bench::Media::Image;
        // The day runs from 01 to 09 and the hour from 10 to 19, so the literal digit in front
        // always gives two digits.
        c.captured_at = "2026-10-0" + std::to_string(1 + random() % 9) + "T1" +
                        std::to_string(random() % 10) + ":25:33.25+02:00[Europe/Paris]";
        if (random() % 4 != 0)
            c.app = pick(apps);
        c.pixel_width = 640 + random() % 5120;
        c.pixel_height = 480 + random() % 2880;
        c.scale = random() % 2 ? 2.0 : 1.25;
        // The 97ull factor forces 64-bit arithmetic: the largest draw, 4294967295, gives
        // 416611827615, which 32 bits could not hold.
        if (random() % 2)
            c.file_size = random() * 97ull;
        c.unsaved = random() % 5 == 0;
        for (int w = 0, n = 1 + random() % 6; w < n; ++w) {
            // A braced list evaluates its elements from left to right, so the random draws happen
            // in a fixed order. The cast is needed because the generator's result type may be
            // wider than 32 bits, and braces refuse to narrow it.
            c.windows.push_back(
                {static_cast<std::uint32_t>(random()),
                 {fraction(2000), fraction(2000), 100 + fraction(50) * 10, 80 + fraction(40) * 10},
                 pick(apps),
                 pick(titles)});
        }
        // Between zero and three tags, so empty arrays occur in the document too.
        for (int t = 0, n = random() % 4; t < n; ++t)
            c.tags.push_back("tag-" + std::to_string(random() % 1000));
        // The extra byte stands for the comma after the record. This must come before the move
        // below, which empties the record.
        bytes += json::write(c).value().size() + 1;
        captures.push_back(std::move(c));
    }
    return captures;
}

// Megabytes are decimal: 1,000,000 bytes in 4 ms is 1 / 0.004 = 250 MB/s.
double mb_per_s(std::size_t bytes, double ms) {
    return bytes / 1e6 / (ms / 1e3);
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    const std::vector<Capture> captures = make_captures(1'000'000);
    // The one input of both readers, so their times differ by the engine and not by the text.
    const std::string text = json::write(captures).value();

    // Checked once outside the timed runs: both read the same records, and write what reads back.
    if (json::read<std::vector<Capture>>(text).value() != captures)
        fail("our reader does not give back the records");
    if (nlohmann::json::parse(text).get<std::vector<Capture>>() != captures)
        fail("nlohmann does not read the same records");
    // nlohmann keeps object keys sorted by default, so this text has its members in another order
    // than the declarations; reading it back shows that our reader does not depend on that order.
    const std::string nlohmann_text = nlohmann::json(captures).dump();
    if (json::read<std::vector<Capture>>(nlohmann_text).value() != captures)
        fail("nlohmann's text does not read back");

    // Collects the sizes of what was read, so the compiler can't drop the reads as unused.
    std::size_t sink = 0;
    std::string ours_text, theirs_text;
    // The empty first member of each contender means there is nothing to prepare. The results come
    // back in the order listed here, whatever order the rounds ran in.
    const auto spreads = pimo_bench::interleaved_ms(
        kRuns, {{{},
                 [&] {
                     // The records are also destroyed inside the timed call, for both readers
                     // alike.
                     auto read = json::read<std::vector<Capture>>(text);
                     sink += read->size();
                 }},
                {{},
                 [&] {
                     // Two steps are timed here, building the generic tree and converting it to
                     // records, because the records are what both sides must deliver.
                     auto read = nlohmann::json::parse(text).get<std::vector<Capture>>();
                     sink += read.size();
                 }},
                {{}, [&] { ours_text = json::write(captures).value(); }},
                {{}, [&] { theirs_text = nlohmann::json(captures).dump(); }}});
    const double ours_read = spreads[0].median, theirs_read = spreads[1].median,
                 ours_write = spreads[2].median, theirs_write = spreads[3].median;

    std::printf("document: %zu records, %.2f MB of compact JSON\n", captures.size(),
                text.size() / 1e6);
    // The ratio divides nlohmann's time by ours, so 2.00x means that ours took half as long.
    std::printf("parse + read into records:  ours %7.1f MB/s   nlohmann %7.1f MB/s   ratio %.2fx\n",
                mb_per_s(text.size(), ours_read), mb_per_s(text.size(), theirs_read),
                theirs_read / ours_read);
    // Each writer is rated by the length of its own text, as the two need not be equally long. The
    // ratio still compares times alone.
    std::printf("write records as JSON:      ours %7.1f MB/s   nlohmann %7.1f MB/s   ratio %.2fx\n",
                mb_per_s(ours_text.size(), ours_write), mb_per_s(theirs_text.size(), theirs_write),
                theirs_write / ours_write);
    pimo_bench::print_load_average();
    // Gives exit code 0 once any record was read.
    return sink == 0;
}
