#include "features/terminal/presentation/box_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarvik {

namespace {

// Arms of U+2500–U+257F: left, right, up, down; 0 none, 1 light, 2 heavy,
// 3 double. "a" marks the arcs and diagonals, drawn apart.
constexpr const char* kArms[128] = {
    "1100", "2200", "0011", "0022", "1100", "2200", "0011", "0022", // 2500
    "1100", "2200", "0011", "0022", "0101", "0201", "0102", "0202", // 2508
    "1001", "2001", "1002", "2002", "0110", "0210", "0120", "0220", // 2510
    "1010", "2010", "1020", "2020", "0111", "0211", "0121", "0112", // 2518
    "0122", "0221", "0212", "0222", "1011", "2011", "1021", "1012", // 2520
    "1022", "2021", "2012", "2022", "1101", "2101", "1201", "2201", // 2528
    "1102", "2102", "1202", "2202", "1110", "2110", "1210", "2210", // 2530
    "1120", "2120", "1220", "2220", "1111", "2111", "1211", "2211", // 2538
    "1121", "1112", "1122", "2121", "1221", "2112", "1212", "2221", // 2540
    "2212", "2122", "1222", "2222", "1100", "2200", "0011", "0022", // 2548
    "3300", "0033", "0301", "0103", "0303", "3001", "1003", "3003", // 2550
    "0310", "0130", "0330", "3010", "1030", "3030", "0311", "0133", // 2558
    "0333", "3011", "1033", "3033", "3301", "1103", "3303", "3310", // 2560
    "1130", "3330", "3311", "1133", "3333", "a", "a", "a",          // 2568
    "a", "a", "a", "a", "1000", "0010", "0100", "0001",             // 2570
    "2000", "0020", "0200", "0002", "1200", "0012", "2100", "0021", // 2578
};

int dashesOf(char32_t ch)
{
    switch (ch) {
    case 0x2504: case 0x2505: case 0x2506: case 0x2507: return 3;
    case 0x2508: case 0x2509: case 0x250A: case 0x250B: return 4;
    case 0x254C: case 0x254D: case 0x254E: case 0x254F: return 2;
    default: return 0;
    }
}

struct Metrics {
    int light;
    int heavy;
    int gap; // half the distance between the two lines of a double line
};

Metrics metricsFor(const QRect& cell)
{
    const int light = std::max(1, static_cast<int>(std::lround(std::min(cell.width(), cell.height()) / 9.0)));
    return {light, std::max(light + 1, light * 2), light + 1};
}

// The pixels from (x0, y0) up to, not including, (x1, y1); nothing when empty.
void fillSpan(QPainter& p, int x0, int y0, int x1, int y1, const QColor& color)
{
    if (x1 > x0 && y1 > y0)
        p.fillRect(QRect(x0, y0, x1 - x0, y1 - y0), color);
}

// A band of `thickness` pixels centred on `centre`.
int bandStart(int centre, int thickness)
{
    return centre - thickness / 2;
}

void paintArms(QPainter& p, char32_t ch, const QRect& cell, const QColor& color)
{
    const char* arms = kArms[ch - 0x2500];
    const int l = arms[0] - '0', r = arms[1] - '0', u = arms[2] - '0', d = arms[3] - '0';
    const Metrics m = metricsFor(cell);
    const int left = cell.left(), right = cell.left() + cell.width(), top = cell.top(),
              bottom = cell.top() + cell.height();
    const int cx = left + cell.width() / 2, cy = top + cell.height() / 2, g = m.gap;
    const int dashes = dashesOf(ch);
    auto thick = [&m](int w) { return w == 2 ? m.heavy : w == 0 ? 0 : m.light; };
    const bool vDouble = u == 3 || d == 3;
    const bool hDouble = l == 3 || r == 3;
    // The widest single line across each direction: an arm covers it.
    const int vThick = std::max({thick(u == 3 ? 0 : u), thick(d == 3 ? 0 : d), m.light});
    const int hThick = std::max({thick(l == 3 ? 0 : l), thick(r == 3 ? 0 : r), m.light});

    auto fill = [&p, &color](int x0, int y0, int x1, int y1) { fillSpan(p, x0, y0, x1, y1, color); };
    // A line from a to b (a < b) across, at `at`, `t` thick; dashed lines
    // leave a gap after each dash.
    auto line = [&](bool horizontal, int a, int b, int at, int t) {
        const int s = bandStart(at, t);
        const int n = std::max(1, dashes);
        const double step = double(b - a) / n;
        for (int i = 0; i < n; ++i) {
            const int from = a + static_cast<int>(std::lround(i * step));
            const int to = dashes ? a + static_cast<int>(std::lround((i + 0.6) * step)) : b;
            if (horizontal)
                fill(from, s, to, s + t);
            else
                fill(s, from, s + t, to);
        }
    };

    // One arm: `first` is the left (or up) arm, `edge` where it leaves the cell.
    auto arm = [&](bool horizontal, bool first, int w) {
        if (w == 0)
            return;
        const int c = horizontal ? cx : cy;
        const int edge = horizontal ? (first ? left : right) : (first ? top : bottom);
        const bool crossDouble = horizontal ? vDouble : hDouble;
        if (w != 3) {
            const int t = thick(w);
            const int cover = std::max(horizontal ? vThick : hThick, t);
            // A single arm ends at the near line of a double crossing line,
            // else covers the crossing line.
            const int reach = crossDouble ? (first ? c - g + 1 : c + g) : (first ? bandStart(c, cover) + cover
                                                                                   : bandStart(c, cover));
            line(horizontal, first ? edge : reach, first ? reach : edge, horizontal ? cy : cx, t);
            return;
        }
        const bool crossing = horizontal ? (u != 0 || d != 0) : (l != 0 || r != 0);
        for (int o = -1; o <= 1; o += 2) {
            int reach;
            if (!crossing) {
                reach = first ? c + 1 : c;
            } else if (!crossDouble) {
                // Both lines run over a single crossing line.
                reach = first ? bandStart(c, m.light) + m.light : bandStart(c, m.light);
            } else {
                // The line facing a crossing arm stops at it; the other runs
                // on to the far line and makes the corner.
                const bool blocked = horizontal ? (o < 0 ? u : d) != 0 : (o < 0 ? l : r) != 0;
                reach = blocked ? (first ? c - g + 1 : c + g) : (first ? c + g + 1 : c - g);
            }
            line(horizontal, first ? edge : reach, first ? reach : edge, (horizontal ? cy : cx) + o * g, m.light);
        }
    };
    arm(true, true, l);
    arm(true, false, r);
    arm(false, true, u);
    arm(false, false, d);
}

void paintArcOrDiagonal(QPainter& p, char32_t ch, const QRect& cell, const QColor& color)
{
    const Metrics m = metricsFor(cell);
    const double left = cell.left(), right = cell.left() + cell.width(), top = cell.top(),
                 bottom = cell.top() + cell.height();
    // The same centre pixel as the straight lines, its middle for odd widths.
    const int midX = cell.left() + cell.width() / 2;
    const int midY = cell.top() + cell.height() / 2;
    const double cx = midX + (m.light % 2 ? 0.5 : 0.0);
    const double cy = midY + (m.light % 2 ? 0.5 : 0.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(cell);
    p.setPen(QPen(color, m.light, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (ch) {
    case 0x256D: // ╭ down and right
        path.moveTo(right, cy);
        path.quadTo(cx, cy, cx, bottom);
        break;
    case 0x256E: // ╮ down and left
        path.moveTo(left, cy);
        path.quadTo(cx, cy, cx, bottom);
        break;
    case 0x256F: // ╯ up and left
        path.moveTo(left, cy);
        path.quadTo(cx, cy, cx, top);
        break;
    case 0x2570: // ╰ up and right
        path.moveTo(right, cy);
        path.quadTo(cx, cy, cx, top);
        break;
    case 0x2571: // ╱
        path.moveTo(left, bottom);
        path.lineTo(right, top);
        break;
    case 0x2572: // ╲
        path.moveTo(left, top);
        path.lineTo(right, bottom);
        break;
    default: // ╳
        path.moveTo(left, bottom);
        path.lineTo(right, top);
        path.moveTo(left, top);
        path.lineTo(right, bottom);
        break;
    }
    p.drawPath(path);
    p.restore();
}

void paintBlock(QPainter& p, char32_t ch, const QRect& cell, const QColor& color)
{
    const int x = cell.left(), y = cell.top(), w = cell.width(), h = cell.height();
    auto part = [](int size, int eighths) { return static_cast<int>(std::lround(size * eighths / 8.0)); };
    auto fill = [&p, &color](int x0, int y0, int x1, int y1) { fillSpan(p, x0, y0, x1, y1, color); };
    const int mx = x + w / 2, my = y + h / 2;
    if (ch == 0x2580) { // ▀
        fill(x, y, x + w, my);
    } else if (ch >= 0x2581 && ch <= 0x2588) { // ▁ … █: lower eighths
        fill(x, y + h - part(h, static_cast<int>(ch - 0x2580)), x + w, y + h);
    } else if (ch >= 0x2589 && ch <= 0x258F) { // ▉ … ▏: left eighths
        fill(x, y, x + part(w, static_cast<int>(0x2590 - ch)), y + h);
    } else if (ch == 0x2590) { // ▐
        fill(mx, y, x + w, y + h);
    } else if (ch >= 0x2591 && ch <= 0x2593) { // ░ ▒ ▓
        QColor shade = color;
        shade.setAlphaF(color.alphaF() * (ch - 0x2590) / 4.0);
        p.fillRect(cell, shade);
    } else if (ch == 0x2594) { // ▔
        fill(x, y, x + w, y + part(h, 1));
    } else if (ch == 0x2595) { // ▕
        fill(x + w - part(w, 1), y, x + w, y + h);
    } else {
        // Quadrants ▖ ▗ ▘ ▙ ▚ ▛ ▜ ▝ ▞ ▟: upper left, upper right, lower left, lower right.
        static constexpr uint8_t kQuadrants[10] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                                   0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
        const uint8_t q = kQuadrants[ch - 0x2596];
        if (q & 0b1000)
            fill(x, y, mx, my);
        if (q & 0b0100)
            fill(mx, y, x + w, my);
        if (q & 0b0010)
            fill(x, my, mx, y + h);
        if (q & 0b0001)
            fill(mx, my, x + w, y + h);
    }
}

} // namespace

bool isDrawnAsShape(char32_t ch)
{
    return ch >= 0x2500 && ch <= 0x259F;
}

void paintShapeCharacter(QPainter& p, char32_t ch, const QRect& cell, const QColor& color)
{
    if (!isDrawnAsShape(ch) || cell.isEmpty())
        return;
    if (ch >= 0x2580) {
        paintBlock(p, ch, cell, color);
        return;
    }
    if (kArms[ch - 0x2500][0] == 'a') {
        paintArcOrDiagonal(p, ch, cell, color);
        return;
    }
    paintArms(p, ch, cell, color);
}

} // namespace tarvik
