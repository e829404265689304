#include "platform-linux/native/src/panels/IconSet.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <string>

#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

// One element of a drawing as published: a path in SVG path syntax, a circle, a rectangle with
// rounded corners, or a line. Filled elements go into both paths of the geometry.
struct Element {
    enum class Kind : std::uint8_t { path, circle, rect, line };
    Kind kind;
    std::string_view d;
    std::array<double, 5> values;
    bool filled;
};

constexpr bool kFilled = true;

constexpr Element path(std::string_view d, bool filled = false) {
    return {Element::Kind::path, d, {}, filled};
}
constexpr Element circle(double cx, double cy, double r, bool filled = false) {
    return {Element::Kind::circle, {}, {cx, cy, r, 0, 0}, filled};
}
constexpr Element rect(double x, double y, double width, double height, double rx,
                       bool filled = false) {
    return {Element::Kind::rect, {}, {x, y, width, height, rx}, filled};
}
constexpr Element line(double x1, double y1, double x2, double y2, bool filled = false) {
    return {Element::Kind::line, {}, {x1, y1, x2, y2, 0}, filled};
}

// The drawings: Lucide's published elements in their order; `help` and `select` in their earlier
// published forms, `success` our own.
constexpr Element undoElements[] = {
    path("M9 14 4 9l5-5"),
    path("M4 9h10.5a5.5 5.5 0 0 1 5.5 5.5 5.5 5.5 0 0 1-5.5 5.5H11"),
};
constexpr Element redoElements[] = {
    path("m15 14 5-5-5-5"),
    path("M20 9H9.5A5.5 5.5 0 0 0 4 14.5 5.5 5.5 0 0 0 9.5 20H13"),
};
constexpr Element saveElements[] = {
    path("M12 15V3"),
    path("M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"),
    path("m7 10 5 5 5-5"),
};
constexpr Element linkElements[] = {
    path("m11 6 1.5-1.5a5 5 0 0 1 8.415 3.51A5 5 0 0 1 19.5 11.5L18 13"),
    path("m13 18-1.5 1.5a5 5 0 0 1-8.415-3.51A5 5 0 0 1 4.5 12.5L6 11"),
    path("m9 15 6-6"),
};
constexpr Element closeElements[] = {
    path("M18 6 6 18"),
    path("m6 6 12 12"),
};
constexpr Element chevronElements[] = {
    path("m6 9 6 6 6-6"),
};
constexpr Element checkElements[] = {
    path("M20 6 9 17l-5-5"),
};
constexpr Element plusElements[] = {
    path("M5 12h14"),
    path("M12 5v14"),
};
constexpr Element helpElements[] = {
    circle(12, 12, 10),
    path("M9.09 9a3 3 0 0 1 5.83 1c0 2-3 3-3 3"),
    path("M12 17h.01"),
};
constexpr Element folderElements[] = {
    path("M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 "
         "2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"),
};
constexpr Element gearElements[] = {
    path("M9.671 4.136a2.34 2.34 0 0 1 4.659 0 2.34 2.34 0 0 0 3.319 1.915 2.34 2.34 0 0 1 2.33 "
         "4.033 2.34 2.34 0 0 0 0 3.831 2.34 2.34 0 0 1-2.33 4.033 2.34 2.34 0 0 0-3.319 1.915 "
         "2.34 2.34 0 0 1-4.659 0 2.34 2.34 0 0 0-3.32-1.915 2.34 2.34 0 0 1-2.33-4.033 2.34 2.34 "
         "0 0 0 0-3.831A2.34 2.34 0 0 1 6.35 6.051a2.34 2.34 0 0 0 3.319-1.915"),
    circle(12, 12, 3),
};
constexpr Element keyboardElements[] = {
    path("M10 8h.01"),  path("M12 12h.01"), path("M14 8h.01"),
    path("M16 12h.01"), path("M18 8h.01"),  path("M6 8h.01"),
    path("M7 16h10"),   path("M8 12h.01"),  rect(2, 4, 20, 16, 2),
};
constexpr Element personElements[] = {
    circle(12, 8, 5),
    path("M20 21a8 8 0 0 0-16 0"),
};
constexpr Element shieldElements[] = {
    path("M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 "
         "4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z"),
    path("m9 12 2 2 4-4"),
};
constexpr Element videoElements[] = {
    path("m16 13 5.223 3.482a.5.5 0 0 0 .777-.416V7.87a.5.5 0 0 0-.752-.432L16 10.5"),
    rect(2, 6, 14, 12, 2),
};
constexpr Element playElements[] = {
    path("M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z"),
};
constexpr Element pauseElements[] = {
    rect(14, 3, 5, 18, 1),
    rect(5, 3, 5, 18, 1),
};
constexpr Element splitElements[] = {
    circle(6, 6, 3),  path("M8.12 8.12 12 12"), path("M20 4 8.12 15.88"),
    circle(6, 18, 3), path("M14.8 14.8 20 20"),
};
constexpr Element trashElements[] = {
    path("M10 11v6"),
    path("M14 11v6"),
    path("M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6"),
    path("M3 6h18"),
    path("M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"),
};
constexpr Element revertElements[] = {
    path("M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8"),
    path("M3 3v5h5"),
};
constexpr Element zoomOutElements[] = {
    circle(11, 11, 8),
    line(21, 21, 16.65, 16.65),
    line(8, 11, 14, 11),
};
constexpr Element zoomInElements[] = {
    circle(11, 11, 8),
    line(21, 21, 16.65, 16.65),
    line(11, 8, 11, 14),
    line(8, 11, 14, 11),
};
constexpr Element videoFileElements[] = {
    rect(3, 3, 18, 18, 2), path("M7 3v18"),  path("M3 7.5h4"),  path("M3 12h18"),
    path("M3 16.5h4"),     path("M17 3v18"), path("M17 7.5h4"), path("M17 16.5h4"),
};
constexpr Element regionElements[] = {
    path("M3 7V5a2 2 0 0 1 2-2h2"),
    path("M17 3h2a2 2 0 0 1 2 2v2"),
    path("M21 17v2a2 2 0 0 1-2 2h-2"),
    path("M7 21H5a2 2 0 0 1-2-2v-2"),
};
constexpr Element windowElements[] = {
    rect(2, 4, 20, 16, 2),
    path("M14 4v4"),
    path("M18 4v4"),
    path("M2 8h20"),
};
constexpr Element screenElements[] = {
    rect(2, 3, 20, 14, 2),
    line(8, 21, 16, 21),
    line(12, 17, 12, 21),
};
constexpr Element audioElements[] = {
    path("M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 "
         "1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z"),
    path("M16 9a5 5 0 0 1 0 6"),
    path("M19.364 18.364a9 9 0 0 0 0-12.728"),
};
constexpr Element imageElements[] = {
    rect(3, 3, 18, 18, 2),
    circle(9, 9, 2),
    path("m21 15-3.086-3.086a2 2 0 0 0-2.828 0L6 21"),
};
constexpr Element backgroundElements[] = {
    path("M11 7 6 2"),
    path("M18.992 12H2.041"),
    path("M21.145 18.38A3.34 3.34 0 0 1 20 16.5a3.3 3.3 0 0 1-1.145 1.88c-.575.46-.855 1.02-.855 "
         "1.595A2 2 0 0 0 20 22a2 2 0 0 0 2-2.025c0-.58-.285-1.13-.855-1.595"),
    path("m8.5 4.5 2.148-2.148a1.205 1.205 0 0 1 1.704 0l7.296 7.296a1.205 1.205 0 0 1 0 "
         "1.704l-7.592 7.592a3.615 3.615 0 0 1-5.112 0l-3.888-3.888a3.615 3.615 0 0 1 0-5.112L5.67 "
         "7.33"),
};
constexpr Element selectElements[] = {
    path("M4.037 4.688a.495.495 0 0 1 .651-.651l16 6.5a.5.5 0 0 1-.063.947l-6.124 1.58a2 2 0 0 "
         "0-1.438 1.435l-1.579 6.126a.5.5 0 0 1-.947.063z"),
};
constexpr Element openArrowElements[] = {
    path("M7 7h10v10"),
    path("M7 17 17 7"),
};
constexpr Element lineElements[] = {
    path("M22 2 2 22"),
};
constexpr Element rectElements[] = {
    rect(2, 5, 20, 14, 2),
};
constexpr Element textElements[] = {
    path("M12 4v16"),
    path("M4 7V5a1 1 0 0 1 1-1h14a1 1 0 0 1 1 1v2"),
    path("M9 20h6"),
};
constexpr Element highlighterElements[] = {
    path("m9 11-6 6v3h9l3-3"),
    path("m22 12-4.6 4.6a2 2 0 0 1-2.8 0l-5.2-5.2a2 2 0 0 1 0-2.8L14 4"),
};
constexpr Element penElements[] = {
    path("M13 21h8"),
    path("m15 5 4 4"),
    path("M21.174 6.812a1 1 0 0 0-3.986-3.987L3.842 16.174a2 2 0 0 0-.5.83l-1.321 4.352a.5.5 0 0 0 "
         ".623.622l4.353-1.32a2 2 0 0 0 .83-.497z"),
};
constexpr Element stopElements[] = {
    rect(3, 3, 18, 18, 2),
};
constexpr Element successElements[] = {
    circle(12, 12, 10),
    path("M16 9l-5.5 5.5L8 12"),
};
constexpr Element warningElements[] = {
    path("m21.73 18-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3"),
    path("M12 9v4"),
    path("M12 17h.01"),
};
constexpr Element moreElements[] = {
    circle(12, 12, 1),
    circle(19, 12, 1),
    circle(5, 12, 1),
};
constexpr Element imagesElements[] = {
    path("m22 11-1.296-1.296a2.4 2.4 0 0 0-3.408 0L11 16"),
    path("M4 8a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2"),
    circle(13, 7, 1, kFilled),
    rect(8, 2, 14, 14, 2),
};
constexpr Element missingFileElements[] = {
    path("M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 "
         "2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"),
    path("m9.5 10.5 5 5"),
    path("m14.5 10.5-5 5"),
};
constexpr Element copyElements[] = {
    rect(8, 8, 14, 14, 2),
    path("M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2"),
};
constexpr Element openElements[] = {
    path("M15 3h6v6"),
    path("M10 14 21 3"),
    path("M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6"),
};
constexpr Element removeElements[] = {
    circle(12, 12, 10),
    path("M8 12h8"),
};
constexpr Element mouseElements[] = {
    rect(5, 2, 14, 20, 7),
    path("M12 6v4"),
};
constexpr Element dragElements[] = {
    path("M18 11V6a2 2 0 0 0-2-2 2 2 0 0 0-2 2"),
    path("M14 10V4a2 2 0 0 0-2-2 2 2 0 0 0-2 2v2"),
    path("M10 10.5V6a2 2 0 0 0-2-2 2 2 0 0 0-2 2v8"),
    path("M18 8a2 2 0 1 1 4 0v6a8 8 0 0 1-8 8h-2c-2.8 0-4.5-.86-5.99-2.34l-3.6-3.6a2 2 0 0 1 "
         "2.83-2.82L7 15"),
};
constexpr Element previewElements[] = {
    path("M9 9.003a1 1 0 0 1 1.517-.859l4.997 2.997a1 1 0 0 1 0 1.718l-4.997 2.997A1 1 0 0 1 9 "
         "14.996z"),
    circle(12, 12, 10),
};
constexpr Element exportElements[] = {
    path("M12 3v12"),
    path("m17 8-5-5-5 5"),
    path("M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"),
};
constexpr Element toStartElements[] = {
    path(
        "M17.971 4.285A2 2 0 0 1 21 6v12a2 2 0 0 1-3.029 1.715l-9.997-5.998a2 2 0 0 1-.003-3.432z"),
    path("M3 20V4"),
};
constexpr Element toEndElements[] = {
    path("M21 4v16"),
    path("M6.029 4.285A2 2 0 0 0 3 6v12a2 2 0 0 0 3.029 1.715l9.997-5.998a2 2 0 0 0 .003-3.432z"),
};
constexpr Element microphoneElements[] = {
    path("M12 19v3"),
    path("M19 10v2a7 7 0 0 1-14 0v-2"),
    rect(9, 2, 6, 13, 3),
};
constexpr Element optionsElements[] = {
    path("M10 5H3"),   path("M12 19H3"), path("M14 3v4"), path("M16 17v4"), path("M21 12h-9"),
    path("M21 19h-5"), path("M21 5h-7"), path("M8 10v4"), path("M8 12H3"),
};
constexpr Element videoOffElements[] = {
    path("M10.66 6H14a2 2 0 0 1 2 2v2.5l5.248-3.062A.5.5 0 0 1 22 7.87v8.196"),
    path("M16 16a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h2"),
    path("m2 2 20 20"),
};

struct Drawing {
    std::string_view name;
    std::span<const Element> elements;
};

const std::array<Drawing, kLucideIconCount> kDrawings = {{
    {"undo", undoElements},
    {"redo", redoElements},
    {"save", saveElements},
    {"link", linkElements},
    {"close", closeElements},
    {"chevron", chevronElements},
    {"check", checkElements},
    {"plus", plusElements},
    {"help", helpElements},
    {"folder", folderElements},
    {"gear", gearElements},
    {"keyboard", keyboardElements},
    {"person", personElements},
    {"shield", shieldElements},
    {"video", videoElements},
    {"play", playElements},
    {"pause", pauseElements},
    {"split", splitElements},
    {"trash", trashElements},
    {"revert", revertElements},
    {"zoomOut", zoomOutElements},
    {"zoomIn", zoomInElements},
    {"videoFile", videoFileElements},
    {"region", regionElements},
    {"window", windowElements},
    {"screen", screenElements},
    {"audio", audioElements},
    {"image", imageElements},
    {"background", backgroundElements},
    {"select", selectElements},
    {"openArrow", openArrowElements},
    {"line", lineElements},
    {"rect", rectElements},
    {"text", textElements},
    {"highlighter", highlighterElements},
    {"pen", penElements},
    {"stop", stopElements},
    {"success", successElements},
    {"warning", warningElements},
    {"more", moreElements},
    {"images", imagesElements},
    {"missingFile", missingFileElements},
    {"copy", copyElements},
    {"open", openElements},
    {"remove", removeElements},
    {"mouse", mouseElements},
    {"drag", dragElements},
    {"preview", previewElements},
    {"export", exportElements},
    {"toStart", toStartElements},
    {"toEnd", toEndElements},
    {"microphone", microphoneElements},
    {"options", optionsElements},
    {"videoOff", videoOffElements},
}};

constexpr double kKappa = 0.5522847498307936;  // control distance of a quarter circle, radius 1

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
    double x_ = 0, y_ = 0, startX_ = 0, startY_ = 0;
};

void PathBuilder::arcTo(double rx, double ry, double rotationDeg, bool large, bool sweep, double x,
                        double y) {
    const double x0 = x_, y0 = y_;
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
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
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
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    const int segments =
        std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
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
    bool atCommand() {
        skip();
        return pos_ < d_.size() && std::isalpha(static_cast<unsigned char>(d_[pos_]));
    }
    char command() { return d_[pos_++]; }
    double number() {
        skip();
        double value = 0;
        const char* begin = d_.data() + pos_;
        auto [end, error] = std::from_chars(begin, d_.data() + d_.size(), value);
        if (error != std::errc{})
            std::abort();  // the drawings are ours: a typo is caught by the first test run
        pos_ += static_cast<std::size_t>(end - begin);
        return value;
    }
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
                double x1 = reader.number() + ox, y1 = reader.number() + oy;
                double x2 = reader.number() + ox, y2 = reader.number() + oy;
                double x = reader.number() + ox, y = reader.number() + oy;
                builder.curveTo(x1, y1, x2, y2, x, y);
                lastControlX = x2;
                lastControlY = y2;
                break;
            }
            case 'S': {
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
                std::abort();  // a command the drawings do not use
        }
        previous = upper;
    }
}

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
        case Element::Kind::line: {
            PathBuilder builder(out);
            builder.moveTo(v[0], v[1]);
            builder.lineTo(v[2], v[3]);
            return;
        }
    }
}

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
    return kDrawings[static_cast<std::size_t>(icon)].name;
}

std::optional<LucideIcon> lucideIcon(std::string_view raw) {
    for (std::size_t i = 0; i < kDrawings.size(); ++i)
        if (kDrawings[i].name == raw)
            return static_cast<LucideIcon>(i);
    return std::nullopt;
}

LucideGeometry geometry(LucideIcon icon) {
    LucideGeometry result;
    for (const auto& element : kDrawings[static_cast<std::size_t>(icon)].elements) {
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
    cairo_scale(context, rect.width / 24, rect.height / 24);
    cairo_set_source_rgba(context, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(context, 2);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
    cairo_new_path(context);
    appendTo(context, shape.fill);
    cairo_fill(context);
    // One stroke for every element, so a translucent colour is laid once where they overlap.
    appendTo(context, shape.outline);
    cairo_stroke(context);
    cairo_restore(context);
}

void TemplateImage::draw(cairo_t* context, double x, double y, const IconColor& tint) const {
    // The mask is drawn in opaque black, then only its alpha takes the tint.
    cairo_save(context);
    cairo_push_group_with_content(context, CAIRO_CONTENT_ALPHA);
    pimo_capture_native::draw(icon, context, {x, y, side, side}, {});
    cairo_pattern_t* mask = cairo_pop_group(context);
    cairo_set_source_rgba(context, tint.red, tint.green, tint.blue, tint.alpha);
    cairo_mask(context, mask);
    cairo_pattern_destroy(mask);
    cairo_restore(context);
}

const TemplateImage& templateImage(LucideIcon icon) {
    requireMainThread();
    static std::map<LucideIcon, TemplateImage> cache;  // main thread only
    return cache.try_emplace(icon, TemplateImage{icon, 24}).first->second;
}

TemplateImage templateImage(LucideIcon icon, double side) {
    TemplateImage copy = templateImage(icon);
    copy.side = side;
    return copy;
}

IconColor foregroundColor(GtkWidget* widget) {
    GdkRGBA rgba{};
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

}  // namespace pimo_capture_native
