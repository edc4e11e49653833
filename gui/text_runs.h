// Text into the cell grid: runs placed by display width, wrapped or cut at a clip box,
// with SGR sequences embedded in the text applied as they come; the common widget draw.
#pragma once
#include <vector>

#include "gui/backend.h"

namespace kel::gui {

constexpr u32 TEXT_SGR = 0x1000;     // interpret embedded SGR sequences
constexpr u32 TEXT_NO_TEXT = 0x2000;  // the face text is not drawn (check, radio, group-box)
constexpr u32 ALIGN_RIGHT = 1, ALIGN_CENTER = 2, ALIGN_MIDDLE = 4, ALIGN_BOTTOM = 8, ALIGN_WRAP = 32;

struct TextStyle {
    u32 bg = 0, fg = 0, attrs = 0;
};

struct TextTemplate {
    u32 attrs = 0;
    u32 align = 0;
    u32 bg = 0, fg = 0;
};

// clip: left, top, right, bottom in grid cells (right and bottom exclusive).
void draw_text_run(const std::vector<u32>& text, i32 x, i32 y, const i32 clip[4], const TextTemplate& t);
// Pre-built cells (rich text), wrapped in the clip box.
void draw_cell_run(const std::vector<ScreenCell>& cells, i32 x, i32 y, const i32 clip[4]);
void fill_rect(i32 left, i32 top, i32 width, i32 height, u32 bg);
void apply_sgr(TextStyle& st, i32 param);
// At an ESC: the number of characters of the SGR sequence (0 when it is none).
size_t parse_sgr(const std::vector<u32>& text, size_t pos, TextStyle& st);
// Widest line and number of lines of a text, with no limit.
void text_size(const std::vector<u32>& text, i32* width, i32* lines);
// The widest line up to `limit` columns, the characters taken and the lines.
i32 text_extent(const std::vector<u32>& text, size_t from, i32 limit, i32* taken, i32* lines);
// The wrapped measure: widest line and number of lines at a width limit (0: none).
void wrapped_measure(const std::vector<u32>& text, i32 limit, i32* width, i32* lines);
i32 display_width(u32 cp);

// A face's text as code points (from its head); empty when it is no string.
std::vector<u32> text_of(const Cell* value);
// The face's para alignment bits.
u32 para_align(const Cell* face);

// The common widget draw.
void draw_widget(i32 x, i32 y, Widget* w, u32 flags);

}  // namespace kel::gui
