// Text runs, embedded SGR sequences, text measures and the common widget draw.
#include "gui/text_runs.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/string.h"
#include "gui/colors.h"
#include "gui/draw.h"
#include "gui/face_access.h"
#include "runtime/casefold.h"
#include "runtime/series.h"

namespace kel::gui {

namespace {

constexpr u32 ESC = 27;

// SGR parameter 1-9 to its attribute bit.
constexpr u32 SGR_BITS[10] = {0, ATTR_BOLD, ATTR_DIM, ATTR_ITALIC, ATTR_UNDERLINE, 0x1, 0, ATTR_REVERSE, 0x200,
                              ATTR_STRIKE};

void put(i32 x, i32 y, u32 cp, u32 bg, u32 fg, u32 attrs) {
    ScreenCell* c = screen().at(x, y);
    if (!c) return;  // every write is clipped to the grid
    *c = ScreenCell{cp, bg, fg, attrs};
}

}  // namespace

// The answer is 0, 1 or 2. The drawing and measuring loops add it to a column and take exactly 2
// to mean that the next cell is covered.
i32 display_width(u32 cp) {
    if (cp == ESC) return 0;
    i32 w = rt::char_width(cp);
    return w < 0 ? 0 : w > 2 ? 2 : w;
}

std::vector<u32> text_of(const Cell* value) {
    if (!value || !dt::is_any_string_type(type_of(value))) return {};
    return dt::string_code_points(value);
}

u32 para_align(const Cell* face) {
    Cell* para = field(face, "para");
    if (!para || type_of(para) != T_OBJECT) return 0;
    u32 a = 0;
    if (is_word(field(para, "align"), sym("center"))) a |= ALIGN_CENTER;
    if (is_word(field(para, "align"), sym("right"))) a |= ALIGN_RIGHT;
    if (is_word(field(para, "v-align"), sym("middle"))) a |= ALIGN_MIDDLE;
    if (is_word(field(para, "v-align"), sym("bottom"))) a |= ALIGN_BOTTOM;
    if (is_true(field(para, "wrap?"))) a |= ALIGN_WRAP;
    return a;
}

// Changes the running style by one parameter. 0 drops back to TextStyle's zeros, not to the
// colours the run started with. 4 sets SGR_BITS[4], the underline, and 24 clears the same entry
// (24 - 20 = 4). 38 and 48 change nothing here; parse_sgr handles them as a group.
void apply_sgr(TextStyle& st, i32 p) {
    if (p == 0) st = TextStyle{};
    else if (p >= 1 && p <= 9) st.attrs |= SGR_BITS[p];
    else if (p >= 21 && p <= 29) st.attrs &= ~SGR_BITS[p - 20];
    else if (p >= 30 && p <= 39 && p != 38) st.fg = p == 39 ? 0 : color_slot(u32(p - 30));
    else if (p >= 40 && p <= 49 && p != 48) st.bg = p == 49 ? 0 : color_slot(u32(p - 40));
    // The bright colours 90-97 and 100-107 are the table's slots 10-17; past its last slot
    // (15) the bright white of the palette stands in.
    else if (p >= 90 && p <= 97) st.fg = p - 80 <= 15 ? color_slot(u32(p - 80)) : color_palette(u32(p - 90 + 8));
    else if (p >= 100 && p <= 107) st.bg = p - 90 <= 15 ? color_slot(u32(p - 90)) : color_palette(u32(p - 100 + 8));
}

// Reads parameters in groups of up to three and applies them to `st`. For ESC[1;31m the parameters
// are 1 and 31, so bold and colour slot 1 are set and the answer is 7, with ESC and m counted. The
// answer is 0 just when no [ follows the ESC; otherwise it is at least 2, so a caller that skips
// by it moves on.
size_t parse_sgr(const std::vector<u32>& text, size_t pos, TextStyle& st) {
    size_t i = pos + 1;
    if (i >= text.size() || text[i] != '[') return 0;
    ++i;
    i32 params[3] = {0, 0, 0};
    i32 count = 0;
    u32 acc = 0;
    bool any = false;
    auto apply = [&]() {
        // 38;5;n and 48;5;n pick a palette colour and need all three parameters in one group:
        // 38;5;9 sets the foreground to palette entry 9. Other groups are applied number by
        // number.
        if (count >= 3 && (params[0] == 38 || params[0] == 48) && params[1] == 5) {
            if (params[0] == 38) st.fg = color_palette(u32(params[2]));
            else st.bg = color_palette(u32(params[2]));
            return;
        }
        for (i32 k = 0; k < std::min(count, 3); ++k) apply_sgr(st, params[k]);
    };
    for (; i < text.size(); ++i) {
        u32 c = text[i];
        if (c >= '0' && c <= '9') {
            acc = (acc * 10 + (c - '0')) % 65535;
            any = true;
        } else if (c == ';') {
            if (count < 3) params[count] = i32(acc);
            ++count;
            acc = 0;
            if (count == 3) {
                // A fourth parameter starts a group of its own.
                apply();
                count = 0;
                params[0] = params[1] = params[2] = 0;
            }
        } else if (c == 'm') {
            // A parameter left out counts as 0, so ESC[m is a single parameter 0 and resets the
            // style.
            if (count < 3) params[count] = i32(acc);
            ++count;
            apply();
            return i + 1 - pos;
        } else if (c == 'A' || c == 'B' || c == 'C' || c == 'D' || c == 'J' || c == 'H' || c == 'f') {
            return i + 1 - pos;
        } else {
            // The character that breaks the sequence is not counted, so the caller goes on with it
            // as text. Groups applied before it stay in force.
            return i - pos;
        }
    }
    (void)any;
    return i - pos;
}

void fill_rect(i32 left, i32 top, i32 width, i32 height, u32 bg) {
    for (i32 y = top; y < top + height; ++y)
        for (i32 x = left; x < left + width; ++x)
            if (ScreenCell* c = screen().at(x, y)) {
                c->code = ' ';
                c->bg = bg;
            }
}

// The first loop runs down to the top of the clip box, the second draws to its bottom. `i`, `col`,
// `row` and `st` carry over, so a colour set in a hidden row still holds in the first visible one.
// Wrapping breaks between characters, not at words: from column 0 with clip[2] = 5, "abcdefg"
// gives "abcde" and "fg".
void draw_text_run(const std::vector<u32>& text, i32 x, i32 y, const i32 clip[4], const TextTemplate& t) {
    bool wrap = t.align & ALIGN_WRAP;
    bool sgr = t.attrs & TEXT_SGR;
    TextStyle st{t.bg, t.fg, 0};
    i32 col = x, row = y;
    size_t i = 0;
    // Rows above the clip box are measured, not drawn.
    while (i < text.size() && row < clip[1]) {
        u32 c = text[i];
        if (c == '\n') {
            col = x;
            ++row;
        } else if (sgr && c == ESC) {
            size_t n = parse_sgr(text, i, st);
            if (n) {
                i += n;
                continue;
            }
        } else {
            i32 w = display_width(c);
            // `col > x` is needed: a character wider than the whole box would otherwise use up row
            // after row without being passed.
            if (wrap && col + w > clip[2] && col > x) {
                col = x;
                ++row;
                continue;
            }
            col += w;
        }
        ++i;
    }
    while (i < text.size() && row < clip[3]) {
        u32 c = text[i];
        if (c == '\n') {
            col = x;
            ++row;
            ++i;
            continue;
        }
        if (sgr && c == ESC) {
            size_t n = parse_sgr(text, i, st);
            if (n) {
                i += n;
                continue;
            }
        }
        i32 w = display_width(c);
        if (col + w > clip[2] || col >= clip[2]) {
            if (wrap && col > x) {
                col = x;
                ++row;
                continue;  // the character is placed again on the next row
            }
            // Cut: the rest of the line is skipped.
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // Left of the clip box a character still takes its columns but is not written; a
        // double-width one that starts there is left out whole.
        if (col >= clip[0]) {
            u32 attrs = (t.attrs & ~(TEXT_SGR | TEXT_NO_TEXT)) | st.attrs;
            // The bits that parameters 5 and 8 set have no ATTR_ name and are kept out of the
            // cell.
            put(col, row, c, st.bg, st.fg, attrs & ~u32(0x1 | 0x200));
            if (w == 2)
                if (ScreenCell* next = screen().at(col + 1, row)) next->attrs = ATTR_COVERED;
        }
        col += w;
        ++i;
    }
}

void draw_cell_run(const std::vector<ScreenCell>& cells, i32 x, i32 y, const i32 clip[4]) {
    i32 col = x, row = y;
    for (const ScreenCell& cell : cells) {
        if (row >= clip[3]) return;
        if (cell.code == '\n') {
            col = x;
            ++row;
            continue;
        }
        i32 w = display_width(cell.code);
        if (col + w > clip[2] && col > x) {
            col = x;
            ++row;
            if (row >= clip[3]) return;
        }
        // A character wider than the box fails the last test: it is not drawn, but `col` moves
        // past it, so the loop goes on with the next one.
        if (row >= clip[1] && col >= clip[0] && col + w <= clip[2]) {
            put(col, row, cell.code, cell.bg, cell.fg, cell.attrs);
            if (w == 2)
                if (ScreenCell* next = screen().at(col + 1, row)) next->attrs = ATTR_COVERED;
        }
        col += w;
    }
}

void text_size(const std::vector<u32>& text, i32* width, i32* lines) { wrapped_measure(text, 0, width, lines); }

void wrapped_measure(const std::vector<u32>& text, i32 limit, i32* width, i32* lines) {
    if (limit <= 0) limit = 0x7FFFFFFF;
    i32 n = 1, cur = 0, widest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        u32 c = text[i];
        if (c == '\n') {
            ++n;
            widest = std::max(widest, cur);
            cur = 0;
            continue;
        }
        i32 w = display_width(c);
        cur += w;
        if (cur > limit) {
            cur -= w;
            if (cur <= 0) break;  // a character wider than the limit on an empty line
            ++n;
            widest = std::max(widest, cur);
            cur = 0;
            --i;  // measured again at the start of the new line
        }
    }
    *width = std::max(widest, cur);
    *lines = n;
}

// Does not wrap: it stops once the current line has reached `limit`, and a line feed starts the
// column count anew. place_field_caret and field_event use it to turn a width into a character
// index.
i32 text_extent(const std::vector<u32>& text, size_t from, i32 limit, i32* taken, i32* lines) {
    i32 sum = 0, widest = 0, count = 0, n = 1, last_w = 0;
    for (size_t i = from; i < text.size(); ++i) {
        if (sum >= limit) break;
        u32 c = text[i];
        ++count;
        if (c == '\n') {
            ++n;
            widest = std::max(widest, sum);
            sum = 0;
            last_w = 0;
            continue;
        }
        last_w = display_width(c);
        sum += last_w;
    }
    widest = std::max(widest, sum);
    // Just the last character taken can overshoot, when it is two columns wide. With limit 3 and
    // widths 1, 1, 2 the sum goes to 4, so that character is given back: 2 taken, width 2.
    if (widest > limit && count > 0) {
        widest -= last_w;
        --count;
    }
    *taken = count;
    if (lines) *lines = n;
    return widest;
}

// Paints in layers, each over the one before: background, image cells, the widget's own look
// (`rich` or `ui`), the face's text or hint, then the face's draw block. Reordering them changes
// what ends up visible.
void draw_widget(i32 x, i32 y, Widget* w, u32 flags) {
    const Cell* face = widget_face(w);
    u32 bg = 0, fg = 0, align = 0;
    u32 rgba;
    if (face) {
        if (tuple_color(field(face, "color"), &rgba)) bg = rgb_to_xterm256(rgba);
        Cell* font = field(face, "font");
        if (font && type_of(font) == T_OBJECT && tuple_color(field(font, "color"), &rgba)) fg = rgb_to_xterm256(rgba);
        align = para_align(face);
    }
    i32 box[4];
    if (!clip_box(w, x, y, box)) return;
    fill_rect(box[0], box[1], box[2] - box[0], box[3] - box[1], bg);
    if (!w->image.empty() && w->image_width > 0) {
        for (size_t i = 0; i < w->image.size(); ++i) {
            i32 cx = x + i32(i % size_t(w->image_width)), cy = y + i32(i / size_t(w->image_width));
            if (cx >= box[0] && cx < box[2] && cy >= box[1] && cy < box[3]) *screen().at(cx, cy) = w->image[i];
        }
    }
    TextTemplate t{flags, align, bg, fg};
    if (w->cls == WidgetClass::rich_text && !w->rich.empty()) {
        draw_cell_run(w->rich, x, y, box);
    } else if (type_of(&w->ui) == T_STRING) {
        draw_text_run(text_of(&w->ui), x, y, box, t);
    }
    // Rich cells already hold the face's text, so it is not drawn a second time over them.
    if (!(flags & TEXT_NO_TEXT) && face && !(w->cls == WidgetClass::rich_text && !w->rich.empty())) {
        std::vector<u32> text = text_of(field(face, "text"));
        TextTemplate tt = t;
        if (text.empty()) {
            Cell* options = field(face, "options");
            if (options && type_of(options) == T_BLOCK) {
                Cell hint_word = dt::load_word("hint");
                Cell* hint = dt::select_word_in_block(options, &hint_word, false);
                text = text_of(hint);
                tt.attrs |= ATTR_DIM;
            }
        }
        if (!text.empty()) {
            i32 tw, th;
            if (align & ALIGN_WRAP) wrapped_measure(text, widget_width(w), &tw, &th);
            else text_size(text, &tw, &th);
            i32 bw = widget_width(w), bh = widget_height(w);
            i32 ox = 0, oy = 0;
            // Text is shifted just when it is smaller than the widget: 4 columns in 10 give 3 when
            // centred and 6 when right-aligned. It moves as one block; its lines are not aligned
            // one by one.
            if (tw < bw) ox = (align & ALIGN_CENTER) ? (bw - tw) / 2 : (align & ALIGN_RIGHT) ? bw - tw : 0;
            if (th < bh) oy = (align & ALIGN_MIDDLE) ? (bh - th) / 2 : (align & ALIGN_BOTTOM) ? bh - th : 0;
            draw_text_run(text, x + ox, y + oy, box, tt);
        }
    }
    if (face) {
        Cell* block = field(face, "draw");
        if (block && type_of(block) == T_BLOCK && dt::ks_length_q(block) > 0) {
            DrawContext c;
            c.origin_x = x;
            c.origin_y = y;
            std::copy(box, box + 4, c.clip);
            c.text_attrs = flags & ~(TEXT_SGR | TEXT_NO_TEXT);
            Cell b = *block;
            eval_draw(c, &b);
        }
    }
}

}  // namespace kel::gui
