/*
 * Turns the embedded SVG drawings into vector paths and paints them with cairo, either straight in
 * a colour or through an alpha mask. The documents are parsed once, on first use, into lists of
 * elements kept for the rest of the run. geometry() converts an icon's elements into move, line,
 * curve and close steps on every call, and draw() replays those steps under a scaled matrix. An
 * icon's enum value is its index into both the name table and the parsed drawings, so the enum and
 * the table must change together. Elements, numbers and path commands the reader does not know end
 * the process instead of giving a partial icon.
 */
#include "platform-linux/native/src/panels/IconSet.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "platform-linux/native/src/panels/IconDrawings.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

// One element of a drawing: a path in SVG path syntax, a circle, a rectangle with rounded corners,
// or a line. Filled elements go into both paths of the geometry.
struct Element {
    enum class Kind : std::uint8_t { path, circle, rect, line };
    Kind kind;
    // Path data, owned here because GMarkup's attribute strings last only for the callback that
    // receives them.
    std::string d;
    // Meaning depends on the kind: cx, cy, r for a circle; x, y, width, height, rx for a
    // rectangle; x1, y1, x2, y2 for a line. Unused places are 0.
    std::array<double, 5> values;
    bool filled;
};
using Drawing = std::vector<Element>;

// The icons' names in declaration order; each names its drawing among the embedded ones.
constexpr std::array<std::string_view, kLucideIconCount> kNames = {
    "undo",       "redo",      "save",       "link",    "close",    "chevron", "check",
    "plus",       "help",      "folder",     "gear",    "keyboard", "person",  "shield",
    "video",      "play",      "pause",      "split",   "trash",    "revert",  "zoomOut",
    "zoomIn",     "videoFile", "region",     "window",  "screen",   "audio",   "image",
    "background", "select",    "openArrow",  "line",    "rect",     "text",    "highlighter",
    "pen",        "stop",      "success",    "warning", "more",     "images",  "missingFile",
    "copy",       "open",      "remove",     "mouse",   "drag",     "preview", "export",
    "toStart",    "toEnd",     "microphone", "options", "videoOff",
};

// The embedded drawings are ours: one that does not read is caught by the first test run.
[[noreturn]] void unreadable() {
    std::abort();
}

// The whole text must be one number: "2" reads, while "2px" leaves characters over and aborts.
// std::from_chars ignores the locale, so a decimal comma set by the user's language cannot change
// the result.
double numberIn(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        unreadable();
    return value;
}

// Collects the elements of one SVG document as GMarkup reports them.
void startElement(GMarkupParseContext*, const gchar* name, const gchar** attributeNames,
                  const gchar** attributeValues, gpointer data, GError**) {
    const std::string_view element = name;
    // The root's attributes are not read, its view box included: draw() counts on 24 x 24.
    if (element == "svg")
        return;
    auto attribute = [&](std::string_view key) -> std::optional<std::string_view> {
        for (std::size_t i = 0; attributeNames[i]; ++i)
            if (key == attributeNames[i])
                return attributeValues[i];
        return std::nullopt;
    };
    // An attribute without a fallback is required, and its absence aborts.
    auto number = [&](std::string_view key, std::optional<double> absent = std::nullopt) {
        auto text = attribute(key);
        if (!text && !absent)
            unreadable();
        return text ? numberIn(*text) : *absent;
    };
    // An absent fill, or any value other than "currentColor", leaves the element stroked only.
    Element parsed{Element::Kind::path, {}, {}, attribute("fill") == "currentColor"};
    if (element == "path") {
        parsed.d = attribute("d").value_or("");
    } else if (element == "circle") {
        parsed.kind = Element::Kind::circle;
        parsed.values = {number("cx"), number("cy"), number("r"), 0, 0};
    } else if (element == "rect") {
        parsed.kind = Element::Kind::rect;
        // Only rx may be missing, which gives square corners. It serves both directions of the
        // corner, as ry is not read.
        parsed.values = {number("x"), number("y"), number("width"), number("height"),
                         number("rx", 0)};
    } else if (element == "line") {
        parsed.kind = Element::Kind::line;
        parsed.values = {number("x1"), number("y1"), number("x2"), number("y2"), 0};
    } else {
        unreadable();  // an element the drawings do not use
    }
    static_cast<Drawing*>(data)->push_back(std::move(parsed));
}

Drawing readDrawing(std::string_view svg) {
    // Only opening tags are handled, so nesting and text leave no trace in the result: elements
    // are listed flat, in document order, which is also their order in the path.
    static constexpr GMarkupParser kParser = {startElement, nullptr, nullptr, nullptr, nullptr};
    Drawing drawing;
    GMarkupParseContext* context =
        g_markup_parse_context_new(&kParser, G_MARKUP_DEFAULT_FLAGS, &drawing, nullptr);
    // The length is passed because a string_view need not end in a null character. end_parse then
    // catches a document that stops early, such as one with an unclosed tag.
    const bool read = g_markup_parse_context_parse(context, svg.data(),
                                                   static_cast<gssize>(svg.size()), nullptr) &&
                      g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!read)
        unreadable();
    return drawing;
}

// Every icon's drawing, read once from the embedded documents.
const std::array<Drawing, kLucideIconCount>& drawings() {
    // The language runs this initialiser once even if several threads arrive together, and the
    // result is only read afterwards. All icons are read together, so one missing or unreadable
    // drawing aborts on the first use of any icon.
    static const auto all = [] {
        std::array<Drawing, kLucideIconCount> read;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const auto embedded = iconDrawings();
            // Looked up by name, so the order of the embedded drawings does not have to match the
            // enum.
            auto found = std::ranges::find(embedded, kNames[i], &IconDrawing::name);
            if (found == embedded.end())
                unreadable();
            read[i] = readDrawing(found->svg);
        }
        return read;
    }();
    return all;
}

constexpr double kKappa = 0.5522847498307936;  // control distance of a quarter circle, radius 1

// Appends steps to the caller's path while tracking the current point and the start of the
// subpath, which relative commands, arcs and closing depend on. It holds a reference, so the path
// must outlive it.
class PathBuilder {
  public:
    explicit PathBuilder(IconPath& out) : out_(out) {}

    void moveTo(double x, double y) {
        out_.push_back({PathStep::Op::move, {x, y}});
        x_ = startX_ = x;
        y_ = startY_ = y;
    }
    void lineTo(double x, double y) {
        out_.push_back({PathStep::Op::line, {x, y}});
        x_ = x;
        y_ = y;
    }
    void curveTo(double x1, double y1, double x2, double y2, double x, double y) {
        out_.push_back({PathStep::Op::curve, {x1, y1, x2, y2, x, y}});
        x_ = x;
        y_ = y;
    }
    void close() {
        out_.push_back({PathStep::Op::close, {}});
        // Closing moves the current point back to the start of the subpath: in "M2 3h4zl1 0" the
        // last line ends at (3, 3), not (7, 3).
        x_ = startX_;
        y_ = startY_;
    }
    // An SVG elliptical arc from the current point, as cubic curves of at most a quarter turn.
    void arcTo(double rx, double ry, double rotationDeg, bool large, bool sweep, double x,
               double y);

    double x() const { return x_; }
    double y() const { return y_; }

  private:
    IconPath& out_;
    // Starting at the origin makes a leading relative "m" act as an absolute move.
    double x_ = 0, y_ = 0, startX_ = 0, startY_ = 0;
};

// Finds the ellipse's centre from the two end points, then walks the angle between them in equal
// steps, one cubic curve each. The work is done in a frame rotated by -phi with its origin midway
// between the end points, where the ellipse is aligned with the axes.
void PathBuilder::arcTo(double rx, double ry, double rotationDeg, bool large, bool sweep, double x,
                        double y) {
    const double x0 = x_, y0 = y_;
    // Coinciding end points draw nothing. Going on would also divide zero by zero below, since x1p
    // and y1p would both be 0.
    if (x0 == x && y0 == y)
        return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0)
        return lineTo(x, y);
    const double phi = rotationDeg * std::numbers::pi / 180;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1p = cosPhi * dx + sinPhi * dy;
    const double y1p = -sinPhi * dx + cosPhi * dy;
    // A radius too small for its end points is enlarged until it fits.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // For example, radius 1 between (0, 0) and (4, 0) gives lambda 4, so the radius doubles to 2
    // and the arc becomes a half circle around (2, 0).
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // For a radius that only just fits, rounding can push the quotient slightly below zero; the
    // clamp keeps the square root from returning NaN.
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
    // Two ellipses pass through both points, with centres on opposite sides of the chord; the
    // flags choose between them through this sign.
    if (large == sweep)
        factor = -factor;
    const double cxp = factor * rx * y1p / ry;
    const double cyp = -factor * ry * x1p / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (x0 + x) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (y0 + y) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
    // atan2 gives the turn between -pi and pi. The correction below adds or takes a full turn so
    // that its sign agrees with the sweep flag, positive being clockwise on screen because y
    // points down.
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    // The small subtraction keeps rounding from splitting an exact quarter turn in two: a ratio of
    // 1.0000000001 still gives one segment, and a half turn gives two.
    const int segments =
        std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    // The control distance for an arc of this step on the unit circle. A quarter turn gives about
    // 0.5523, the same as kKappa; a negative step makes k negative, so the formulas below serve
    // both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    // Maps a point of the unit circle onto the scaled, rotated and shifted ellipse.
    auto point = [&](double ex, double ey) {
        return std::pair{cosPhi * rx * ex - sinPhi * ry * ey + cx,
                         sinPhi * rx * ex + cosPhi * ry * ey + cy};
    };
    double theta = theta1;
    for (int i = 0; i < segments; ++i) {
        const double c1 = std::cos(theta), s1 = std::sin(theta);
        const double c2 = std::cos(theta + step), s2 = std::sin(theta + step);
        auto [ax, ay] = point(c1 - k * s1, s1 + k * c1);
        auto [bx, by] = point(c2 + k * s2, s2 - k * c2);
        // The last curve ends on the requested point itself, so rounding does not leak into the
        // relative commands that follow.
        auto [ex, ey] = i + 1 == segments ? std::pair{x, y} : point(c2, s2);
        curveTo(ax, ay, bx, by, ex, ey);
        theta += step;
    }
}

// Reads SVG path data: numbers in any of its compact forms ("-.5.5"), arc flags as one digit.
class PathReader {
  public:
    explicit PathReader(std::string_view d) : d_(d) {}

    bool atEnd() {
        skip();
        return pos_ >= d_.size();
    }
    // Tells a new command from further numbers for the current one. An exponent's "e" is not
    // mistaken for a command, as number() consumes it with its digits.
    bool atCommand() {
        skip();
        return pos_ < d_.size() && std::isalpha(static_cast<unsigned char>(d_[pos_]));
    }
    // Neither skips separators nor checks the end: call it only right after atCommand() returned
    // true.
    char command() { return d_[pos_++]; }
    // Stops at the first character that cannot continue the number, so "10-4" yields 10 and then
    // -4 without a separator.
    double number() {
        skip();
        double value = 0;
        const char* begin = d_.data() + pos_;
        auto [end, error] = std::from_chars(begin, d_.data() + d_.size(), value);
        if (error != std::errc{})
            unreadable();
        pos_ += static_cast<std::size_t>(end - begin);
        return value;
    }
    // Takes a single character, because flags may be run together with what follows: "012" is flag
    // 0, flag 1 and the number 2, where number() would swallow all of it.
    bool flag() {
        skip();
        return d_[pos_++] == '1';
    }

  private:
    void skip() {
        while (pos_ < d_.size() && (d_[pos_] == ' ' || d_[pos_] == ','))
            ++pos_;
    }
    std::string_view d_;
    std::size_t pos_ = 0;
};

// Runs the commands in order; numbers without a new letter repeat the last command. "m4 6 2 0v3"
// moves to (4, 6), draws to (6, 6), then to (6, 9).
void addPathData(std::string_view d, IconPath& out) {
    PathBuilder builder(out);
    PathReader reader(d);
    char command = 'M';
    double lastControlX = 0, lastControlY = 0;
    char previous = 0;
    while (!reader.atEnd()) {
        if (reader.atCommand())
            command = reader.command();
        const bool relative = std::islower(static_cast<unsigned char>(command));
        // The offset is taken once, before the builder moves, so every pair of a relative curve
        // counts from the curve's starting point.
        const double ox = relative ? builder.x() : 0, oy = relative ? builder.y() : 0;
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
        switch (upper) {
            case 'M': {
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.moveTo(x, y);
                command = relative ? 'l' : 'L';  // further pairs are lines
                break;
            }
            case 'L': {
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.lineTo(x, y);
                break;
            }
            case 'H':
                builder.lineTo(reader.number() + ox, builder.y());
                break;
            case 'V':
                builder.lineTo(builder.x(), reader.number() + oy);
                break;
            case 'C': {
                // Separate declarations fix the reading order. With the reads placed directly in
                // curveTo's argument list, C++ would leave their order open and coordinates could
                // be swapped.
                double x1 = reader.number() + ox, y1 = reader.number() + oy;
                double x2 = reader.number() + ox, y2 = reader.number() + oy;
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.curveTo(x1, y1, x2, y2, x, y);
                lastControlX = x2;
                lastControlY = y2;
                break;
            }
            case 'S': {
                // The first control point mirrors the previous curve's second one about the
                // current point: at (10, 10) with (8, 7) before, it is (12, 13). After any other
                // command it is the current point itself.
                const bool follows = previous == 'C' || previous == 'S';
                double x1 = follows ? 2 * builder.x() - lastControlX : builder.x();
                double y1 = follows ? 2 * builder.y() - lastControlY : builder.y();
                double x2 = reader.number() + ox, y2 = reader.number() + oy;
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.curveTo(x1, y1, x2, y2, x, y);
                lastControlX = x2;
                lastControlY = y2;
                break;
            }
            case 'A': {
                // Radii and rotation take no offset even in the relative form; only the end point
                // does.
                double rx = reader.number(), ry = reader.number(), rotation = reader.number();
                bool large = reader.flag(), sweep = reader.flag();
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.arcTo(rx, ry, rotation, large, sweep, x, y);
                break;
            }
            case 'Z':
                builder.close();
                break;
            default:
                unreadable();  // a command the drawings do not use
        }
        // Stored in upper case, so the check for "S" treats relative and absolute curves alike.
        previous = upper;
    }
}

// Four quarter curves, clockwise on screen from the rightmost point. With centre (12, 12) and
// radius 10, the first runs from (22, 12) to (12, 22) through controls (22, 17.52) and (17.52,
// 22).
void addCircle(double cx, double cy, double r, IconPath& out) {
    PathBuilder builder(out);
    const double k = kKappa * r;
    builder.moveTo(cx + r, cy);
    builder.curveTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    builder.curveTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    builder.curveTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    builder.curveTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    builder.close();
}

void addRect(double x, double y, double w, double h, double rx, IconPath& out) {
    PathBuilder builder(out);
    // Keeps opposite corners from overlapping: a 4 x 10 rectangle with rx 3 gets 2, and its short
    // sides shrink to nothing between the curves.
    rx = std::min({rx, w / 2, h / 2});
    const double k = kKappa * rx;
    builder.moveTo(x + rx, y);
    builder.lineTo(x + w - rx, y);
    if (rx > 0)
        builder.curveTo(x + w - rx + k, y, x + w, y + rx - k, x + w, y + rx);
    builder.lineTo(x + w, y + h - rx);
    if (rx > 0)
        builder.curveTo(x + w, y + h - rx + k, x + w - rx + k, y + h, x + w - rx, y + h);
    builder.lineTo(x + rx, y + h);
    if (rx > 0)
        builder.curveTo(x + rx - k, y + h, x, y + h - rx + k, x, y + h - rx);
    builder.lineTo(x, y + rx);
    if (rx > 0)
        builder.curveTo(x, y + rx - k, x + rx - k, y, x + rx, y);
    builder.close();
}

void addElement(const Element& element, IconPath& out) {
    const auto& v = element.values;
    switch (element.kind) {
        case Element::Kind::path:
            return addPathData(element.d, out);
        case Element::Kind::circle:
            return addCircle(v[0], v[1], v[2], out);
        case Element::Kind::rect:
            return addRect(v[0], v[1], v[2], v[3], v[4], out);
        // Left open, so both ends get the stroke's round caps.
        case Element::Kind::line: {
            PathBuilder builder(out);
            builder.moveTo(v[0], v[1]);
            builder.lineTo(v[2], v[3]);
            return;
        }
    }
}

// Adds to the context's current path without clearing it. Cairo transforms points as they are
// added, so the matrix must be set beforehand.
void appendTo(cairo_t* context, const IconPath& path) {
    for (const auto& step : path) {
        const auto& p = step.points;
        switch (step.op) {
            case PathStep::Op::move:
                cairo_move_to(context, p[0], p[1]);
                break;
            case PathStep::Op::line:
                cairo_line_to(context, p[0], p[1]);
                break;
            case PathStep::Op::curve:
                cairo_curve_to(context, p[0], p[1], p[2], p[3], p[4], p[5]);
                break;
            case PathStep::Op::close:
                cairo_close_path(context);
                break;
        }
    }
}

}  // namespace

const std::array<LucideIcon, kLucideIconCount>& allLucideIcons() {
    static const auto icons = [] {
        std::array<LucideIcon, kLucideIconCount> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<LucideIcon>(i);
        return all;
    }();
    return icons;
}

std::string_view rawValue(LucideIcon icon) {
    return kNames[static_cast<std::size_t>(icon)];
}

// Returns nullopt for an unknown name, so text from outside can be tried without a check first.
std::optional<LucideIcon> lucideIcon(std::string_view raw) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == raw)
            return static_cast<LucideIcon>(i);
    return std::nullopt;
}

LucideGeometry geometry(LucideIcon icon) {
    LucideGeometry result;
    for (const auto& element : drawings()[static_cast<std::size_t>(icon)]) {
        addElement(element, result.outline);
        if (element.filled)
            addElement(element, result.fill);
    }
    return result;
}

void draw(LucideIcon icon, cairo_t* context, const cairo_rectangle_t& rect,
          const IconColor& color) {
    const auto shape = geometry(icon);
    cairo_save(context);
    cairo_translate(context, rect.x, rect.y);
    // Maps the 24-unit view box onto the rectangle: at 48 x 48 the factor is 2 and strokes come
    // out 4 wide. Width and height must not be zero, as cairo puts the context into an error state
    // for such a scale.
    cairo_scale(context, rect.width / 24, rect.height / 24);
    cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(context, 2);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
    // The path is not part of the state cairo_save keeps, so one the caller had begun is lost
    // here.
    cairo_new_path(context);
    appendTo(context, shape.fill);
    // Filling also empties the path, so the outline below starts from nothing.
    cairo_fill(context);
    // One stroke for every element, so a translucent colour is laid once where they overlap.
    appendTo(context, shape.outline);
    cairo_stroke(context);
    cairo_restore(context);
}

void TemplateImage::draw(cairo_t* context, double x, double y, const IconColor& tint) const {
    // The mask is drawn in opaque black, then only its alpha takes the tint.
    cairo_save(context);
    // Opaque drawing makes alpha 1 wherever fill and stroke overlap, so a tint of alpha 0.5 comes
    // out as 0.5 all over instead of building up there.
    cairo_push_group_with_content(context, CAIRO_CONTENT_ALPHA);
    // Qualified because the member of the same name hides the free function; the empty colour is
    // the default, opaque black.
    pimo_capture_native::draw(icon, context, {x, y, side, side}, {});
    // Popping hands over a reference to the pattern, which is released once the mask is painted.
    cairo_pattern_t* mask = cairo_pop_group(context);
    cairo_set_source_rgba(context, tint.red, tint.green, tint.blue, tint.alpha);
    cairo_mask(context, mask);
    cairo_pattern_destroy(mask);
    cairo_restore(context);
}

const TemplateImage& templateImage(LucideIcon icon) {
    requireMainThread();
    static std::map<LucideIcon, TemplateImage> cache;  // main thread only
    // A std::map does not move its elements on insertion, so references handed out earlier stay
    // valid as more icons are added.
    return cache.try_emplace(icon, TemplateImage{icon, 24}).first->second;
}

// Goes through the shared image, so it too is bound to the main thread; the size is changed on the
// copy, leaving the shared one at 24.
TemplateImage templateImage(LucideIcon icon, double side) {
    TemplateImage copy = templateImage(icon);
    copy.side = side;
    return copy;
}

// Reads the colour for the style's present state, such as disabled or hovered, so it must be asked
// again when the state changes. The style context belongs to the widget and is not released here.
IconColor foregroundColor(GtkWidget* widget) {
    GdkRGBA rgba{};
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

}  // namespace pimo_capture_native
