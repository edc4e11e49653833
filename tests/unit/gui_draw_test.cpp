// The GUI's drawing into the cell grid: box-drawing outlines, lines, ellipses, triangles,
// text runs with embedded SGR sequences, and the text measures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/draw.h"
#include "gui/screen.h"
#include "gui/text_runs.h"

namespace {

using namespace kel;
using namespace kel::gui;

class GuiDraw : public ::testing::Test {
protected:
    void SetUp() override {
        Screen& s = screen();
        s = Screen{};
        s.console_active = true;
        s.console_width = 40;
        s.console_height = 12;
        resize_buffer(20, 10);
        clear_buffer();
        ctx.clip[2] = 20;
        ctx.clip[3] = 10;
        ctx.pen_color = color_palette(9);
    }
    void TearDown() override {
        free_buffer();
        screen() = Screen{};
    }
    // Row y as text: a space for an empty cell, "#" for a full block, "~" for a filled one.
    static std::u32string row(i32 y, i32 from = 0, i32 to = 20) {
        std::u32string out;
        for (i32 x = from; x < to; ++x) {
            const ScreenCell* c = screen().at(x, y);
            out += c->code == 0 ? U'.' : c->code == 0x2588 ? U'#' : char32_t(c->code);
        }
        return out;
    }
    DrawContext ctx;
};

TEST_F(GuiDraw, BoxOutlineIsInclusiveOfItsLastRowAndColumn) {
    draw_box(ctx, 0, 0, 4, 2);
    EXPECT_EQ(row(0, 0, 6), U"┌───┐.");
    EXPECT_EQ(row(1, 0, 6), U"│...│.");
    EXPECT_EQ(row(2, 0, 6), U"└───┘.");
    EXPECT_EQ(row(3, 0, 6), U"......");
    EXPECT_EQ(screen().at(0, 0)->fg, color_palette(9));
}

TEST_F(GuiDraw, BoxFillWithoutPenAndClipping) {
    ctx.pen = false;
    ctx.fill = true;
    ctx.fill_color = color_palette(2);
    draw_box(ctx, 1, 1, 2, 2);
    EXPECT_EQ(row(1, 0, 4), U".  .");
    EXPECT_EQ(screen().at(2, 2)->bg, color_palette(2));
    // Entirely left of the clip box: nothing.
    clear_buffer();
    ctx.pen = true;
    ctx.clip[0] = 5;
    ctx.origin_x = 5;
    draw_box(ctx, -6, 0, -2, 2);
    EXPECT_EQ(row(0), std::u32string(20, U'.'));
    // Huge corners stay within the grid and the clip box.
    draw_box(ctx, -1000000000, -1000000000, 1000000000, 1000000000);
    EXPECT_EQ(screen().at(4, 4)->code, 0u);
}

TEST_F(GuiDraw, LinesEllipsesAndTriangles) {
    draw_line(ctx, 0, 0, 3, 0);
    EXPECT_EQ(row(0, 0, 5), U"####.");
    clear_buffer();
    // circle 10x5 2: 4 cells across and 2 up and down from its centre.
    draw_ellipse(ctx, 10, 5, 4, 2);
    EXPECT_EQ(screen().at(6, 5)->code, 0x2588u);
    EXPECT_EQ(screen().at(14, 5)->code, 0x2588u);
    EXPECT_EQ(screen().at(10, 3)->code, 0x2588u);
    EXPECT_EQ(screen().at(10, 7)->code, 0x2588u);
    EXPECT_EQ(screen().at(5, 5)->code, 0u);
    EXPECT_EQ(screen().at(10, 2)->code, 0u);
    clear_buffer();
    // A zero radius draws the straight segment.
    draw_ellipse(ctx, 3, 3, 0, 2);
    EXPECT_EQ(row(1, 0, 5) + row(5, 0, 5), U"...#....#.");
    clear_buffer();
    // Far outside, nothing and no long walk.
    draw_line(ctx, -2000000000, 5, 2000000000, 5);
    draw_ellipse(ctx, 1000000000, 5, 1000000000, 1000000000);
    ctx.fill = true;
    ctx.fill_color = color_palette(4);
    i32 xs[3] = {0, 6, 0}, ys[3] = {0, 3, 6};
    fill_triangle(ctx, xs, ys);
    EXPECT_EQ(screen().at(1, 3)->bg, color_palette(4));
    EXPECT_EQ(screen().at(0, 0)->code, 0x2588u);
}

std::vector<u32> u32s(const std::u32string& s) { return std::vector<u32>(s.begin(), s.end()); }

TEST_F(GuiDraw, TextRunsWithEmbeddedSgr) {
    i32 clip[4] = {0, 0, 20, 10};
    draw_text_run(u32s(U"ab\x1b[31mc\x1b[38;5;208md"), 0, 0, clip, TextTemplate{TEXT_SGR, 0, 0, color_palette(7)});
    EXPECT_EQ(row(0, 0, 5), U"abcd.");
    EXPECT_EQ(screen().at(1, 0)->fg, color_palette(7));
    EXPECT_EQ(screen().at(2, 0)->fg, color_slot(1));
    EXPECT_EQ(screen().at(3, 0)->fg, color_palette(208));
    // Without the flag the sequence's characters are drawn as they are (ESC itself has no
    // width, so the next character takes its cell).
    draw_text_run(u32s(U"x\x1b[1my"), 0, 1, clip, TextTemplate{});
    EXPECT_EQ(row(1, 0, 6), U"x[1my.");
    // A double-width character that would pass the clip's right edge is not drawn; one
    // inside covers the cell after it.
    i32 narrow[4] = {0, 0, 3, 10};
    draw_text_run(u32s(U"a中b中"), 0, 2, narrow, TextTemplate{});
    EXPECT_EQ(screen().at(1, 2)->code, 0x4E2Du);
    EXPECT_EQ(screen().at(2, 2)->attrs, ATTR_COVERED);
    EXPECT_EQ(screen().at(3, 2)->code, 0u);
    // Wrapped at the clip box; rows past its bottom are not drawn.
    i32 box[4] = {0, 3, 4, 5};
    draw_text_run(u32s(U"abcdefghij"), 0, 3, box, TextTemplate{0, ALIGN_WRAP, 0, 0});
    EXPECT_EQ(row(3, 0, 5) + row(4, 0, 5) + row(5, 0, 5), U"abcd.efgh......");
}

TEST(GuiText, Measures) {
    i32 w, n;
    wrapped_measure({'a', 'b', 'c'}, 2, &w, &n);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(n, 2);
    wrapped_measure({0x4E2D}, 1, &w, &n);  // wider than the limit on an empty line
    EXPECT_EQ(n, 1);
    text_size({'a', '\n', 'b', 'c', 'd'}, &w, &n);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(n, 2);
    i32 taken = 0;
    EXPECT_EQ(text_extent({'a', 0x4E2D, 'b'}, 0, 2, &taken, nullptr), 1);
    EXPECT_EQ(taken, 1);
    TextStyle st;
    apply_sgr(st, 1);
    apply_sgr(st, 9);
    apply_sgr(st, 21);
    EXPECT_EQ(st.attrs, ATTR_STRIKE);
    apply_sgr(st, 97);
    apply_sgr(st, 101);
    EXPECT_EQ(st.fg, color_palette(15));
    EXPECT_EQ(st.bg, color_slot(11));
    apply_sgr(st, 0);
    EXPECT_EQ(st.fg | st.bg | st.attrs, 0u);
}

}  // namespace
