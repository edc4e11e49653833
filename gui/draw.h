// The draw dialect on the cell grid: the primitives that paint (lines, boxes, triangles,
// ellipses, text) and the evaluator that checks every command of a draw block.
#pragma once
#include <vector>

#include "gui/backend.h"

namespace kel::gui {

struct DrawContext {
    i32 origin_x = 0, origin_y = 0;
    i32 clip[4] = {0, 0, 0, 0};  // left, top, right, bottom (exclusive)
    bool pen = true;
    u32 pen_color = 0;
    u32 fill_color = 0;
    bool fill = false;
    u32 text_color = 0;
    bool font_color = false;
    u32 text_attrs = 0;
};

void draw_line(DrawContext& c, i32 x0, i32 y0, i32 x1, i32 y1);
void draw_box(DrawContext& c, i32 x0, i32 y0, i32 x1, i32 y1);
void fill_triangle(DrawContext& c, const i32 xs[3], const i32 ys[3]);
void draw_ellipse(DrawContext& c, i32 cx, i32 cy, i32 rx, i32 ry);
void draw_text_at(DrawContext& c, i32 x, i32 y, const Cell* text);

// Evaluates a draw block into the grid; raises draw-invalid or draw-infinite (quietly
// stops when `system/view/silent?` is set).
void eval_draw(DrawContext& c, const Cell* block);
// The draw dialect on an image: checked, nothing painted on this backend.
void draw_on_image(const Cell* image, const Cell* block);
// A rich-text face's style data applied to its cells (one per character).
void apply_rich_styles(std::vector<ScreenCell>& cells, const Cell* styles);

}  // namespace kel::gui
