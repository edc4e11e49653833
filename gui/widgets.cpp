// Widget records, windows, hit testing and the tree draw.
#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/object.h"
#include "gui/backend.h"
#include "gui/face_access.h"
#include "runtime/gc.h"
#include "runtime/series.h"

namespace kel::gui {

using namespace rt;

namespace {

// The face and built look of every live widget stay alive while the backend holds them.
void mark_backend() {
    for (Widget* w : backend().widgets) {
        if (!w) continue;
        // Both cells hold runtime values, and registering this hook is what lets the collector
        // find them from here. A destroyed widget has left the table, so its values are no longer
        // marked through this walk.
        mark_value(&w->face);
        mark_value(&w->ui);
    }
}

// The faces of a widget's pane block that have widgets, in pane order.
template <class Fn>
void each_child(const Widget* w, Fn&& fn) {
    const Cell* face = widget_face(w);
    Cell* pane = field(face, "pane");
    if (!pane || type_of(pane) != T_BLOCK) return;
    Cell b = *pane;
    Node node = series_node(&b);
    i32 n = i32(series_length(node));
    // Walking starts at the pane's head index, with a negative one taken as 0. With the head at 2
    // in a pane of 5 cells, cells 2, 3 and 4 are visited.
    for (i32 i = series_head(&b) < 0 ? 0 : series_head(&b); i < n; ++i) {
        // The buffer is looked up again for each cell rather than kept in a pointer, because fn
        // may edit the pane between two rounds.
        Cell child = cells_of(buffer_of(node))[i];
        Cell* state = field(&child, "state");
        if (!state || type_of(state) != T_BLOCK) continue;
        Cell s = *state;
        // A state block with nothing at or after its head has no handle to read, so the face
        // counts as having no widget yet.
        if (series_length(series_node(&s)) <= u32(std::max(0, series_head(&s)))) continue;
        Cell h = cells_of(buffer_of(series_node(&s)))[std::max(0, series_head(&s))];
        if (type_of(&h) != T_HANDLE) continue;
        // The handle carries the widget's id, not its address, so a handle to a destroyed widget
        // finds an empty slot. A pane that lists its own face is passed over by the test against
        // w.
        Widget* cw = widget_by_id(i32(h.data2));
        if (cw && cw != w) {
            if (!fn(cw)) return;
            n = i32(series_length(node));  // a handler may have edited the pane
        }
    }
}

}  // namespace

Backend& backend() {
    static Backend b;
    return b;
}

Backend::~Backend() {
    // Records are deleted directly, without destroy_widget, so no focus or window is switched
    // during teardown. Emptied slots are null, which delete accepts.
    for (Widget* w : widgets) delete w;
    for (Widget* w : graveyard) delete w;
    for (Window* win : windows) delete win;
}

const Cell* widget_face(const Widget* w) {
    if (!w || !dt::is_object_type(type_of(&w->face))) return nullptr;
    return &w->face;
}

Widget* alloc_widget(u32 type, Widget* parent) {
    Backend& b = backend();
    static bool hooked = false;
    if (!hooked) {
        register_mark_hook(mark_backend);
        hooked = true;
    }
    Widget* w = new Widget;
    w->type = type;
    w->parent = parent;
    // Both cells get a valid type before the widget enters the table, since mark_backend reads
    // them for every entry there.
    set_cell(&w->face, T_NONE);
    set_cell(&w->ui, T_NONE);
    b.widgets.push_back(w);
    // Ids start at 1 and equal the slot index plus one: the first widget sits in slot 0 with id 1.
    // widget_by_id and destroy_widget subtract that one again.
    w->id = i32(b.widgets.size());
    return w;
}

Widget* widget_by_id(i32 id) {
    Backend& b = backend();
    if (id < 1 || size_t(id) > b.widgets.size()) return nullptr;
    return b.widgets[size_t(id) - 1];
}

void destroy_widget(Widget* w) {
    // The alive flag makes a second call do nothing while the record waits in the graveyard.
    if (!w || !w->alive) return;
    Backend& b = backend();
    if (w->window) {
        // The window goes first because remove_window reads this widget's flags and may show
        // another window, which sets the focus. The pointers to w are cleared after that.
        remove_window(w->window);
        w->window = nullptr;
    }
    remove_timer(w);
    w->alive = false;
    // The slot is emptied, not erased; erasing would shift later widgets and break the match
    // between id and index.
    b.widgets[size_t(w->id) - 1] = nullptr;
    // Nothing points at the record any more.
    if (b.hovered == w) b.hovered = nullptr;
    if (b.focused == w) b.focused = nullptr;
    if (b.pressed == w) b.pressed = nullptr;
    if (b.click_widget == w) b.click_widget = nullptr;
    std::erase(b.pressed_list, w);
    for (Window* win : b.windows)
        if (win->focus == w) win->focus = nullptr;
    for (Widget* other : b.widgets)
        if (other && other->parent == w) other->parent = nullptr;
    // The record is freed at once only when both counters are zero. Otherwise it stays readable in
    // the graveyard until bury_widgets runs.
    b.graveyard.push_back(w);
    if (b.delivering == 0 && b.waiting_loops == 0) bury_widgets();
}

void bury_widgets() {
    Backend& b = backend();
    for (Widget* w : b.graveyard) delete w;
    b.graveyard.clear();
    // Ids are not reused while handles may still name them; the table is trimmed only
    // from its end.
    while (!b.widgets.empty() && !b.widgets.back()) b.widgets.pop_back();
}

// Sums the offsets up to, but not including, the window widget, so the result is relative to the
// window. Truncation happens once at the end: offsets 10.6 and 5.6 give 16, where truncating each
// would give 15.
void absolute_position(const Widget* w, i32* x, i32* y) {
    float ax = 0, ay = 0;
    for (const Widget* p = w; p && p->cls != WidgetClass::window; p = p->parent) {
        ax += p->left;
        ay += p->top;
    }
    *x = i32(ax);
    *y = i32(ay);
}

Widget* face_at(Widget* w, float x, float y, const TreePath* path) {
    Widget* hit = nullptr;
    each_child(w, [&](Widget* c) {
        if ((c->flags & WF_HIDDEN) || (path && path->holds(c))) return true;
        // The right and bottom edges are exclusive, so of two children spanning 10 to 20 and 20 to
        // 30, x = 20 hits only the second. Returning true keeps the walk going, which lets a later
        // child replace an earlier hit.
        if (c->left <= x && x < c->right && c->top <= y && y < c->bottom) hit = c;  // the last one is on top
        return true;
    });
    return hit;
}

bool clip_box(const Widget* w, i32 x, i32 y, i32 box[4]) {
    box[0] = x;
    box[1] = y;
    box[2] = x + widget_width(w);
    box[3] = y + widget_height(w);
    // Each ancestor below the window cuts the box further. A widget at x 90 with width 40, inside
    // a parent at 0 with width 100, shrinks from 90..130 to 90..100.
    for (const Widget* p = w->parent; p && p->cls != WidgetClass::window; p = p->parent) {
        i32 px, py;
        absolute_position(p, &px, &py);
        box[0] = std::max(box[0], px);
        box[1] = std::max(box[1], py);
        box[2] = std::min(box[2], px + widget_width(p));
        box[3] = std::min(box[3], py + widget_height(p));
    }
    const Screen& s = screen();
    box[0] = std::max(box[0], 0);
    box[1] = std::max(box[1], 0);
    box[2] = std::min(box[2], s.width);
    box[3] = std::min(box[3], s.height);
    // False means nothing is visible; box has been written all the same and may then be inverted.
    return box[0] < box[2] && box[1] < box[3];
}

void draw_tree(Widget* w, const TreePath* path) {
    if (!w || (w->flags & WF_HIDDEN)) return;
    i32 x, y;
    absolute_position(w, &x, &y);
    draw_widget_by_class(w, x, y);
    // The path is a chain of stack records from this widget up through its callers. It stops the
    // recursion when a pane leads back to a widget already being drawn.
    TreePath here{w, path};
    std::vector<Widget*> children;
    each_child(w, [&](Widget* c) {
        if (!here.holds(c)) children.push_back(c);
        return true;
    });
    // Children are drawn after their parent and in pane order, so later ones paint over earlier
    // ones, in agreement with face_at. Collecting them first keeps drawing outside the pane walk.
    for (Widget* c : children)
        if (c->alive) draw_tree(c, &here);
}

Window* window_of(Widget* w) {
    for (Widget* p = w; p; p = p->parent)
        if (p->window) return p->window;
    return nullptr;
}

void window_init(Widget* w) {
    Backend& b = backend();
    Screen& s = screen();
    if (w->flags & WF_FULLSCREEN) s.full_screen = true;
    Window* win = new Window;
    win->widget = w;
    w->window = win;
    w->cls = WidgetClass::window;
    b.windows.push_back(win);
    // The new window becomes current without going through show_window, so neither the focus nor
    // the redraw flag changes here.
    b.current = win;
}

void show_window(Window* win) {
    Backend& b = backend();
    b.current = win;
    // A window gets back the focus it remembers, or its own widget when it has none. This must
    // precede the caret test below, which looks at the focused widget.
    set_focus(win->focus ? win->focus : win->widget);
    if (screen().console_active && !(b.focused && (b.focused->flags & WF_CARET))) hide_cursor();
    // Hover and press state may refer to widgets of the window shown before, so it is dropped.
    b.hovered = nullptr;
    b.pressed = nullptr;
    b.pressed_list.clear();
    screen().needs_redraw = 1;
}

void remove_window(Window* win) {
    Backend& b = backend();
    auto it = std::find(b.windows.begin(), b.windows.end(), win);
    // A window that is not in the list is left alone before any of its fields is read.
    if (it == b.windows.end()) return;
    b.windows.erase(it);
    if (win->widget && (win->widget->flags & WF_FULLSCREEN)) screen().full_screen = false;
    bool was_current = b.current == win;
    if (was_current) b.current = nullptr;
    // The widget outlives its window here, so its pointer is cleared before the window is deleted.
    if (win->widget) win->widget->window = nullptr;
    delete win;
    // The last remaining window in the list takes over, but only if the removed one was current.
    if (was_current && !b.windows.empty()) show_window(b.windows.back());
}

void invalidate(Widget* w) {
    Backend& b = backend();
    Window* win = nullptr;
    for (Widget* p = w; p; p = p->parent)
        if (p->window) {
            win = p->window;
            break;
        }
    // A null widget always asks for a redraw. A widget under a window that is not current, or
    // under none, asks for nothing.
    if (!w || (win && win == b.current)) screen().needs_redraw = 1;
}

void link_child(Widget* parent, Widget* w) {
    // Only the direct parent's window is considered, then w's own; ancestors further up are not
    // searched. The box only grows: a right edge of 100 becomes 120 for a child ending at 120, and
    // stays there.
    Window* win = parent ? parent->window : nullptr;
    if (!win && w->window) win = w->window;
    if (!win) return;
    win->box[0] = std::min(win->box[0], w->left);
    win->box[1] = std::min(win->box[1], w->top);
    win->box[2] = std::max(win->box[2], w->right);
    win->box[3] = std::max(win->box[3], w->bottom);
}

}  // namespace kel::gui
