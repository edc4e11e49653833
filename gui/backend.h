// The terminal backend's state: widget records, windows, the delivery state and the event
// loop's counters. One instance per process (one GUI per process).
//
// A face shown on the terminal owns one widget record. Records live outside the arena;
// the values they keep (the face, the built look) are marked by the backend's mark hook.
// The language side holds a widget as a handle! whose value is the widget's id: a handle
// of a destroyed widget finds nothing. A destroyed record is kept until the event loop is
// between deliveries, so a delivery under way never reads freed memory.
#pragma once
#include <vector>

#include "gui/input_decoder.h"
#include "gui/screen.h"
#include "runtime/cell.h"

namespace kel::gui {

// Widget flags.
constexpr u32 WF_PAIR_SIZE = 0x00010000;
constexpr u32 WF_HIDDEN = 0x00020000;
constexpr u32 WF_DISABLED = 0x00040000;
constexpr u32 WF_ALL_OVER = 0x00100000;
constexpr u32 WF_CARET = 0x00200000;
constexpr u32 WF_FOCUSABLE = 0x00400000;
constexpr u32 WF_LEFT_PRESSED = 0x01000000;
constexpr u32 WF_FOCUSED = 0x02000000;
constexpr u32 WF_PASSWORD = 0x10000000;
constexpr u32 WF_FULLSCREEN = 0x40000000;
constexpr u32 WF_CARET_BASE = 0x80000000;

// Face flag bits (gui/get-flags).
constexpr u32 FF_ALL_OVER = 0x1, FF_FOCUSABLE = 0x2, FF_PASSWORD = 0x80000, FF_FULLSCREEN = 0x200000;

// Event type codes.
enum EventType : u32 {
    EV_DOWN = 1, EV_UP = 2, EV_MID_DOWN = 3, EV_MID_UP = 4, EV_ALT_DOWN = 5, EV_ALT_UP = 6,
    EV_CLICK = 9, EV_DBL_CLICK = 10, EV_WHEEL = 11, EV_OVER = 12, EV_KEY = 13, EV_KEY_DOWN = 14,
    EV_FOCUS = 17, EV_UNFOCUS = 18, EV_SELECT = 25, EV_CHANGE = 26, EV_RESIZE = 30, EV_TIME = 33
};
// Event flag bits.
constexpr u32 EF_SPECIAL = 0x1, EF_CONTROL = 0x10000000, EF_SHIFT = 0x20000000, EF_ALT = 0x40000000,
              EF_AWAY = 0x4000000, EF_DOWN = 0x2000000;

enum class WidgetClass { plain, window, field, button, base, progress, group_box, check, radio, text_list, rich_text };

struct Window;

struct Widget {
    i32 id = 0;
    u32 type = 0;  // symbol of the face type (case-folded)
    WidgetClass cls = WidgetClass::plain;
    u32 flags = 0;
    float left = 0, top = 0, right = 0, bottom = 0;  // relative to the parent
    Widget* parent = nullptr;
    bool alive = true;
    Cell face{};  // the face object (none when the widget has none)
    Cell ui{};    // the built look: a string! or none
    std::vector<ScreenCell> image;  // face image cells, inner width x height
    i32 image_width = 0;
    // Class data.
    i32 caret_index = 0, caret_column = 0, caret_width = 0;  // field
    i32 first_visible = 0;                                     // text-list
    std::vector<ScreenCell> rich;                              // rich-text: one cell per character
    Window* window = nullptr;                                  // window
};

struct Window {
    Widget* widget = nullptr;
    float box[4] = {0, 0, 0, 0};  // union of the children's boxes
    i32 caret_count = 0;
    Widget* focus = nullptr;
};

struct Timer {
    Widget* target = nullptr;
    i32 interval = 0;  // ms
    i32 elapsed = 0;
    bool once = false, done = false;
};

struct Backend {
    bool started = false;
    std::vector<Widget*> widgets;  // by id - 1; null once destroyed
    std::vector<Widget*> graveyard;
    std::vector<Window*> windows;
    Window* current = nullptr;
    Widget* hovered = nullptr;
    Widget* focused = nullptr;
    Widget* pressed = nullptr;
    std::vector<Widget*> pressed_list;
    Widget* click_widget = nullptr;  // the widget of the last click (double clicks stay on it)
    float last_x = 0, last_y = 0;
    i32 click_state = 0, click_timer = 0;
    bool button_released = true;
    i32 loop_depth = 0;
    i32 waiting_loops = 0;  // waiting loops running; the outermost one owns the terminal
    i32 delivering = 0;  // deliveries under way (records are freed only at 0)
    std::vector<Timer> timers;
    InputDecoder input;
    bool mouse_on = false;
    i32 color_depth = 0;  // 4: true colour
    // The process ends by _Exit and never runs this; a host that exits normally (the fuzz
    // targets) frees the records here rather than leave them unreachable.
    ~Backend();
};
Backend& backend();

// ---- widget records (widgets.cpp) ----------------------------------------------------

Widget* alloc_widget(u32 type, Widget* parent);
Widget* widget_by_id(i32 id);
void destroy_widget(Widget* w);
// Frees the records of destroyed widgets; only between deliveries.
void bury_widgets();
inline i32 widget_width(const Widget* w) { return i32(w->right - w->left); }
inline i32 widget_height(const Widget* w) { return i32(w->bottom - w->top); }
void absolute_position(const Widget* w, i32* x, i32* y);
// The widgets a walk down the tree is inside of, innermost first, as a list on the walk's
// own stack. Panes are the language's blocks: a face put into its own pane, or two panes
// that hold each other, would make a walk endless; a child already on the path is skipped.
struct TreePath {
    const Widget* widget;
    const TreePath* up;
    bool holds(const Widget* w) const {
        for (const TreePath* p = this; p; p = p->up)
            if (p->widget == w) return true;
        return false;
    }
};
// The topmost visible child under (x, y), none on `path`.
Widget* face_at(Widget* w, float x, float y, const TreePath* path = nullptr);
void draw_tree(Widget* w, const TreePath* path = nullptr);
void window_init(Widget* w);
void show_window(Window* win);
void remove_window(Window* win);
void invalidate(Widget* w);
void link_child(Widget* parent, Widget* w);
Window* window_of(Widget* w);
// The widget's clip box in grid cells (its box cut by its ancestors' boxes and the grid).
bool clip_box(const Widget* w, i32 x, i32 y, i32 box[4]);
// The widget's face, its pane, or none.
const Cell* widget_face(const Widget* w);
// Drawing handlers by class (widget_classes.cpp).
void draw_widget_by_class(Widget* w, i32 x, i32 y);
// Event handlers by class; answer 0.
i32 widget_event(Widget* w, u32 type, struct Message& m);
void widget_update_ui(Widget* w);
void widget_class_init(Widget* w);

// ---- event delivery (event_delivery.cpp) ---------------------------------------------

struct Message {
    Widget* widget = nullptr;
    float x = 0, y = 0;
    i32 key = 0;
    float delta = 0;
};
i32 call_awake(u32 type, Message& m, u32 flags);
i32 dispatch(u32 type, Widget* w, u32 flags);
i32 dispatch_event(u32 type, Widget* w, float x, float y, u32 flags);
i32 dispatch_picked(u32 type, Widget* w, i32 value);
void deliver_key(Widget* w, u32 character, i32 special);
void deliver_mouse_report(u32 f, i32 column, i32 row, bool release);
void set_focus(Widget* w);
void install_event_fields();

// ---- event loop (event_loop.cpp) ------------------------------------------------------

bool do_events(bool no_wait);
void post_quit();
void add_timer(Widget* target, i32 interval);
void remove_timer(Widget* target);
void run_timers(i32 elapsed);
void render();
void reset_backend();

// ---- terminal modes (terminal_modes.cpp) ----------------------------------------------

bool input_is_terminal();
void console_size();
void loop_setup();
void loop_stop();
void on_resize();
void enter_fullscreen();
void leave_fullscreen();
void mouse_on();
void mouse_off();
void hide_cursor();
void show_cursor();
// Reads what the terminal sent, waiting at most `ms`; answers the bytes read (0: none).
i32 poll_input(i32 ms, bool keep);
bool take_resize_signal();

}  // namespace kel::gui
