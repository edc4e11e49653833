// The widget classes: how each face type draws and answers events on the terminal.
#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/unit.h"
#include "gui/colors.h"
#include "gui/draw.h"
#include "gui/face_access.h"
#include "gui/text_runs.h"
#include "datatypes/geometry.h"
#include "datatypes/series.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kel::gui {

using namespace rt;

namespace {

// The class of a face type word.
struct ClassName {
    const char* name;
    WidgetClass cls;
};
constexpr ClassName CLASSES[] = {
    {"window", WidgetClass::window},     {"field", WidgetClass::field},         {"button", WidgetClass::button},
    {"base", WidgetClass::base},         {"progress", WidgetClass::progress},   {"group-box", WidgetClass::group_box},
    {"check", WidgetClass::check},       {"radio", WidgetClass::radio},         {"text-list", WidgetClass::text_list},
    {"rich-text", WidgetClass::rich_text}};

// A look built by the language side's helper: `TUI-helpers/<name>` called with the face.
bool call_helper(const char* name, Widget* w, Cell* result) {
    // False comes back when there is no such helper or the widget has no face; otherwise the
    // guarded call's own answer is passed on.
    Cell* fn = helper_function("TUI-helpers", name);
    if (!fn || !widget_face(w)) return false;
    Cell f = *fn, face = w->face;
    return call_guarded(&f, &face, 1, result);
}

// A look of our own when the language side has no helper: a mark, a blank and the text.
void fallback_mark_look(Widget* w, bool radio) {
    Cell* data = field(&w->face, "data");
    bool on = is_true(data);
    std::vector<u32> look;
    for (char ch : std::string(radio ? (on ? "(*) " : "( ) ") : (on ? "[x] " : "[ ] "))) look.push_back(u32(ch));
    std::vector<u32> text = text_of(field(&w->face, "text"));
    look.insert(look.end(), text.begin(), text.end());
    Cell* s = dt::push_string_from(look);
    w->ui = *s;
    stack_pop(1);
}

// Ties a base widget to the face given by its `caret` option, whose caret it stands for. The way
// goes from the option's value, through a word's binding if it is a word, to that face's `state`
// block, whose first item is a handle with the widget's id. If that widget has the focus, the
// screen caret goes to x, y.
void caret_scan(Widget* w, i32 x, i32 y) {
    Cell* options = field(widget_face(w), "options");
    if (!options || type_of(options) != T_BLOCK) return;
    i32 n = dt::ks_length_q(options);
    // Options are read as key and value pairs, so a block of odd length is not read at all.
    if (n % 2) return;
    Cell b = *options;
    for (i32 k = 0; k + 1 < n; k += 2) {
        Cell key = *dt::ks_abs_at(&b, std::max(0, series_head(&b)) + k);
        if (!is_word(&key, sym("caret"))) continue;
        Cell value = *dt::ks_abs_at(&b, std::max(0, series_head(&b)) + k + 1);
        if (type_of(&value) == T_WORD) {
            const Cell* bound = dt::word_value_or_null(&value);
            if (bound) value = *bound;
        }
        // Set before the other widget is looked for: if that one does not exist yet,
        // draw_widget_by_class still comes back here at each draw and can find it later.
        w->flags |= WF_CARET_BASE;
        Cell* state = field(&value, "state");
        if (!state || type_of(state) != T_BLOCK || dt::ks_length_q(state) < 1) continue;
        Cell h = *dt::ks_abs_at(state, std::max(0, series_head(state)));
        Widget* cw = type_of(&h) == T_HANDLE ? widget_by_id(i32(h.data2)) : nullptr;
        if (!cw) continue;
        cw->flags |= WF_CARET;
        if (cw->flags & WF_FOCUSED) {
            screen().caret_x = x;
            screen().caret_y = y;
        }
    }
}

// The inner width of a widget in cells.
i32 inner_width(const Widget* w) { return std::max(0, widget_width(w)); }
i32 inner_height(const Widget* w) { return std::max(0, widget_height(w)); }

// The face's text string, made when it has none.
Cell* field_text(Widget* w) {
    Cell* text = field(&w->face, "text");
    if (!text) return nullptr;
    if (type_of(text) != T_STRING) {
        Cell* s = dt::push_string(10);
        text = field(&w->face, "text");
        *text = *s;
        stack_pop(1);
    }
    return text;
}

// Puts the caret behind the last character that fits. `caret_index` counts characters,
// `caret_column` and `caret_width` count cells: a text with widths 1, 1, 2 in a field of 10 gives
// 3, 4 and 4. Edits in field_event adjust these by the character's width and do not measure again,
// so each edit must keep them in step.
void place_field_caret(Widget* w) {
    std::vector<u32> text = text_of(field(&w->face, "text"));
    i32 taken = 0;
    i32 width = text_extent(text, 0, inner_width(w), &taken, nullptr);
    w->caret_index = taken;
    w->caret_column = width;
    w->caret_width = width;
}

void send_change(Widget* w, i32 value) { dispatch_picked(EV_CHANGE, w, value); }

i32 field_event(Widget* w, u32 type, Message& m) {
    Cell* text = field_text(w);
    if (!text) return 0;
    i32 limit = inner_width(w);
    if (type == EV_CLICK || type == EV_DOWN) {
        if (type == EV_DOWN) return 0;
        std::vector<u32> chars = text_of(text);
        i32 taken = 0;
        // The clicked column serves as the limit. With widths 1, 2, 1 a click on column 2, the
        // right half of the wide character, takes one character and puts the caret before the wide
        // one, at column 1.
        i32 col = text_extent(chars, 0, std::max(0, i32(m.x)), &taken, nullptr);
        w->caret_index = taken;
        w->caret_column = col;
        invalidate(w);
        return 0;
    }
    if (type != EV_KEY) return 0;
    i32 key = m.key;
    if (key == 0 || key == 9 || key == 13) return 0;
    std::vector<u32> chars = text_of(text);
    i32 len = i32(chars.size());
    // The text can be shorter than at the last event if it was set from elsewhere; the indexing of
    // `chars` below needs a caret between 0 and `len`.
    w->caret_index = std::clamp(w->caret_index, 0, len);
    bool changed = false;
    if (key == 8 || key == 127) {
        if (w->caret_index > 0) {
            --w->caret_index;
            i32 cw = display_width(chars[size_t(w->caret_index)]);
            w->caret_column -= cw;
            w->caret_width -= cw;
            Cell t = *text;
            // The string cell may start past the beginning of its buffer, so the position is the
            // head plus the caret: head 2 and caret 3 remove the character at 5.
            dt::string_remove_chars(&t, u32(std::max(0, series_head(&t)) + w->caret_index), 1);
            changed = true;
        }
    } else if (key == KEY_LEFT || key == 2) {
        if (w->caret_index > 0) {
            --w->caret_index;
            w->caret_column -= display_width(chars[size_t(w->caret_index)]);
        }
    } else if (key == KEY_RIGHT || key == 6) {
        if (w->caret_index < len) {
            w->caret_column += display_width(chars[size_t(w->caret_index)]);
            ++w->caret_index;
        }
    } else if (key == KEY_HOME || key == KEY_END) {
        if (key == KEY_HOME) w->caret_index = w->caret_column = 0;
        else {
            w->caret_index = len;
            w->caret_column = w->caret_width;
        }
    } else if (key < 32 || key == 10) {
        return 0;
    } else {
        // In a field of 10 with 9 cells used, a narrow character passes (10 - 1 is not below 9)
        // and a double-width one is refused (10 - 2 is 8).
        i32 cw = display_width(u32(key));
        if (limit - cw < w->caret_width) return 0;  // the field never scrolls
        Cell t = *text;
        dt::string_insert_char(dt::series_buffer(&t), u32(std::max(0, series_head(&t)) + w->caret_index), u32(key));
        ++w->caret_index;
        w->caret_column += cw;
        w->caret_width += cw;
        changed = true;
    }
    // Comes before send_change because the change handler may end the widget; `w` is not touched
    // after that call.
    invalidate(w);
    // The face's data and on-change follow every edit.
    if (changed) send_change(w, 0);
    return 0;
}

i32 item_count(const Cell* data) {
    if (!data) return 0;
    u32 t = type_of(data);
    if (t == T_BLOCK || t == T_HASH) return dt::ks_length_q(data);
    return 0;
}

// `selected` counts items from 1, with 0 for none; `first_visible` is the number of items scrolled
// off the top. Keys and clicks work out a new selection, and the shared tail below announces and
// stores it.
i32 text_list_event(Widget* w, u32 type, Message& m) {
    Cell* data = field(&w->face, "data");
    i32 count = item_count(data);
    Cell* sel = field(&w->face, "selected");
    if (!sel) return 0;
    i32 old = type_of(sel) == T_INTEGER ? i32(sel->data2) : 0;
    i32 selected = old;
    i32 h = inner_height(w);
    i32 t = w->first_visible;
    if (type == EV_KEY) {
        if (m.key == KEY_UP) {
            if (selected > 1) --selected;
            // Scrolls one row when the selection leaves the top: with t = 3, going from item 4 to
            // 3 gives 2 < 3, so t becomes 2.
            if (selected - 1 < t && t > 0) --t;
        } else if (m.key == KEY_DOWN) {
            if (selected < count) ++selected;
            // The same at the bottom: with 5 rows and t = 0, item 6 gives 6 - 5 = 1 > 0, so t
            // becomes 1.
            if (selected - h > t) ++t;
        } else {
            return 0;
        }
        w->first_visible = t;
    } else if (type == EV_FOCUS) {
        widget_update_ui(w);
        invalidate(w);
        return 0;
    } else if (type == EV_CLICK) {
        i32 row = i32(m.y);
        // A click below the last item selects nothing.
        if (row < 0 || t + row + 1 > count) return 0;
        selected = t + row + 1;
    } else {
        return 0;
    }
    if (selected == old && type_of(sel) == T_INTEGER) return 0;
    i32 id = w->id;
    // The select event goes out before the face is written, so its handler still finds the old
    // selection there. The handler may end the widget, hence the new lookup by id, or set
    // `selected` to something else itself, in which case its choice stands and nothing more is
    // done.
    i32 answer = dispatch_picked(EV_SELECT, w, selected);
    w = widget_by_id(id);
    if (!w) return 0;
    sel = field(&w->face, "selected");
    if (!sel || (type_of(sel) == T_INTEGER ? i32(sel->data2) : 0) != old) return 0;
    set_cell(sel, T_INTEGER, 0, u32(selected), 0);
    widget_update_ui(w);
    invalidate(w);
    // A nonzero answer to the select event holds back the change event, though the selection is
    // already stored.
    if (!answer) dispatch_picked(EV_CHANGE, w, selected);
    return 0;
}

// Works in three passes: the common draw without the face's text, the frame over it, then the text
// as a title on the top row, starting one column in.
void group_box_draw(Widget* w, i32 x, i32 y) {
    draw_widget(x, y, w, TEXT_NO_TEXT);
    const Cell* face = widget_face(w);
    bool round = false;
    u32 border = 0;
    Cell* options = field(face, "options");
    if (options && type_of(options) == T_BLOCK) {
        Cell key = dt::load_word("border-corners");
        round = is_word(dt::select_word_in_block(options, &key, false), sym("round"));
        Cell ckey = dt::load_word("border-color");
        u32 rgba;
        if (tuple_color(dt::select_word_in_block(options, &ckey, false), &rgba)) border = rgb_to_xterm256(rgba);
    }
    i32 box[4];
    if (!clip_box(w, x, y, box)) return;
    i32 right = x + inner_width(w) - 1, bottom = y + inner_height(w) - 1;
    // Which piece of frame a cell gets is decided by the unclipped edges; just the walk is
    // clipped. A box cut off at the right therefore shows no right edge instead of a narrower
    // frame.
    for (i32 row = std::max(y, box[1]); row <= bottom && row < box[3]; ++row)
        for (i32 col = std::max(x, box[0]); col <= right && col < box[2]; ++col) {
            bool top = row == y, bot = row == bottom, left = col == x, rt_ = col == right;
            u32 ch = 0;
            if (top && left) ch = round ? 0x256D : 0x250C;
            else if (top && rt_) ch = round ? 0x256E : 0x2510;
            else if (bot && left) ch = round ? 0x2570 : 0x2514;
            else if (bot && rt_) ch = round ? 0x256F : 0x2518;
            else if (left || rt_) ch = 0x2502;
            else if (top || bot) ch = 0x2500;
            if (!ch) continue;
            ScreenCell* c = screen().at(col, row);
            if (!c) continue;
            c->code = ch;
            // A covered cell is never written to the terminal, so the mark has to go or this piece
            // of the frame would be missing.
            c->attrs &= ~ATTR_COVERED;
            if (border) c->fg = border;
        }
    std::vector<u32> text = text_of(field(face, "text"));
    if (!text.empty()) {
        TextTemplate t{TEXT_SGR, 0, 0, 0};
        Cell* font = field(face, "font");
        u32 rgba;
        if (font && type_of(font) == T_OBJECT && tuple_color(field(font, "color"), &rgba)) t.fg = rgb_to_xterm256(rgba);
        // draw_text_run replaces whole cells, so the title is given the background found under its
        // first cell; otherwise it would stand on the default colour.
        ScreenCell* under = screen().at(x + 1, y);
        if (under) t.bg = under->bg;
        draw_text_run(text, x + 1, y, box, t);
    }
}

}  // namespace

void widget_class_init(Widget* w) {
    for (const ClassName& c : CLASSES)
        if (w->type == sym(c.name)) {
            w->cls = c.cls;
            break;
        }
    switch (w->cls) {
        case WidgetClass::window: window_init(w); break;
        case WidgetClass::field:
            w->flags |= WF_CARET;
            place_field_caret(w);
            break;
        case WidgetClass::base: caret_scan(w, 0, 0); break;
        case WidgetClass::progress:
        case WidgetClass::check:
        case WidgetClass::radio:
        case WidgetClass::text_list:
        case WidgetClass::rich_text: widget_update_ui(w); break;
        default: break;
    }
}

// Rebuilds the look kept in the widget from the face's present values. It has to run again after
// the face's `data` changes, as draw_widget reads `ui` and `rich` and not the data.
void widget_update_ui(Widget* w) {
    Cell result;
    set_cell(&result, T_NONE);
    switch (w->cls) {
        case WidgetClass::progress: call_helper("make-progress-ui", w, nullptr); break;
        case WidgetClass::text_list: call_helper("make-text-list-ui", w, nullptr); break;
        case WidgetClass::check:
        case WidgetClass::radio: {
            bool radio = w->cls == WidgetClass::radio;
            // The helper is script code that may end the widget, so the widget is found again by
            // id before its `ui` is written.
            i32 id = w->id;
            if (call_helper(radio ? "make-radio-ui" : "make-checkbox-ui", w, &result)) {
                if ((w = widget_by_id(id)) != nullptr) w->ui = result;
            } else if ((w = widget_by_id(id)) != nullptr) {
                fallback_mark_look(w, radio);
            }
            break;
        }
        case WidgetClass::rich_text: {
            const Cell* face = widget_face(w);
            std::vector<u32> text = text_of(field(face, "text"));
            Cell* data = field(face, "data");
            if (text.empty()) break;
            u32 bg = 0, rgba;
            // A colour whose top byte is 255 counts as no background, unless the tuple has three
            // parts; then the colour is used with its top byte masked off.
            if (tuple_color(field(face, "color"), &rgba) && ((rgba >> 24) != 255 || dt::tuple_length(field(face, "color")) == 3))
                bg = rgb_to_xterm256(rgba & (dt::tuple_length(field(face, "color")) == 3 ? 0xFFFFFF : 0xFFFFFFFF));
            w->rich.assign(text.size(), ScreenCell{});
            // One cell per character, line feeds included, so an index into the text is also an
            // index into `rich`; draw_cell_run starts a new row at a line feed cell.
            for (size_t i = 0; i < text.size(); ++i) w->rich[i] = ScreenCell{text[i], bg, 0, 0};
            if (data && type_of(data) == T_BLOCK) {
                Cell d = *data;
                apply_rich_styles(w->rich, &d);
            }
            break;
        }
        default: break;
    }
}

void draw_widget_by_class(Widget* w, i32 x, i32 y) {
    bool focused = w->flags & WF_FOCUSED;
    switch (w->cls) {
        case WidgetClass::window: break;  // a window paints nothing of its own
        case WidgetClass::base:
            // A base that stands for a caret paints nothing here; it just reports where the caret
            // belongs.
            if (w->flags & WF_CARET_BASE) caret_scan(w, x, y);
            else draw_widget(x, y, w, TEXT_SGR);
            break;
        case WidgetClass::field:
            w->bottom = w->top + 1.0f;  // a field is one row high
            draw_widget(x, y, w, TEXT_SGR | ((w->flags & WF_PASSWORD) ? ATTR_MASKED : 0));
            if (focused) {
                screen().caret_x = x + w->caret_column;
                screen().caret_y = y;
            }
            break;
        case WidgetClass::button: draw_widget(x, y, w, TEXT_SGR | (focused ? ATTR_REVERSE : 0)); break;
        case WidgetClass::progress:
        case WidgetClass::rich_text: draw_widget(x, y, w, 0); break;
        case WidgetClass::group_box: group_box_draw(w, x, y); break;
        case WidgetClass::check:
        case WidgetClass::radio: draw_widget(x, y, w, TEXT_SGR | TEXT_NO_TEXT | (focused ? ATTR_REVERSE : 0)); break;
        default: draw_widget(x, y, w, TEXT_SGR); break;
    }
}

i32 widget_event(Widget* w, u32 type, Message& m) {
    if (!w || !widget_face(w)) return 0;
    switch (w->cls) {
        case WidgetClass::field: return field_event(w, type, m);
        case WidgetClass::button:
            if (type == EV_KEY && m.key != 0) {
                i32 id = w->id;
                if (m.key == 32) dispatch_event(EV_CLICK, w, 0, 0, 0);
                if ((w = widget_by_id(id)) != nullptr) invalidate(w);
            }
            return 0;
        case WidgetClass::check:
        case WidgetClass::radio: {
            if (type == EV_FOCUS || type == EV_UNFOCUS) {
                invalidate(w);
                return 0;
            }
            if (!((type == EV_KEY && m.key == 32) || type == EV_CLICK)) return 0;
            Cell* data = field(&w->face, "data");
            if (!data) return 0;
            // A radio is turned on here, never off. For a check, none becomes true, true and false
            // swap, and another kind of value becomes false.
            if (w->cls == WidgetClass::radio) set_cell(data, T_LOGIC, 1);
            else if (type_of(data) == T_NONE) set_cell(data, T_LOGIC, 1);
            else if (type_of(data) == T_LOGIC) set_cell(data, T_LOGIC, data->data1 == 1 ? 0 : 1);
            else set_cell(data, T_LOGIC, 0);
            i32 id = w->id;
            // The data is written first because the look is built from it; the change event goes
            // last, after the widget is found again by id.
            widget_update_ui(w);
            if ((w = widget_by_id(id)) == nullptr) return 0;
            invalidate(w);
            send_change(w, 0);
            return 0;
        }
        case WidgetClass::text_list: return text_list_event(w, type, m);
        default: return 0;
    }
}

}  // namespace kel::gui
