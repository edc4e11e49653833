// The routines behind system/view/platform on the terminal backend, the backend's start-up
// and the three TUI-helpers routines. Each is a global `tui-<field>` that the platform
// object (library/view-platform.kel) takes for its field.
#include <algorithm>
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/geometry.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/integer.h"
#include "datatypes/number_support.h"
#include "datatypes/unit.h"
#include "evaluator/interpreter.h"
#include "gui/draw.h"
#include "gui/face_access.h"
#include "gui/make_view.h"
#include "gui/text_runs.h"
#include "library/routines.h"
#include "runtime/console_out.h"
#include "runtime/errors.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kel::gui {

using namespace rt;
using lib::RETURNS_INTEGER;
using lib::RETURNS_LOGIC;
using lib::RETURNS_NONE;
using lib::RoutineDef;

namespace {

constexpr const char* SOURCE = "library/view-platform.kel";
constexpr const char* HELPERS_SOURCE = "library/view.kel";

void set_none(Cell* c) { set_cell(c, T_NONE); }

// Widgets are named by id in a handle's data2. Anything but a handle gives null, and callers must
// also expect null from the lookup itself, since make_view_routine hands out id 0 when no widget
// was made.
Widget* handle_widget(const Cell* h) { return type_of(h) == T_HANDLE ? widget_by_id(i32(h->data2)) : nullptr; }

// The error carries the datatype of the value, not the value. It does not return, so size_text and
// update_view_routine need no fallback after it.
[[noreturn]] void invalid_type(const Cell* v) {
    Cell dt = dt::num::datatype_cell(type_of(v));
    raise_error(Err::script_invalid_type, &dt);
}

// ---- start-up -------------------------------------------------------------------------

void process_pending() {
    // Installed as a hook by start_up. It handles events through the same call as do_event_loop
    // with a true no-wait?, and does nothing while no console is active.
    if (screen().console_active) do_events(true);
}

// May be called again: the platform fields and the colour depth are set on each call, while the
// hooks and event fields are installed only on the first. A platform object that lacks one of the
// fields is accepted.
i64 start_up(Cell* args) {
    Cell* platform = field(system_view(), "platform");
    if (Cell* v = field(platform, "version")) {
        u8 bytes[3] = {10, 10, 10};
        dt::make_tuple_at(v, bytes, 3);
    }
    if (Cell* v = field(platform, "build")) set_cell(v, T_INTEGER, 0, 1000, 0);
    if (Cell* v = field(platform, "product")) set_cell(v, T_INTEGER, 0, 0, 0);
    Backend& b = backend();
    // Zero stands unless the helper exists, runs without failing and answers an integer.
    b.color_depth = 0;
    if (Cell* fn = helper_function("TUI-helpers", "check-color-support")) {
        // The function cell is copied, so the call does not depend on the field staying as it is
        // while the helper runs.
        Cell f = *fn, depth;
        if (call_guarded(&f, nullptr, 0, &depth) && type_of(&depth) == T_INTEGER) b.color_depth = i32(depth.data2);
    }
    if (!b.started) {
        b.started = true;
        // These hooks let code outside the gui take the terminal for its own output and give it
        // back; leave_mode erases the inline area and enter_mode asks for a redraw.
        g_tui_leave_mode = leave_mode;
        g_tui_enter_mode = enter_mode;
        g_tui_process_pending = process_pending;
        install_event_fields();
    }
    // Routines registered with RETURNS_NONE leave their answer in args[0], over the first
    // argument. Those with RETURNS_LOGIC or RETURNS_INTEGER answer through the C++ return value
    // instead.
    set_none(&args[0]);
    return 0;
}

// ---- the platform's fields ------------------------------------------------------------

i64 make_null_handle(Cell* args) {
    // Id 0 is also what make_view_routine answers when no widget was made.
    dt::make_handle_at(&args[0], 0, 0);
    return 0;
}

i64 fetch_all_screens(Cell* args) {
    set_none(&args[0]);
    return 0;
}

i64 get_screen_size(Cell* args) {
    // While a console is active its recorded size is used as it stands; otherwise console_size()
    // runs before the size is read. A console 120 wide and 40 high answers the pair 120x40.
    if (!screen().console_active) console_size();
    const Screen& s = screen();
    set_cell(&args[0], T_PAIR, 0, u32(s.console_width), u32(s.console_height));
    return 0;
}

// Measures the string in `value`, or the face's own `text` when `value` is none. Any other type
// raises an error.
i64 size_text(Cell* args) {
    Cell* value = &args[1];
    Cell text;
    if (type_of(value) == T_STRING) text = *value;
    else if (type_of(value) == T_NONE) {
        Cell* t = field(&args[0], "text");
        text = t ? *t : dt::g_none_cell;
    } else {
        invalid_type(value);
    }
    // Reached with a non-string only through the face: one with no text answers none, not a size
    // of zero.
    if (type_of(&text) != T_STRING) {
        set_none(&args[0]);
        return 0;
    }
    i32 w, h;
    text_size(text_of(&text), &w, &h);
    dt::make_point2d_at(&args[0], float(w), float(h));
    return 0;
}

void update_view(const Cell* face);

// Called with the owner, word, value, action, new value, index and part in args[0] to args[6]. A
// change of `data` may first correct a text list's scroll and selection, or end early for the drop
// widgets; otherwise the pending changes go to the widget through update_view.
i64 on_change_facet(Cell* args) {
    Cell face = args[0];
    Cell* word = &args[1];
    const Cell* action = &args[3];
    Cell* fresh = &args[4];
    // An index or part that is not an integer counts as 0.
    i32 index = type_of(&args[5]) == T_INTEGER ? i32(args[5].data2) : 0;
    i32 part = type_of(&args[6]) == T_INTEGER ? i32(args[6].data2) : 0;
    if (is_word(word, sym("data"))) {
        Widget* w = face_widget(&face);
        if (!w) {
            set_none(&args[0]);
            return 0;
        }
        if (w->cls == WidgetClass::text_list && type_of(fresh) == T_BLOCK &&
            (is_word(action, sym("remove")) || is_word(action, sym("take")) || is_word(action, sym("clear")) ||
             is_word(action, sym("move")))) {
            // The block is counted as it stands before the items go, so n - part is what will
            // remain. With 10 items and part 4, a `selected` of 8 becomes 6, while one of 5 stays.
            i32 n = dt::ks_length_q(fresh);
            // A list scrolled past the place of removal is pulled back to it: first_visible 7 with
            // index 3 becomes 3.
            if (w->first_visible > index) w->first_visible = index;
            // Removing everything from the first item on puts the scroll back at the start.
            if (index == 0 && part >= n) w->first_visible = 0;
            Cell* sel = field(&face, "selected");
            if (sel && type_of(sel) == T_INTEGER && i32(sel->data2) > std::max(0, n - part))
                sel->data2 = u32(std::max(0, n - part));
        }
        // Returning here skips update_view, so the change bits in the face's state stay pending
        // for a later update.
        if ((w->type == sym("drop-list") || w->type == sym("drop-down")) && part == 0) {
            set_none(&args[0]);
            return 0;
        }
    }
    update_view(&face);
    set_none(&args[0]);
    return 0;
}

i64 update_text(Cell* args) {
    set_none(&args[0]);
    return 0;
}

i64 update_font(Cell* args) {
    i32 flags = i32(args[1].data2);
    // Only these flag values drop the font's backend data; with others the state block is kept and
    // the redraw still happens.
    if (flags == 0 || flags == 1 || flags == 2 || flags == 3 || flags == 5)
        if (Cell* state = field(&args[0], "state")) set_none(state);
    // A font can belong to several faces through its `parent` list, so no single widget is named.
    invalidate(nullptr);
    set_none(&args[0]);
    return 0;
}

i64 update_para(Cell* args) {
    if (Widget* w = face_widget(&args[0])) invalidate(w);
    set_none(&args[0]);
    return 0;
}

// Removes `face` from the `parent` list of its font or para; an emptied font list drops
// the font's backend data.
void leave_parent_list(const Cell* face, const char* facet, bool font) {
    Cell* owner = field(face, facet);
    if (!owner || type_of(owner) != T_OBJECT) return;
    Cell* list = field(owner, "parent");
    if (!list || type_of(list) != T_BLOCK) return;
    Cell b = *list;
    // The position in the copy is set to the head, so the face is found wherever the list's own
    // position stands. The font's own cell is not changed.
    b.data1 = 0;
    Cell f = *face;
    dt::block_remove_value(&b, &f, true);
    // The field is read again because the list has just been changed. The state is cleared only
    // when no face is left using the font.
    list = field(owner, "parent");
    if (font && list && type_of(list) == T_BLOCK && series_length(series_node(list)) == 0)
        if (Cell* state = field(owner, "state")) set_none(state);
}

// Takes a face and its pane apart from the bottom up: timer and font or para links first, then the
// children, then the widget, and the state block last. `path` chains the widgets now being
// destroyed from the root down.
void destroy_tree(const Cell* face, i32 depth, const TreePath* path = nullptr) {
    // Bounds the recursion for very deep panes: faces nested more than 200 levels below the root
    // are left alone.
    if (depth > 200) return;
    Cell f = *face;
    Widget* w = face_widget(&f);
    // A face with no widget ends the walk here, along with its pane. A pane that leads back to a
    // face already on the path is not followed again, which would otherwise recurse in a circle.
    if (!w || (path && path->holds(w))) return;
    TreePath here{w, path};
    // Done while the widget still exists, since the timer is removed by widget.
    if (Cell* rate = field(&f, "rate"); rate && type_of(rate) != T_NONE) remove_timer(w);
    leave_parent_list(&f, "font", true);
    leave_parent_list(&f, "para", false);
    Cell* pane = field(&f, "pane");
    if (pane && type_of(pane) == T_BLOCK) {
        Cell p = *pane;
        i32 n = i32(series_length(series_node(&p)));
        for (i32 k = std::max(0, series_head(&p)); k < n; ++k) {
            // The child is copied out of the buffer, because destroying it may change the pane
            // while the loop is still running.
            Cell child = cells_of(buffer_of(series_node(&p)))[k];
            if (type_of(&child) == T_OBJECT) destroy_tree(&child, depth + 1, &here);
            // The bound may shrink but not grow. If 5 children become 3 during a pass, n drops to
            // 3; faces added meanwhile are not visited.
            n = std::min(n, i32(series_length(series_node(&p))));
        }
    }
    // The widget is looked up afresh instead of reusing the pointer from before the children were
    // destroyed.
    if ((w = face_widget(&f)) != nullptr) destroy_widget(w);
    // Must come after the lookup above, which finds the widget through this block. With state
    // none, update_view later treats the face as one never shown.
    if (Cell* state = field(&f, "state")) set_none(state);
}

i64 destroy_view(Cell* args) {
    Cell face = args[0];
    Widget* w = face_widget(&face);
    // Noted before the tree is destroyed, because `w` must not be read afterwards.
    bool window = w && w->cls == WidgetClass::window;
    destroy_tree(&face, 0);
    // Only a closed window ends its event loop; a child or a replaced pane does not.
    if (window) post_quit();
    // The remaining windows may have been covered by what went away, so they are drawn again; with
    // none left there is nothing to draw.
    if (!backend().windows.empty()) invalidate(nullptr);
    set_none(&args[0]);
    return 0;
}

i64 detach_image(Cell* args) {
    set_none(&args[0]);
    return 0;
}

// Applies the changes recorded as bits in the second cell of the state block, then clears them.
// Each bit guards one facet: 0x2 offset, 0x4 size, 0x10 image, 0x100 enabled?, 0x200 visible?,
// 0x400 selected, 0x800 flags and 0x10000 rate. Facets without a bit set are not read here, but
// the look is rebuilt in any case.
void update_widget(const Cell* face) {
    Cell f = *face;
    Widget* w = face_widget(&f);
    Cell* state = field(&f, "state");
    if (!w || !state || type_of(state) != T_BLOCK || dt::ks_length_q(state) < 2) return;
    // The position is counted from the block's own head, so a state block that does not start at
    // its first cell still works.
    Cell* bits_cell = dt::ks_abs_at(state, std::max(0, series_head(state)) + 1);
    u32 bits = type_of(bits_cell) == T_INTEGER ? bits_cell->data2 : 0;
    // The id outlives the pointer: it is used to look the widget up again after calls that may
    // have destroyed it.
    i32 id = w->id;
    float x, y;
    // Comes first because a bad rate raises an error; at that point no other facet has been
    // applied and the bits are still pending.
    if (bits & 0x10000) set_face_rate(w, field(&f, "rate"));
    // An offset with an infinite or undefined coordinate is ignored, as NaN in the edges would
    // spread to the later sums.
    if ((bits & 0x2) && point_of(field(&f, "offset"), &x, &y) && std::isfinite(x) && std::isfinite(y)) {
        if (w->cls != WidgetClass::window) {
            // Both edges move by the same amount, so the size is kept. Edges 2 and 12 with a new x
            // of 5 give dx 3, then 5 and 15. A window's own position is not changed by this.
            float dx = x - w->left, dy = y - w->top;
            w->left = x;
            w->top = y;
            w->right += dx;
            w->bottom += dy;
        }
    }
    if ((bits & 0x4) && point_of(field(&f, "size"), &x, &y) && std::isfinite(x) && std::isfinite(y)) {
        // Measured from `left`, so the offset has to be applied before the size. With left 5 and a
        // width of 10 the right edge is 15. The clamp keeps huge sizes within a million cells.
        w->right = w->left + std::clamp(x, -1e6f, 1e6f);
        w->bottom = w->top + std::clamp(y, -1e6f, 1e6f);
        // The next flush then writes a full frame instead of comparing with cells of the former
        // layout.
        if (w->cls == WidgetClass::window) forget_shown_frame();
    }
    if ((bits & 0x400) && w->cls == WidgetClass::window && w->window) {
        Cell* sel = field(&f, "selected");
        if (sel && type_of(sel) == T_OBJECT) {
            if (Widget* target = face_widget(sel)) {
                // In the current window the focus changes through set_focus; in another window the
                // target is only recorded. A selected face that has no widget leaves the focus as
                // it was.
                if (backend().current == w->window) set_focus(target);
                else w->window->focus = target;
            }
        } else if (sel && type_of(sel) == T_NONE) {
            // With `selected` none the window widget itself takes the focus.
            if (backend().current == w->window) set_focus(w);
            else w->window->focus = w;
        }
    }
    // A focus change may have removed the widget, so it is looked up by id before its flags are
    // touched.
    if (!(w = widget_by_id(id))) return;
    if (bits & 0x100) {
        // The facet and the flag are opposites: a true `enabled?` clears WF_DISABLED, and
        // `visible?` below works the same way with WF_HIDDEN.
        if (is_true(field(&f, "enabled?"))) w->flags &= ~WF_DISABLED;
        else w->flags |= WF_DISABLED;
    }
    if (bits & 0x200) {
        if (is_true(field(&f, "visible?"))) w->flags &= ~WF_HIDDEN;
        else w->flags |= WF_HIDDEN;
    }
    if (bits & 0x800) {
        u32 ff = face_flag_bits(field(&f, "flags"));
        // Both bits are cleared before they are set from the facet, so a flag taken out of `flags`
        // is also switched off in the widget.
        w->flags = (w->flags & ~(WF_ALL_OVER | WF_PASSWORD)) | ((ff & FF_ALL_OVER) ? WF_ALL_OVER : 0) |
                   ((ff & FF_PASSWORD) ? WF_PASSWORD : 0);
    }
    if (bits & 0x10) set_face_image(w, field(&f, "image"));
    // The look the class builds sets facets (a progress bar's text) without starting
    // another round of changes.
    Cell* sync = view_field("auto-sync?");
    Cell saved = sync ? *sync : dt::g_none_cell;
    if (sync) set_cell(sync, T_LOGIC, 0);
    widget_update_ui(w);
    // The field is looked up again before the old value is put back, as the cell found earlier may
    // no longer be the right one after the rebuild.
    if ((sync = view_field("auto-sync?")) != nullptr) *sync = saved;
    if ((w = widget_by_id(id)) != nullptr) invalidate(w);
    // The state is fetched again because the rebuild may have replaced it. The whole word is
    // zeroed, so bits set by the rebuild itself do not cause another update.
    state = field(&f, "state");
    if (state && type_of(state) == T_BLOCK && dt::ks_length_q(state) >= 2) {
        bits_cell = dt::ks_abs_at(state, std::max(0, series_head(state)) + 1);
        set_cell(bits_cell, T_INTEGER, 0, 0, 0);
    }
}

void update_view(const Cell* face) {
    Cell* state = field(face, "state");
    // A face never shown has no widget to update.
    if (!state || type_of(state) != T_BLOCK) return;
    if (is_word(field(face, "type"), sym("screen"))) return;
    update_widget(face);
}

// Takes one face or a block of faces; any other value raises an error.
i64 update_view_routine(Cell* args) {
    Cell v = args[0];
    if (type_of(&v) == T_BLOCK) {
        i32 n = dt::ks_length_q(&v);
        // All items are checked before the first update, so a block with a wrong item raises the
        // error with no face changed.
        for (i32 k = 0; k < n; ++k) {
            Cell* item = dt::ks_abs_at(&v, std::max(0, series_head(&v)) + k);
            if (type_of(item) != T_OBJECT) invalid_type(item);
        }
        // The length is read on each pass, since an update may shorten the block, and each item is
        // copied for the same reason.
        for (i32 k = 0; k < n && k < dt::ks_length_q(&v); ++k) {
            Cell item = *dt::ks_abs_at(&v, std::max(0, series_head(&v)) + k);
            update_view(&item);
        }
    } else if (type_of(&v) == T_OBJECT) {
        update_view(&v);
    } else {
        invalid_type(&v);
    }
    set_none(&args[0]);
    return 0;
}

i64 refresh_window(Cell* args) {
    // A handle that gives no widget still leads to invalidate(nullptr), whereas redraw does
    // nothing for a face without one.
    invalidate(handle_widget(&args[0]));
    set_none(&args[0]);
    return 0;
}

i64 redraw(Cell* args) {
    if (Widget* w = face_widget(&args[0])) invalidate(w);
    set_none(&args[0]);
    return 0;
}

i64 show_window_routine(Cell* args) {
    Widget* w = handle_widget(&args[0]);
    if (w && w->window) {
        // The face named by the window's `selected` (the layout's `focus`) opens focused.
        Cell* sel = field(&w->face, "selected");
        // The focus is set before the window is shown, so its first frame already has it. Without
        // a selected face that has a widget, the window keeps the focus it had.
        if (sel && type_of(sel) == T_OBJECT)
            if (Widget* target = face_widget(sel)) w->window->focus = target;
        show_window(w->window);
    }
    set_none(&args[0]);
    return 0;
}

i64 make_view_routine(Cell* args) {
    // Copied first, as args[0] is overwritten with the handle. A parent handle that names no
    // widget is passed on as null.
    Cell face = args[0];
    Widget* parent = handle_widget(&args[1]);
    Widget* w = make_view(&face, parent);
    dt::make_handle_at(&args[0], w ? w->id : 0, 0);
    return 0;
}

i64 draw_image(Cell* args) {
    Cell image = args[0], cmds = args[1];
    // An image with no width or no height has no pixels to draw on, so the commands are not run.
    if (dt::image_width(&image) && dt::image_height(&image)) draw_on_image(&image, &cmds);
    set_none(&args[0]);
    return 0;
}

i64 draw_face(Cell* args) {
    set_none(&args[0]);
    return 0;
}

i64 do_event_loop(Cell* args) { return do_events(is_true(&args[0])) ? 1 : 0; }

i64 exit_event_loop(Cell* args) {
    post_quit();
    set_none(&args[0]);
    return 0;
}

i64 request_font(Cell*) { return 0; }  // the font given is the answer

// Hands the five requester arguments to a function in TUI-helpers and answers its result. A
// missing helper answers none, as if nothing had been chosen.
i64 call_requester(Cell* args, const char* name) {
    Cell* fn = helper_function("TUI-helpers", name);
    if (!fn) {
        set_none(&args[0]);
        return 0;
    }
    Cell f = *fn;
    Cell call[5] = {args[0], args[1], args[2], args[3], args[4]};
    Status s = ev::call_value(&f, call, 5);
    // A non-zero status is passed on as a throw, so errors and other early exits inside the
    // requester reach the caller.
    if (s) throw SystemThrow{s};
    // The result is on top of the argument stack and must be copied before the pop, which leaves
    // the stack as it was before the call.
    args[0] = *(g_args.top - 1);
    stack_pop(1);
    return 0;
}

i64 request_file(Cell* args) { return call_requester(args, "request-file"); }
i64 request_dir(Cell* args) { return call_requester(args, "request-dir"); }

// Rich-text layout: one row per line, a character that would pass the face's width moves
// to the next row.
struct Layout {
    std::vector<u32> text;
    i32 limit;
};

// One walk places each character by column and row, and `type` picks the answer: 0 and 6 turn an
// index into a point, 1 and 5 a point into an index, 2 gives the line height, 3 the size of the
// text and 4 its number of rows. An unknown type answers none.
i64 text_box_metrics(Cell* args) {
    Cell face = args[0];
    Cell* type = field(&face, "type");
    if (!is_word(type, sym("rich-text"))) {
        Cell t = type ? *type : dt::g_none_cell;
        raise_error(Err::script_face_type, &t);
    }
    Cell* text = field(&face, "text");
    if (!text || type_of(text) != T_STRING) {
        set_none(&args[0]);
        return 0;
    }
    std::vector<u32> chars = text_of(text);
    float fw = 0, fh = 0;
    // The width is cut to whole columns, 7.9 giving 7. A missing, infinite or smaller-than-one
    // width means no wrapping.
    i32 limit = point_of(field(&face, "size"), &fw, &fh) && fw >= 1 && std::isfinite(fw) ? i32(std::min(fw, 1e6f))
                                                                                          : 0x7FFFFFFF;
    i32 kind = i32(args[2].data2);
    Cell arg = args[1];
    // Where each character starts (column, row), with the wrapping of the face's width.
    std::vector<std::pair<i32, i32>> at(chars.size() + 1);
    i32 col = 0, row = 0;
    size_t placed = 0;
    for (; placed < chars.size(); ++placed) {
        u32 c = chars[placed];
        if (c == '\n') {
            // A newline sits at the end of its row and takes up no column there.
            at[placed] = {col, row};
            col = 0;
            ++row;
            continue;
        }
        i32 w = display_width(c);
        // With a limit of 5, "abcdef" puts a to e in columns 0 to 4 of row 0 and f at column 0 of
        // row 1.
        if (col + w > limit) {
            if (col == 0) break;  // wider than the face: the walk ends
            col = 0;
            ++row;
        }
        at[placed] = {col, row};
        col += w;
    }
    // `placed` is the number of characters laid out. It is less than the text's length only when
    // the walk ended early, and the answers below look no further.
    at[placed] = {col, row};
    switch (kind) {
        case 0:
        case 6: {
            i32 index = type_of(&arg) == T_INTEGER ? i32(arg.data2) : 1;
            // The index counts from 1 and is held within the text: for 3 characters, 0 gives the
            // first one and 9 gives the end slot. The subtraction is done in 64 bits so the lowest
            // index cannot overflow.
            size_t i = size_t(std::clamp<i64>(i64(index) - 1, 0, i64(placed)));
            auto [c0, r0] = at[i];
            // Type 6 answers the far corner of the character, type 0 its near one. A newline or
            // the end of the text has no width.
            if (kind == 6) {
                i32 w = i < placed && chars[i] != '\n' ? display_width(chars[i]) : 0;
                dt::make_point2d_at(&args[0], float(c0 + w), float(r0 + 1));
            } else {
                dt::make_point2d_at(&args[0], float(c0), float(r0));
            }
            return 0;
        }
        case 1:
        case 5: {
            float px = 0, py = 0;
            point_of(&arg, &px, &py);
            // First the rows above the point are skipped, then the characters on its row that
            // start left of it. For "abc" and the point 1,0 only a is passed, so the answer is 2.
            size_t i = 0;
            while (i < placed && at[i].second < py) ++i;
            while (i < placed && at[i].second <= py && float(at[i].first) < px && chars[i] != '\n') ++i;
            if (i < placed && chars[i] == '\n' && at[i].second <= py && float(at[i].first) < px) ++i;
            i64 answer = i64(i) + 1;
            // Past the end, type 5 names the last character and type 1 the place after it. For
            // "abc" and the point 9,0 that is 3 against 4.
            if (kind == 5 && i >= placed && py >= float(at[placed].second)) --answer;
            set_cell(&args[0], T_INTEGER, 0, u32(i32(answer)), 0);
            return 0;
        }
        case 2: dt::make_float_at(&args[0], 1.0); return 0;
        case 3: {
            // The widest row is found from the column where each character ends. "ab", a newline
            // and "cde" give 3 by 2.
            i32 widest = 0;
            for (size_t i = 0; i < placed; ++i)
                widest = std::max(widest, at[i].first + (chars[i] == '\n' ? 0 : display_width(chars[i])));
            dt::make_point2d_at(&args[0], float(widest), float(row + 1));
            return 0;
        }
        // Rows count from 0, so an empty text still has one row.
        case 4: set_cell(&args[0], T_INTEGER, 0, u32(row + 1), 0); return 0;
        default: set_none(&args[0]); return 0;
    }
}

// Shared by the platform fields that have no effect on this backend.
i64 nothing(Cell* args) {
    set_none(&args[0]);
    return 0;
}

i64 support_dark_mode(Cell*) { return 0; }

// ---- event routines ---------------------------------------------------------------------

i64 event_q(Cell* args) { return type_of(&args[0]) == T_EVENT ? 1 : 0; }

// Events are delivered as they happen: nothing is queued on this backend.
i64 send_event_os(Cell*) { return 0; }

// ---- TUI-helpers ----------------------------------------------------------------------

i64 focused_q(Cell* args) {
    // A face without a widget counts as not focused.
    Widget* w = face_widget(&args[0]);
    return w && (w->flags & WF_FOCUSED) ? 1 : 0;
}

i64 widget_data(Cell* args) {
    Widget* w = face_widget(&args[0]);
    if (!w) return 0;
    // Only a text list has data to give, its scroll position; other widgets and faces without one
    // answer 0.
    return w->cls == WidgetClass::text_list ? w->first_visible : 0;
}

i64 set_face_ui(Cell* args) {
    if (Widget* w = face_widget(&args[0]))
        if (type_of(&args[1]) == T_STRING) w->ui = args[1];
    set_none(&args[0]);
    return 0;
}

// Defines the routine's record and registers it; both are needed. The spec lists the arguments in
// the order the function finds them in args, so the two must be changed together.
#define GUI_ROUTINE(var, target, spec, fn, returns) \
    const RoutineDef var{SOURCE, target, spec, fn, returns}; \
    KEL_ROUTINE(var)

GUI_ROUTINE(start_up_def, "tui-start-up", "\"Internal Use Only\"", start_up, RETURNS_NONE);
GUI_ROUTINE(make_null_handle_def, "tui-make-null-handle", "\"Internal Use Only\"", make_null_handle, RETURNS_NONE);
GUI_ROUTINE(fetch_all_screens_def, "tui-fetch-all-screens", "\"Internal Use Only\"", fetch_all_screens, RETURNS_NONE);
GUI_ROUTINE(get_screen_size_def, "tui-get-screen-size", "\"Internal Use Only\" id [integer!]", get_screen_size,
            RETURNS_NONE);
GUI_ROUTINE(size_text_def, "tui-size-text", "\"Internal Use Only\" face [object!] value", size_text, RETURNS_NONE);
GUI_ROUTINE(on_change_facet_def, "tui-on-change-facet",
            "\"Internal Use Only\" owner [object!] word [any-word!] value action [word!] new index [integer!] part "
            "[integer!]",
            on_change_facet, RETURNS_NONE);
GUI_ROUTINE(update_text_def, "tui-update-text", "\"Internal Use Only\" face [object!]", update_text, RETURNS_NONE);
GUI_ROUTINE(update_font_def, "tui-update-font", "\"Internal Use Only\" font [object!] flags [integer!]", update_font,
            RETURNS_NONE);
GUI_ROUTINE(update_para_def, "tui-update-para", "\"Internal Use Only\" face [object!] flags [integer!]", update_para,
            RETURNS_NONE);
GUI_ROUTINE(destroy_view_def, "tui-destroy-view", "\"Internal Use Only\" face [object!] empty? [logic!]",
            destroy_view, RETURNS_NONE);
GUI_ROUTINE(detach_image_def, "tui-detach-image", "\"Internal Use Only\" img [image!]", detach_image, RETURNS_NONE);
GUI_ROUTINE(update_view_def, "tui-update-view", "\"Internal Use Only\" face", update_view_routine, RETURNS_NONE);
GUI_ROUTINE(refresh_window_def, "tui-refresh-window", "\"Internal Use Only\" h [handle!]", refresh_window,
            RETURNS_NONE);
GUI_ROUTINE(redraw_def, "tui-redraw", "\"Internal Use Only\" face [object!]", redraw, RETURNS_NONE);
GUI_ROUTINE(show_window_def, "tui-show-window", "\"Internal Use Only\" id [handle!]", show_window_routine,
            RETURNS_NONE);
GUI_ROUTINE(make_view_def, "tui-make-view", "\"Internal Use Only\" face [object!] parent [handle!]",
            make_view_routine, RETURNS_NONE);
GUI_ROUTINE(draw_image_def, "tui-draw-image", "\"Internal Use Only\" image [image!] cmds [block!]", draw_image,
            RETURNS_NONE);
GUI_ROUTINE(draw_face_def, "tui-draw-face", "\"Internal Use Only\" face [object!] cmds [block!]", draw_face,
            RETURNS_NONE);
GUI_ROUTINE(do_event_loop_def, "tui-do-event-loop", "\"Internal Use Only\" no-wait? [logic!]", do_event_loop,
            RETURNS_LOGIC);
GUI_ROUTINE(exit_event_loop_def, "tui-exit-event-loop", "\"Internal Use Only\"", exit_event_loop, RETURNS_NONE);
GUI_ROUTINE(request_font_def, "tui-request-font", "\"Internal Use Only\" font [object!] selected mono? [logic!]",
            request_font, RETURNS_NONE);
GUI_ROUTINE(request_file_def, "tui-request-file",
            "\"Internal Use Only\" title name filter save? [logic!] multi? [logic!]", request_file, RETURNS_NONE);
GUI_ROUTINE(request_dir_def, "tui-request-dir", "\"Internal Use Only\" title dir filter keep? [logic!] multi? [logic!]",
            request_dir, RETURNS_NONE);
GUI_ROUTINE(text_box_metrics_def, "tui-text-box-metrics", "\"Internal Use Only\" box [object!] arg0 type [integer!]",
            text_box_metrics, RETURNS_NONE);
GUI_ROUTINE(update_scroller_def, "tui-update-scroller", "\"Internal Use Only\" scroller [object!] flags [integer!]",
            nothing, RETURNS_NONE);
GUI_ROUTINE(set_dark_mode_def, "tui-set-dark-mode", "\"Internal Use Only\" face [object!] dark? [logic!]", nothing,
            RETURNS_NONE);
GUI_ROUTINE(support_dark_mode_def, "tui-support-dark-mode?", "\"Internal Use Only\"", support_dark_mode,
            RETURNS_LOGIC);
GUI_ROUTINE(toggle_gpu_def, "tui-toggle-GPU", "\"Internal Use Only\"", nothing, RETURNS_NONE);

GUI_ROUTINE(event_q_def, "event?", "\"Returns true if the value is an event\" value [any-type!]", event_q,
            RETURNS_LOGIC);
GUI_ROUTINE(send_event_os_def, "send-event-os", "\"Internal Use Only\" event [event!] queued? [logic!]",
            send_event_os, RETURNS_LOGIC);

// Written out because the macro fixes SOURCE, while these belong to the helpers' file and name a
// field inside an object instead of a global.
const RoutineDef focused_def{HELPERS_SOURCE, "TUI-helpers/focused?", "face", focused_q, RETURNS_LOGIC};
const RoutineDef widget_data_def{HELPERS_SOURCE, "TUI-helpers/widget-data", "face", widget_data, RETURNS_INTEGER};
const RoutineDef set_face_ui_def{HELPERS_SOURCE, "TUI-helpers/set-face-ui", "face ui", set_face_ui, RETURNS_NONE};
KEL_ROUTINE(focused_def);
KEL_ROUTINE(widget_data_def);
KEL_ROUTINE(set_face_ui_def);

}  // namespace

}  // namespace kel::gui
