// The draw primitives on the cell grid: outlines as box-drawing characters or full blocks
// in the pen colour, filled areas as spaces with the fill colour behind them.
#include <algorithm>
#include <cmath>

#include "gui/draw.h"
#include "gui/face_access.h"
#include "gui/text_runs.h"

namespace kel::gui {

namespace {

constexpr u32 FULL_BLOCK = 0x2588;

void plot(DrawContext& c, i32 x, i32 y) {
    if (ScreenCell* cell = screen().at(x, y)) {
        cell->code = FULL_BLOCK;
        cell->fg = c.pen_color;
        cell->attrs &= ~ATTR_COVERED;
    }
}

// Both ends are included and may come in either order. Writing a space removes the old character;
// the cell's foreground and attributes are left as they are.
void fill_span(DrawContext& c, i32 x0, i32 x1, i32 y) {
    if (x0 > x1) std::swap(x0, x1);
    for (i32 x = x0; x <= x1; ++x)
        if (ScreenCell* cell = screen().at(x, y)) {
            cell->code = ' ';
            cell->bg = c.fill_color;
        }
}

}  // namespace

// Bresenham's line with one error term for both axes; both ends are plotted. From 0,0 to 4,2 it
// visits 0,0 then 1,1 then 2,1 then 3,2 and 4,2.
void draw_line(DrawContext& c, i32 x0, i32 y0, i32 x1, i32 y1) {
    const Screen& s = screen();
    // Far outside the grid nothing can show: the walk is not started (a huge coordinate
    // would take for ever).
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= s.width && x1 >= s.width) ||
        (y0 >= s.height && y1 >= s.height))
        return;
    // Ends may be 2e9 apart and the error is doubled below, which would not fit 32 bits. dy is
    // kept negative, so one error value can be compared against both axes.
    i64 dx = std::llabs(i64(x1) - x0), dy = -std::llabs(i64(y1) - y0);
    i32 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    i64 err = dx + dy;
    i64 x = x0, y = y0;
    // Each round moves at least one cell along an axis, so this bounds the time spent. A line that
    // begins more than 100000 steps before the grid ends without reaching it.
    for (i64 steps = 0; steps < 100000; ++steps) {
        // Past the right or bottom edge and still moving away, the line cannot return. Negative
        // positions are only skipped below, because a line coming from there may still enter.
        if (x >= s.width && sx > 0) return;
        if (y >= s.height && sy > 0) return;
        if (x >= 0 && y >= 0) plot(c, i32(x), i32(y));
        if (x == x1 && y == y1) return;
        i64 e2 = 2 * err;
        if (e2 >= dy) {
            if (x == x1) return;
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            if (y == y1) return;
            err += dx;
            y += sy;
        }
    }
}

// Corners may come in any order and both are part of the box: 0x0 to 4x2 covers 5 columns and 3
// rows. The given coordinates are relative to the context's origin, the clip box is in screen
// cells.
void draw_box(DrawContext& c, i32 x0, i32 y0, i32 x1, i32 y1) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // Entirely beside the clip box (a box whose far edge is column or row 0 still shows
    // that edge).
    if (x0 > c.clip[2] - c.clip[0] || x1 < 0 || y0 > c.clip[3] - c.clip[1] || y1 < 0) return;
    i64 ax0 = i64(x0) + c.origin_x, ay0 = i64(y0) + c.origin_y;
    i64 ax1 = i64(x1) + c.origin_x, ay1 = i64(y1) + c.origin_y;
    const Screen& s = screen();
    // Only the loop range is cut to the clip box; ax0 to ay1 keep the true edges. A box that is
    // partly outside therefore shows no false border where it is cut. The clip's right and bottom
    // are exclusive, hence the -1.
    i64 sx = std::max<i64>(ax0, c.clip[0]), sy = std::max<i64>(ay0, c.clip[1]);
    i64 ex = std::min<i64>(ax1, std::min(s.width - 1, c.clip[2] - 1));
    i64 ey = std::min<i64>(ay1, std::min(s.height - 1, c.clip[3] - 1));
    for (i64 y = sy; y <= ey; ++y)
        for (i64 x = sx; x <= ex; ++x) {
            ScreenCell* cell = screen().at(i32(x), i32(y));
            if (!cell) continue;
            // The fill comes first and the pen second, so an edge cell ends up with the line
            // character on the fill colour.
            if (c.fill) {
                cell->code = ' ';
                cell->bg = c.fill_color;
            }
            if (!c.pen) continue;
            // Corners are tested before sides. A box one row high has top and bottom on the same
            // row and gets the two upper corners with a horizontal line between; a single cell
            // shows the upper left corner.
            bool top = y == ay0, bottom = y == ay1, left = x == ax0, right = x == ax1;
            u32 ch = 0;
            if (top && left) ch = 0x250C;
            else if (top && right) ch = 0x2510;
            else if (bottom && left) ch = 0x2514;
            else if (bottom && right) ch = 0x2518;
            else if (left || right) ch = 0x2502;
            else if (top || bottom) ch = 0x2500;
            if (ch) {
                cell->code = ch;
                cell->fg = c.pen_color;
                cell->attrs &= ~ATTR_COVERED;
            }
        }
}

// Fills row by row between the long edge, from the top to the bottom vertex, and whichever of the
// two short edges covers the row. This is why the vertices are sorted by y first.
void fill_triangle(DrawContext& c, const i32 xs[3], const i32 ys[3]) {
    i64 px[3] = {xs[0], xs[1], xs[2]}, py[3] = {ys[0], ys[1], ys[2]};
    // Sorted by y.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2 - a; ++b)
            if (py[b] > py[b + 1]) {
                std::swap(py[b], py[b + 1]);
                std::swap(px[b], px[b + 1]);
            }
    const Screen& s = screen();
    if (c.fill) {
        i64 total = py[2] - py[0];
        // The bottom vertex's row is left out, and three points on one row give no rows at all,
        // which also keeps the division by `total` from meeting a zero.
        for (i64 i = 0; i < total; ++i) {
            i64 row = py[0] + i;
            if (row < 0) continue;
            if (row >= s.height) break;
            bool second = i > py[1] - py[0] || py[1] == py[0];
            i64 segment = second ? py[2] - py[1] : py[1] - py[0];
            if (segment == 0) segment = 1;
            // `a` lies on the long edge, `b` on the short one. For 0,0 and 4,2 and 0,4, row 1
            // gives a = 0 and b = 4 * 1 / 2 = 2; row 3 is in the second part and gives b = 4 - 4 *
            // 1 / 2 = 2. Multiplying before dividing keeps the fraction.
            i64 a = px[0] + (px[2] - px[0]) * i / total;
            i64 b = second ? px[1] + (px[2] - px[1]) * (i - (py[1] - py[0])) / segment
                           : px[0] + (px[1] - px[0]) * i / segment;
            // Cut to the grid while still 64 bits wide, so the casts below cannot lose anything
            // and fill_span does not loop over columns off the grid.
            i64 lo = std::max<i64>(std::min(a, b), 0), hi = std::min<i64>(std::max(a, b), s.width - 1);
            if (lo <= hi) fill_span(c, i32(lo), i32(hi), i32(row));
        }
    }
    // Drawn after the fill, which would otherwise overwrite the outline with spaces.
    if (c.pen) {
        draw_line(c, i32(px[0]), i32(py[0]), i32(px[1]), i32(py[1]));
        draw_line(c, i32(px[1]), i32(py[1]), i32(px[2]), i32(py[2]));
        draw_line(c, i32(px[2]), i32(py[2]), i32(px[0]), i32(py[0]));
    }
}

void draw_ellipse(DrawContext& c, i32 cx, i32 cy, i32 rx, i32 ry) {
    if (rx < 0 || ry < 0) return;
    const Screen& s = screen();
    // Nothing of it can reach the grid.
    if (i64(cx) + rx < 0 || i64(cy) + ry < 0 || i64(cx) - rx >= s.width || i64(cy) - ry >= s.height) return;
    if (rx == 0 || ry == 0) {
        // A zero radius is the straight segment between the ends.
        if (c.pen) draw_line(c, cx - rx, cy - ry, cx + rx, cy + ry);
        return;
    }
    // Bounds the loops below, which run in proportion to the radii. On a grid of 80 by 24 the cap
    // is 4 * 104 + 8 = 424.
    rx = std::min(rx, 4 * (s.width + s.height) + 8);
    ry = std::min(ry, 4 * (s.width + s.height) + 8);
    // Mirrors one point of the quarter arc into all four quarters. The filled columns lie strictly
    // between the two outline columns: with centre 10 and x = 3 they are 8 to 12.
    auto quad = [&](i64 x, i64 y) {
        if (c.fill && x > 0) {
            i64 lo = std::max<i64>(cx - x + 1, 0), hi = std::min<i64>(cx + x - 1, s.width - 1);
            for (i64 row : {i64(cy) + y, i64(cy) - y})
                if (row >= 0 && row < s.height && lo <= hi) fill_span(c, i32(lo), i32(hi), i32(row));
        }
        if (c.pen)
            for (i64 px : {i64(cx) + x, i64(cx) - x})
                for (i64 py : {i64(cy) + y, i64(cy) - y})
                    if (px >= 0 && py >= 0 && px < s.width && py < s.height) plot(c, i32(px), i32(py));
    };
    // Midpoint ellipse, two regions.
    double a2 = double(rx) * rx, b2 = double(ry) * ry;
    i64 x = 0, y = ry;
    double d1 = b2 - a2 * ry + 0.25 * a2;
    double dx = 2 * b2 * x, dy = 2 * a2 * y;
    // While the arc is flatter than it is steep, x moves every round and y only when the midpoint
    // falls outside. Radii 2 and 1 give 0,1 and 1,1 here and 2,0 in the second loop, which mirrors
    // to 8 cells.
    while (dx < dy) {
        quad(x, y);
        if (d1 < 0) {
            ++x;
            dx += 2 * b2;
            d1 += dx + b2;
        } else {
            ++x;
            --y;
            dx += 2 * b2;
            dy -= 2 * a2;
            d1 += dx - dy + b2;
        }
    }
    double d2 = b2 * (x + 0.5) * (x + 0.5) + a2 * (y - 1.0) * (y - 1.0) - a2 * b2;
    // In the steep part y moves every round instead. Row 0 is included, since it holds the
    // leftmost and rightmost points.
    while (y >= 0) {
        quad(x, y);
        if (d2 > 0) {
            --y;
            dy -= 2 * a2;
            d2 += a2 - dy;
        } else {
            --y;
            ++x;
            dx += 2 * b2;
            dy -= 2 * a2;
            d2 += dx - dy + a2;
        }
    }
}

void draw_text_at(DrawContext& c, i32 x, i32 y, const Cell* text) {
    TextTemplate t;
    t.attrs = c.text_attrs | TEXT_SGR;
    t.align = ALIGN_WRAP;
    // A font's colour wins, then the pen's, and with the pen off 0 is passed.
    t.fg = c.font_color ? c.text_color : c.pen ? c.pen_color : 0;
    std::vector<u32> chars;
    // For a face object the string is its `text` field and its own paragraph alignment replaces
    // the default; wrapping stays on in both cases.
    if (text && type_of(text) == T_OBJECT) {
        chars = text_of(field(text, "text"));
        t.align = para_align(text) | ALIGN_WRAP;
    } else {
        chars = text_of(text);
    }
    // The cells behind the text keep their background.
    const Screen& s = screen();
    i64 ax = i64(x) + c.origin_x, ay = i64(y) + c.origin_y;
    // Starts beyond the right or bottom edge or very far to the other side are dropped, which also
    // makes the narrowing to 32 bits below exact.
    if (ax >= s.width || ay >= s.height || ax < -100000 || ay < -100000) return;
    draw_text_run(chars, i32(ax), i32(ay), c.clip, t);
}

}  // namespace kel::gui
