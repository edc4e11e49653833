// Event delivery: keys to the focused widget, pointer events to the innermost widget under
// the pointer (bubbling outwards), clicks and double clicks, enter/away tracking, focus;
// every event also goes to `system/view/awake` as an event! value.
#include <algorithm>
#include <cmath>

#include "datatypes/char.h"
#include "datatypes/context.h"
#include "datatypes/event.h"
#include "datatypes/float.h"
#include "datatypes/geometry.h"
#include "datatypes/integer.h"
#include "datatypes/unit.h"
#include "gui/backend.h"
#include "gui/face_access.h"
#include "runtime/stack.h"

namespace kel::gui {

using namespace rt;

namespace {

// Messages of delivered events, for the event! values that name them: a ring of recent
// ones, each under a serial number. An event kept past its delivery finds its message
// while it is among the recent ones, and reads as an event of no face afterwards.
struct StoredMessage {
    // 0 marks a slot that was never used.
    u32 serial = 0;
    // An id and not a pointer: when the widget has been destroyed, the lookup by id finds nothing
    // instead of following a dead address.
    i32 widget = 0;
    float x = 0, y = 0;
    i32 key = 0;
    float delta = 0;
};
constexpr u32 RING = 256;
StoredMessage g_ring[RING];
u32 g_serial = 0;

// The serial picks the slot, so message 257 overwrites message 1. When the counter wraps, 0 is
// skipped because find_message takes it as no message.
u32 store_message(const Message& m) {
    u32 serial = ++g_serial;
    if (serial == 0) serial = ++g_serial;
    StoredMessage& s = g_ring[serial % RING];
    s = {serial, m.widget ? m.widget->id : 0, m.x, m.y, m.key, m.delta};
    return serial;
}

// The slot may hold a later message by now, so its serial has to match the one asked for.
const StoredMessage* find_message(u32 serial) {
    const StoredMessage& s = g_ring[serial % RING];
    return serial && s.serial == serial ? &s : nullptr;
}

// Indexed by KEY_UP - k, so the order has to follow the key codes downwards from KEY_UP to
// KEY_PAGE_DOWN.
constexpr const char* SPECIAL_KEYS[] = {"up", "down", "right", "left", "end", "home", "insert", "delete", "page-up",
                                        "page-down"};

// Computes a field of an event! value when it is read and pushes the result on the stack. The cell
// holds what call_awake put there: the type, the message serial and the flags. Once the message
// has left the ring, the face and key read as none, the offset as 0x0 and picked as 0.
Cell* event_field(Cell* event, i32 index) {
    const StoredMessage* m = find_message(event->data2);
    u32 type = event->data1;
    switch (index) {
        case dt::EF_FACE: {
            Widget* w = m ? widget_by_id(m->widget) : nullptr;
            const Cell* face = widget_face(w);
            return stack_push(face ? face : &dt::g_none_cell);
        }
        case dt::EF_OFFSET: {
            Cell* out = stack_push_slot();
            set_cell(out, T_PAIR, 0, m ? u32(i32(m->x)) : 0, m ? u32(i32(m->y)) : 0);
            return out;
        }
        case dt::EF_KEY: {
            if (!m) return stack_push(&dt::g_none_cell);
            if (event->data3 & EF_SPECIAL) {
                i32 k = m->key;
                if (k <= KEY_UP && k >= KEY_PAGE_DOWN) {
                    Cell w = dt::load_word(SPECIAL_KEYS[KEY_UP - k]);
                    return stack_push(&w);
                }
                if (k <= -31 && k >= -42) {
                    char name[4] = {'F', 0, 0, 0};
                    // Codes run downwards from -31: that gives n = 1 and F1, and -42 gives n = 12,
                    // spelt as '1' followed by '0' + 2.
                    i32 n = -30 - k;
                    if (n >= 10) {
                        name[1] = '1';
                        name[2] = char('0' + n - 10);
                    } else {
                        name[1] = char('0' + n);
                    }
                    Cell w = dt::load_word(name);
                    return stack_push(&w);
                }
                return stack_push(&dt::g_none_cell);
            }
            return dt::push_char(u32(m->key) & 0x1FFFFF);
        }
        case dt::EF_PICKED:
            if (!m) return dt::push_integer(0);
            // Only the wheel reports a fraction; for other types the number is in the key slot,
            // where dispatch_picked puts its value.
            if (type == EV_WHEEL) return dt::push_float(m->delta);
            return dt::push_integer(m->key);
        default:  // window, orientation
            return stack_push(&dt::g_none_cell);
    }
}

// Whether `a` is an ancestor of `b`.
bool ancestor_of(const Widget* a, const Widget* b) {
    for (const Widget* p = b ? b->parent : nullptr; p; p = p->parent)
        if (p == a) return true;
    return false;
}

// Keeps the backend's records while a delivery may run language code that destroys them.
struct Delivering {
    Delivering() { ++backend().delivering; }
    ~Delivering() { --backend().delivering; }
};

bool is_done(const Cell* v) {
    static u32 done = sym("done");
    return is_word(v, done);
}

// Carried from the inner widget to the outer one as mouse_button returns. A nonzero `answer` keeps
// the outer widgets from getting the button event, a nonzero `click_answer` keeps them from
// getting the click.
struct ButtonAnswer {
    i32 click_type = 0;  // 0, EV_CLICK or EV_DBL_CLICK
    i32 click_answer = 0;
    i32 answer = 0;
};

// Goes down to the innermost widget first and delivers on the way back up, with x and y made
// relative to each widget. Handlers may destroy widgets, so the id is taken beforehand and looked
// up again after every delivery.
ButtonAnswer mouse_button(u32 type, Widget* w, float x, float y, u32 flags, const TreePath* path = nullptr) {
    Backend& b = backend();
    ButtonAnswer child_answer;
    TreePath here{w, path};
    Widget* child = face_at(w, x, y, &here);
    i32 id = w->id;
    if (child) child_answer = mouse_button(type, child, x - child->left, y - child->top, flags, &here);
    if (!widget_by_id(id)) return child_answer;  // gone while the child was served
    ButtonAnswer me;
    me.click_type = child_answer.click_type;
    me.click_answer = child_answer.click_answer;
    me.answer = child_answer.answer;
    if (!child_answer.answer) me.answer = dispatch_event(type, w, x, y, flags);
    if (!widget_by_id(id)) return me;
    // Remembers who was under the press. A click on release goes only to widgets in this list, so
    // pressing on one widget and releasing on another clicks neither of them, only outer widgets
    // that hold both.
    if (type == EV_DOWN) b.pressed_list.push_back(w);
    if (type == EV_UP && child_answer.click_answer == 0 &&
        std::find(b.pressed_list.begin(), b.pressed_list.end(), w) != b.pressed_list.end()) {
        // A double click: the second click within 500 ms on the same widget.
        bool dbl = child ? child_answer.click_type == EV_DBL_CLICK
                         : b.click_state == 2 && b.click_timer < 500 && b.click_widget == w;
        me.click_answer = dispatch_event(EV_CLICK, w, x, y, flags);
        me.click_type = EV_CLICK;
        if (!child) b.click_widget = w;
        if (dbl && widget_by_id(id)) {
            // 10 records that the pair is used up: deliver_mouse_report turns it into 0, so a
            // quick third click counts as a first one again.
            b.click_state = 10;
            me.click_answer = dispatch_event(EV_DBL_CLICK, w, x, y, flags);
            me.click_type = EV_DBL_CLICK;
        }
        // Only the innermost widget takes the focus, and only after its click handlers ran and
        // left it in existence.
        if (!child && widget_by_id(id) && (w->flags & WF_FOCUSABLE) && !(w->flags & WF_FOCUSED)) set_focus(w);
    }
    return me;
}

// Motion: answers the delivery's answer.
i32 pointer(Widget* w, float x, float y, u32 flags, bool track, const TreePath* path = nullptr) {
    Backend& b = backend();
    if (!b.hovered) b.hovered = w;
    i32 answer = 0;
    TreePath here{w, path};
    Widget* child = face_at(w, x, y, &here);
    i32 id = w->id;
    if (child) {
        answer = pointer(child, x - child->left, y - child->top, flags, false, &here);
    } else if (b.hovered != w) {
        Widget* prev = b.hovered;
        // Moving from a panel onto a button inside it sends only the button's arrival, and moving
        // back only the button's leaving, because the pointer never left the panel. Between
        // siblings both are sent.
        bool related_up = ancestor_of(w, prev) || prev->parent == w->parent;
        bool related_down = ancestor_of(prev, w) || prev->parent == w->parent;
        if (related_up) {
            // Marks a widget that was left with the button held. Motion and the release are then
            // still sent to it from outside, until the pointer comes back.
            if (prev == b.pressed) prev->flags |= WF_LEFT_PRESSED;
            dispatch_event(EV_OVER, prev, b.last_x, b.last_y, flags | EF_AWAY);
        }
        if (related_down && widget_by_id(id)) {
            w->flags &= ~WF_LEFT_PRESSED;
            dispatch_event(EV_OVER, w, x, y, flags);
        }
        if (widget_by_id(id)) b.hovered = w;
        b.last_x = x;
        b.last_y = y;
    }
    // Widgets that asked for all motion get each move, from the inside outwards, until one answers
    // with nonzero.
    if (widget_by_id(id) && (w->flags & WF_ALL_OVER) && answer == 0) answer = dispatch_event(EV_OVER, w, x, y, flags);
    // Only the outermost call has `track` set, so this runs once per move and starts from window
    // coordinates. Each parent's offset is subtracted: x 20 with a button at 5 in a panel at 10
    // becomes 5.
    if (track && b.pressed && (b.pressed->flags & WF_LEFT_PRESSED) && (b.pressed->flags & WF_ALL_OVER)) {
        float px = x, py = y;
        for (Widget* p = b.pressed; p && p->cls != WidgetClass::window; p = p->parent) {
            px -= p->left;
            py -= p->top;
        }
        dispatch_event(EV_OVER, b.pressed, px, py, flags);
    }
    return answer;
}

// Offers the turn to the innermost widget first and stops at the first handler that answers
// `done`. A disabled widget or one without a face counts as unanswered, so the turn passes to its
// parent.
i32 wheel(float delta, Widget* w, float x, float y, u32 flags, const TreePath* path = nullptr) {
    TreePath here{w, path};
    Widget* child = face_at(w, x, y, &here);
    i32 id = w->id;
    if (child && wheel(delta, child, x - child->left, y - child->top, flags, &here)) return 1;
    w = widget_by_id(id);
    if (!w || (w->flags & WF_DISABLED) || !widget_face(w)) return 0;
    Message m{w, x, y, 0, delta};
    return call_awake(EV_WHEEL, m, flags);
}

}  // namespace

// Passes one event to the language side. The answer is 1 only if the handler returns the word
// `done`; with no function in `awake` it is 0.
i32 call_awake(u32 type, Message& m, u32 flags) {
    Cell* awake = view_field("awake");
    if (!awake) return 0;
    u32 t = type_of(awake);
    if (t != T_FUNCTION && t != T_NATIVE && t != T_ROUTINE && t != T_ACTION) return 0;
    Delivering guard;
    // A copy, so the call does not depend on the field, which the handler may replace while it
    // runs.
    Cell fn = *awake;
    Cell event;
    set_cell(&event, T_EVENT, type, store_message(m), flags);
    Cell result;
    set_cell(&result, T_NONE);
    call_guarded(&fn, &event, 1, &result);
    return is_done(&result) ? 1 : 0;
}

i32 dispatch(u32 type, Widget* w, u32 flags) { return dispatch_event(type, w, 0, 0, flags); }

// The widget's own handling comes first, then `awake`, whose answer replaces the widget's when
// there is a face. The widget is looked up again in between because its handling may have
// destroyed it.
i32 dispatch_event(u32 type, Widget* w, float x, float y, u32 flags) {
    if (!w || (w->flags & WF_DISABLED)) return 0;
    Delivering guard;
    Message m{w, x, y, 0, 0};
    i32 id = w->id;
    i32 answer = widget_event(w, type, m);
    w = widget_by_id(id);
    if (w && widget_face(w)) {
        m.widget = w;
        answer = call_awake(type, m, flags);
    }
    return answer;
}

// Goes straight to `awake` without the widget's own handling. The value travels in the message's
// key slot, from which the `picked` field reads it.
i32 dispatch_picked(u32 type, Widget* w, i32 value) {
    if (!w || (w->flags & WF_DISABLED) || !widget_face(w)) return 0;
    Message m{w, 0, 0, value, 0};
    return call_awake(type, m, 0);
}

void deliver_key(Widget* w, u32 character, i32 special) {
    Backend& b = backend();
    if (!w) {
        // With no face focused (none takes focus, the focused one was destroyed) or a
        // disabled one holding it, the window takes the key: its own key actor and Esc
        // must still work.
        w = b.focused;
        if ((!w || !w->alive || (w->flags & WF_DISABLED)) && b.current) w = b.current->widget;
    }
    if (!w || !w->alive || (w->flags & WF_DISABLED)) return;
    u32 flags = 0;
    // Back-tab is delivered as an ordinary tab, character 9, with shift set. Other special keys
    // keep their code, and the flag tells event_field to look for a name instead of a character.
    if (special == KEY_BACK_TAB) {
        character = 9;
        flags = EF_SHIFT;
    } else if (special) {
        character = u32(special);
        flags = EF_SPECIAL;
    }
    if (character == 0) return;
    Delivering guard;
    i32 id = w->id;
    Message m{w, 0, 0, i32(character), 0};
    // Here the language side comes before the widget, the reverse of dispatch_event: `done` from
    // either handler keeps the key from the widget, so a handler can filter what is typed.
    if (widget_face(w) && call_awake(EV_KEY_DOWN, m, flags)) return;
    if (!widget_by_id(id)) return;
    if (widget_face(w) && call_awake(EV_KEY, m, flags)) return;
    // The widget's own handler, unless the language side destroyed it meanwhile.
    if (!widget_by_id(id)) return;
    m.widget = w;
    widget_event(w, EV_KEY, m);
}

void deliver_mouse_report(u32 f, i32 column, i32 row, bool release) {
    Backend& b = backend();
    if (!b.current || !b.current->widget) return;
    Widget* win = b.current->widget;
    // Folds the report's button code into one number: 0 to 2 are buttons, 3 is motion without a
    // button, 4 and 5 are the wheel. Code 35 gives 3 and code 65 gives 1 + 4 = 5.
    u32 d = (f & 3) | ((f & 0x40) >> 4);
    // Reports count columns and rows from 1, widgets from 0; the row is also taken relative to
    // where the screen begins in the terminal.
    float x = float(column - 1);
    float y = float(row - screen().origin_y - 1);
    u32 flags = ((f >> 2) & 3) * 0x20000000u | ((f & 0x10) ? EF_CONTROL : 0);
    Delivering guard;
    bool motion = d == 3;
    if (d < 3) {
        // A change of the pressed state is a real press or release. The same state again is motion
        // with a button held, which falls through to the motion branch with EF_DOWN set.
        if (release != b.button_released) {
            b.button_released = release;
            // Button 0 gives 1 for a press and 2 for a release, button 1 gives 3 and 4, button 2
            // gives 5 and 6; the event type constants have to keep this order.
            u32 type = d * 2 + (release ? 1 : 0) + 1;
            if (type == EV_DOWN) b.pressed = b.hovered;
            mouse_button(type, win, x, y, flags);
            if (type == EV_UP) {
                // A release outside the pressed widget reaches it alone.
                if (b.pressed && (b.pressed->flags & WF_LEFT_PRESSED)) dispatch_event(EV_UP, b.pressed, x, y, flags);
                b.pressed = nullptr;
                b.pressed_list.clear();
                // 2 means one click has ended and a second may follow within the time limit, which
                // is counted from here.
                b.click_state = b.click_state == 10 ? 0 : 2;
                b.click_timer = 0;
            }
            return;
        }
        flags |= EF_DOWN;
        motion = true;
    }
    if (motion) {
        pointer(win, x, y, flags, true);
    } else if (d == 4 || d == 5) {
        wheel(d == 4 ? 1.0f : -1.0f, win, x, y, flags);
    }
}

// Moves the focus, or removes it when `w` is null. Giving the focus to the widget that already has
// it sends no events.
void set_focus(Widget* w) {
    Backend& b = backend();
    Widget* old = b.focused;
    if (old == w && w && (w->flags & WF_FOCUSED)) return;
    if (old) {
        old->flags &= ~WF_FOCUSED;
        // Cleared before the event goes out, so an unfocus handler that calls set_focus itself
        // does not find the old widget still focused.
        b.focused = nullptr;
        dispatch(EV_UNFOCUS, old, 0);
    }
    // Tested after the unfocus event, whose handler may have destroyed the widget that was to
    // receive the focus.
    if (w && !w->alive) return;
    if (b.current) b.current->focus = w;
    if (!w) return;
    w->flags |= WF_FOCUSED;
    b.focused = w;
    invalidate(w);
    // Sent last, when the flag and the records already name the new widget, so its handler sees
    // the finished state.
    dispatch(EV_FOCUS, w, 0);
}

// event_field is private to this namespace block, so the event! datatype reaches it only through
// this pointer.
void install_event_fields() { dt::g_event_backend_field = event_field; }

}  // namespace kel::gui
