// The private scheme `pimo-capture` declared once: each route's method, path segments and body,
// the export action and the image purpose, and the framed body that puts a JSON record in front
// of byte blocks. The router reads paths and bodies with these declarations, and the build writes
// the pages' client of the scheme (app/web/src/ipc/scheme.ts) from them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/geometry.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/json.hpp"
#include "core/src/video_edit/plan.hpp"

namespace pimo_capture_lib::ipc::scheme {

namespace core = pimo_capture_core;
namespace json = pimo_capture_core::json;

inline constexpr std::string_view kName = "pimo-capture";

enum class ExportAction : std::uint8_t { Copy, Save, Share };
enum class ImagePurpose : std::uint8_t { Copy, Export, Preview };
void json_form(json::Enum<ExportAction>& form);
void json_form(json::Enum<ImagePurpose>& form);

// The selection in logical points relative to the display's origin; every number finite.
using Selection = core::geometry::Rect;

enum class Method : std::uint8_t { Get, Post };

// What a route's request carries: nothing, bare RGBA pixels, or a framed body with its record.
struct NoBody {};
struct Pixels {};
template <typename Record>
struct Framed {};

// A route: its first segment, then one segment per parameter in declaration order, and for a
// POST the name the pages give its body.
template <Method M, typename Body, typename... Segments>
struct Route {
    std::string_view name;
    std::array<std::string_view, sizeof...(Segments)> parameters;
    std::string_view body = {};
    std::string_view doc = {};
};

// How a parameter is written in its segment.
enum class SegmentKind : std::uint8_t {
    Number,     // a u32 in decimal: digits, one leading "+" allowed, at most 4294967295
    Text,       // any segment, as it stands (the pages percent-encode it)
    Name,       // the JSON name of an enumeration's variant
    Rectangle,  // "x,y,width,height": four finite decimal numbers
};

template <typename T>
struct SegmentForm;

template <>
struct SegmentForm<std::uint32_t> {
    static constexpr SegmentKind kind = SegmentKind::Number;
    static std::optional<std::uint32_t> parse(std::string_view text);
};

template <>
struct SegmentForm<std::string> {
    static constexpr SegmentKind kind = SegmentKind::Text;
    static std::optional<std::string> parse(std::string_view text) { return std::string(text); }
};

template <>
struct SegmentForm<Selection> {
    static constexpr SegmentKind kind = SegmentKind::Rectangle;
    static std::optional<Selection> parse(std::string_view text);
};

template <json::EnumForm E>
struct SegmentForm<E> {
    static constexpr SegmentKind kind = SegmentKind::Name;
    static std::optional<E> parse(std::string_view text) {
        const auto* entry = json::detail::enum_table<E>().by_json_name(text);
        if (!entry)
            return std::nullopt;
        return static_cast<E>(entry->value);
    }
};

// The path's segments, every leading and trailing "/" stripped ("/" and "" give one empty one).
std::vector<std::string_view> segments(std::string_view path);

// The parameters of `route` read from a request's method and segments, or none when the method,
// the first segment, the count or any segment's form differs.
template <Method M, typename Body, typename... Segments>
std::optional<std::tuple<Segments...>> match(const Route<M, Body, Segments...>& route,
                                             Method method,
                                             std::span<const std::string_view> parts) {
    if (method != M || parts.size() != 1 + sizeof...(Segments) || parts[0] != route.name)
        return std::nullopt;
    return [&]<std::size_t... I>(std::index_sequence<I...>)
        ->std::optional<std::tuple<Segments...>> {
        std::tuple<std::optional<Segments>...> read{SegmentForm<Segments>::parse(parts[1 + I])...};
        if (!(std::get<I>(read) && ...))
            return std::nullopt;
        return std::tuple<Segments...>{std::move(*std::get<I>(read))...};
    }
    (std::index_sequence_for<Segments...>{});
}

// ---- the framed body ----

// A framed body: the JSON's length N as a u32 little-endian in `kLengthBytes` bytes, N bytes of
// JSON in UTF-8, then the byte blocks as they are.
inline constexpr std::size_t kLengthBytes = 4;

struct Frame {
    std::string_view json;
    std::span<const std::uint8_t> blocks;
};
enum class FrameFault : std::uint8_t {
    Missing,  // shorter than the length
    Length,   // a length over the limit or past the body
};
std::expected<Frame, FrameFault> read_frame(std::span<const std::uint8_t> body,
                                            std::uint32_t max_json_bytes);

// ---- the routes ----

namespace routes {
using core::image_edit::ImageCaptureMetadata;
using core::video_edit::plan::VideoExportRequest;

inline constexpr Route<Method::Get, NoBody, std::uint32_t, std::uint32_t> frame{
    "frame", {"session", "display"}, {}, "A display's frozen frame of a capture, as RGBA pixels."};
inline constexpr Route<Method::Get, NoBody, std::uint32_t> image_source{
    "image-source", {"session"}, {}, "The image editor's source image."};
inline constexpr Route<Method::Get, NoBody, std::uint32_t> recent_thumbnail{
    "recent-thumbnail", {"id"}, {}, "The thumbnail of a Recent item."};
inline constexpr Route<Method::Get, NoBody, std::string> share_thumbnail{
    "share-thumbnail", {"id"}, {}, "The thumbnail of a shared link."};
inline constexpr Route<Method::Get, NoBody, std::uint32_t> share_result{
    "share-result", {"job"}, {}, "The image a share job uploaded, as PNG."};
inline constexpr Route<Method::Get, NoBody, std::string> account_picture{
    "account-picture",
    {"revision"},
    {},
    "The account's picture; the revision only makes a new address when it changes."};
inline constexpr Route<Method::Post, Framed<ImageCaptureMetadata>, std::uint32_t, std::uint32_t,
                       ExportAction, Selection>
    export_selection{"export",
                     {"session", "display", "action", "selection"},
                     "metadata",
                     "Copies, saves or shares a capture's selection: the metadata, then the\n"
                     "rendered pixels of its source area or none."};
inline constexpr Route<Method::Post, Pixels, std::uint32_t, ImagePurpose, std::uint32_t,
                       std::uint32_t>
    image_output{"image-output",
                 {"session", "purpose", "width", "height"},
                 "pixels",
                 "The image editor's rendered output, width × height RGBA pixels."};
inline constexpr Route<Method::Post, Framed<VideoExportRequest>, std::uint32_t> video_export{
    "video-export",
    {"session"},
    "request",
    "Starts an edited video's export: the request, then each overlay's RGBA pixels in\nplan "
    "order."};

// Calls `visit` with every route, in table order.
template <typename Visit>
void each(Visit&& visit) {
    visit(frame);
    visit(image_source);
    visit(recent_thumbnail);
    visit(share_thumbnail);
    visit(share_result);
    visit(account_picture);
    visit(export_selection);
    visit(image_output);
    visit(video_export);
}
}  // namespace routes

// ---- the routes as data, for the pages' client ----

enum class BodyKind : std::uint8_t { None, Pixels, Framed };

struct SegmentRecord {
    std::string name;  // as declared: `session`
    std::string key;   // in the pages: "session"
    json::TypeRef type;
    SegmentKind kind;
};

struct RouteRecord {
    std::string name;
    Method method = Method::Get;
    std::vector<SegmentRecord> segments;
    BodyKind body = BodyKind::None;
    std::string body_name;
    std::optional<json::TypeRef> record;  // a framed body's
    std::string doc;
};

namespace detail {
template <typename Body>
struct BodyOf {
    static constexpr BodyKind kind = BodyKind::None;
    static std::optional<json::TypeRef> record() { return std::nullopt; }
};
template <>
struct BodyOf<Pixels> {
    static constexpr BodyKind kind = BodyKind::Pixels;
    static std::optional<json::TypeRef> record() { return std::nullopt; }
};
template <typename Record>
struct BodyOf<Framed<Record>> {
    static constexpr BodyKind kind = BodyKind::Framed;
    static std::optional<json::TypeRef> record() { return json::Codec<Record>::type(); }
};
}  // namespace detail

template <Method M, typename Body, typename... Segments>
RouteRecord record_of(const Route<M, Body, Segments...>& route) {
    RouteRecord record{std::string(route.name),
                       M,
                       {},
                       detail::BodyOf<Body>::kind,
                       std::string(route.body),
                       detail::BodyOf<Body>::record(),
                       std::string(route.doc)};
    std::size_t index = 0;
    ((record.segments.push_back({std::string(route.parameters[index]),
                                 json::detail::camel_case(route.parameters[index]),
                                 json::Codec<Segments>::type(), SegmentForm<Segments>::kind}),
      ++index),
     ...);
    return record;
}

// Every route, in table order.
std::vector<RouteRecord> route_records();

}  // namespace pimo_capture_lib::ipc::scheme
