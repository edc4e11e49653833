// The cell grid of the text-mode GUI and the bytes that put it on the terminal.
//
// A frame is drawn whole into the grid, then assembled into one byte buffer (UTF-8 text
// with SGR colour and attribute changes between neighbouring cells, cursor movement) and
// written with one write. A window is shown inline, below the console's cursor, or full
// screen on the alternate screen. Frames are skipped while nothing asked for a redraw.
#pragma once
#include <string>
#include <vector>

#include "runtime/types.h"

namespace kel::gui {

// Attribute bits of a cell.
constexpr u32 ATTR_BOLD = 0x2;
constexpr u32 ATTR_DIM = 0x4;
constexpr u32 ATTR_REVERSE = 0x8;
constexpr u32 ATTR_UNDERLINE = 0x10;
constexpr u32 ATTR_STRIKE = 0x40;
constexpr u32 ATTR_ITALIC = 0x100;
constexpr u32 ATTR_COVERED = 0x400;  // right half of a double-width character: never written
constexpr u32 ATTR_MASKED = 0x800;   // written as "*" (password fields)

// Colour words: the kind in the top byte, the value in the low 24 bits.
constexpr u32 COLOR_DEFAULT = 0;
inline u32 color_slot(u32 slot) { return (1u << 24) | (slot & 0xF); }
inline u32 color_palette(u32 index) { return (2u << 24) | (index & 0xFF); }
inline u32 color_true(u32 rgb) { return (4u << 24) | (rgb & 0xFFFFFF); }

struct ScreenCell {
    u32 code = 0;  // 0 is written as a space
    u32 bg = 0;
    u32 fg = 0;
    u32 attrs = 0;
};
static_assert(sizeof(ScreenCell) == 16);

// The one screen of the process.
struct Screen {
    std::vector<ScreenCell> cells;  // never shrunk: at least width x height
    i32 width = 0, height = 0;
    i32 console_width = -1, console_height = -1;
    bool console_active = false;
    bool full_screen = false;
    bool alt_screen = false;
    i32 needs_redraw = 0;
    i32 rows_above = 0;
    i32 caret_x = -1, caret_y = -1;
    i32 origin_x = 0, origin_y = 0;
    bool drawn = false;
    bool cursor_hidden = false;
    bool caret_shown = false;  // the focused widget shows a caret this frame
    i32 reports_pending = 0;  // cursor-position queries not answered yet
    std::string out;           // a frame is assembled here, then written at once
    // What the terminal shows of the last frame: a frame of the same geometry writes only
    // the cells that differ from it (switch off with `frame_diff` = false).
    std::vector<ScreenCell> shown;
    i32 shown_width = 0, shown_height = 0;
    bool shown_full_screen = false;
    bool shown_valid = false;
    bool shown_caret = false;
    i32 shown_caret_x = -1, shown_caret_y = -1;
    bool frame_diff = true;

    ScreenCell* at(i32 x, i32 y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
        return &cells[size_t(y) * size_t(width) + size_t(x)];
    }
};
Screen& screen();

// Where the terminal's bytes go: standard output unless a test captures them.
extern void (*g_terminal_write)(const char* bytes, size_t n);
void terminal_write(const std::string& bytes);
void terminal_write(const char* bytes);

// Appends one SGR sequence for a colour.
void emit_color(std::string& out, u32 color, bool foreground);
// Appends the SGR changes from `prev` to `cell`; answers the terminal's state afterwards.
ScreenCell emit_attributes(std::string& out, const ScreenCell& prev, const ScreenCell& cell);

// The terminal no longer shows the last frame (erased, resized, another screen): the
// next flush writes the whole grid.
void forget_shown_frame();
void resize_buffer(i32 width, i32 height);
void clear_buffer();
void free_buffer();
void fit_inline_area();
// Assembles the grid and writes it (the caret placement follows `caret_shown`).
void flush_screen();
void erase_inline_area();
void end_inline();
// The print hooks: a console print removes the inline window, the next frame redraws it
// below the printed text.
void leave_mode();
void enter_mode();

}  // namespace kel::gui
