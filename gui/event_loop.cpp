// The event loop: frames of at least 33 ms that read the terminal, run face timers, draw
// the current window and deliver what was typed and clicked. Loops nest (a second window
// opened from an actor runs its own); the outermost one owns the terminal's modes.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "gui/backend.h"
#include "gui/face_access.h"
#include "runtime/errors.h"

namespace kel::gui {

namespace {

constexpr i32 FRAME_MS = 33;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// What the decoder delivers goes to the widgets.
struct Delivery : InputSink {
    void key(u32 c, i32 special) override { deliver_key(nullptr, c, special); }
    void mouse(u32 f, i32 column, i32 row, bool release) override { deliver_mouse_report(f, column, row, release); }
    void cursor_report(i32 row, i32 column) override {
        Screen& s = screen();
        s.origin_y = row - 1;
        s.origin_x = column - 1;
        s.needs_redraw = 1;
        if (s.reports_pending > 0) --s.reports_pending;
    }
};

// The end of the outermost loop: the terminal gets its modes back and the backend forgets
// every window.
void end_outermost() {
    Screen& s = screen();
    Backend& b = backend();
    // The answers to cursor queries still on their way would be typed into the console:
    // they are waited for (briefly) and dropped. Every print in a window asks once.
    if (s.console_active && s.reports_pending > 0) {
        struct Drop : InputSink {
            void key(u32, i32) override {}
            void mouse(u32, i32, i32, bool) override {}
            void cursor_report(i32, i32) override {
                if (screen().reports_pending > 0) --screen().reports_pending;
            }
        } drop;
        double deadline = now_ms() + 200;
        while (s.reports_pending > 0 && now_ms() < deadline) {
            if (poll_input(20, true) > 0) b.input.parse(drop);
        }
        s.reports_pending = 0;
    }
    if (s.console_active && !s.full_screen) end_inline();
    if (b.mouse_on) mouse_off();
    leave_fullscreen();
    show_cursor();
    loop_stop();
    b.input.reset();
    reset_backend();
}

}  // namespace

void render() {
    Screen& s = screen();
    Backend& b = backend();
    fit_inline_area();
    if (s.needs_redraw != 1 || !s.console_active) return;
    if (!b.current || !b.current->widget) return;
    Widget* win = b.current->widget;
    resize_buffer(widget_width(win), widget_height(win));
    fit_inline_area();
    clear_buffer();
    s.caret_x = s.caret_y = -1;
    draw_tree(win);
    s.caret_shown = b.focused && b.focused->alive && (b.focused->flags & WF_CARET) && s.caret_x >= 0;
    if (!s.caret_shown) hide_cursor();
    std::fflush(nullptr);
    flush_screen();
    if (s.caret_shown) show_cursor();
    std::fflush(nullptr);
}

void post_quit() { --backend().loop_depth; }

bool do_events(bool no_wait) {
    Backend& b = backend();
    Screen& s = screen();
    // Nested is inside another waiting loop, which has the terminal set up already. (The
    // number of windows does not tell: a window shown with no-wait, or one left behind by
    // a failed show, would keep the terminal from ever being set up.)
    bool nested = no_wait || b.waiting_loops > 0;
    i32 entry = b.loop_depth;
    if (!no_wait && !s.console_active && !input_is_terminal()) {
        // A window nobody can see or close would wait for ever.
        raise_error(rt::Err::access_no_terminal);
    }
    struct Waiting {
        bool on;
        explicit Waiting(bool waiting) : on(waiting) {
            if (on) ++backend().waiting_loops;
        }
        ~Waiting() {
            if (on) --backend().waiting_loops;
        }
    } waiting(!no_wait);
    if (!no_wait) ++b.loop_depth;
    if (nested) {
        if (!no_wait) b.input.reset();
    } else {
        loop_setup();
        enter_fullscreen();
        Cell* wanted = field(field(system_view(), "platform"), "mouse-event?");
        bool want = wanted && !(type_of(wanted) == T_NONE || (type_of(wanted) == T_LOGIC && wanted->data1 != 1));
        if (want != b.mouse_on && s.console_active) {
            if (want) mouse_on();
            else mouse_off();
        }
    }
    bool had_input = false;
    Delivery delivery;
    double pass_start = now_ms();
    // The first pass of a waiting loop draws the window at once: waiting out a frame
    // first only made every window appear 33 ms late.
    bool first = true;
    try {
        for (;;) {
            had_input = poll_input(0, true) > 0;
            if (no_wait && !had_input && b.input.pending() == 0) break;
            if (!no_wait && !first) {
                double waited = now_ms() - pass_start;
                if (waited < FRAME_MS) {
                    if (poll_input(i32(FRAME_MS - waited) + 1, true) > 0) had_input = true;
                }
            }
            // Timers advance by the time that really passed since the last pass.
            double start = now_ms();
            i32 elapsed = i32(std::min(start - pass_start, 60000.0));
            pass_start = start;
            first = false;
            run_timers(std::max(elapsed, 0));
            render();
            b.input.parse(delivery);
            if (b.click_state == 2 && b.click_timer < 800) b.click_timer += std::max(elapsed, 1);
            if (b.delivering == 0) bury_widgets();
            if (no_wait || entry >= b.loop_depth) break;
        }
    } catch (...) {
        // A halt or quit out of a callback ends every loop on its way to the console.
        b.loop_depth = entry;
        if (!nested) end_outermost();
        throw;
    }
    if (nested) {
        if (!no_wait) {
            poll_input(0, false);
            b.input.reset();
        }
    } else {
        end_outermost();
    }
    if (!no_wait && b.loop_depth > entry) b.loop_depth = entry;
    return had_input;
}

void reset_backend() {
    Backend& b = backend();
    Screen& s = screen();
    // No window is shown any more: every widget goes, without focus changes on the way.
    b.current = nullptr;
    b.focused = nullptr;
    std::vector<Widget*> all;
    for (Widget* w : b.widgets)
        if (w) all.push_back(w);
    for (Widget* w : all)
        if (w->alive) destroy_widget(w);
    for (Window* w : b.windows) delete w;
    b.windows.clear();
    s.width = s.height = 0;
    s.rows_above = 0;
    s.needs_redraw = 0;
    s.caret_x = s.caret_y = 0;
    s.origin_x = s.origin_y = 0;
    s.full_screen = false;
    s.drawn = false;
    b.current = nullptr;
    b.hovered = b.focused = b.pressed = b.click_widget = nullptr;
    b.pressed_list.clear();
    s.out.clear();
    free_buffer();
    b.click_state = b.click_timer = 0;
    b.mouse_on = false;
    b.button_released = true;
    if (b.delivering == 0) bury_widgets();
}

void add_timer(Widget* target, i32 interval) {
    Backend& b = backend();
    if (interval < 1) interval = 1;
    for (Timer& t : b.timers)
        if (t.target == target) {
            t.interval = interval;
            return;
        }
    b.timers.push_back(Timer{target, interval, 0, false, false});
}

void remove_timer(Widget* target) {
    Backend& b = backend();
    for (size_t i = b.timers.size(); i-- > 0;)
        if (b.timers[i].target == target) {
            b.timers.erase(b.timers.begin() + ptrdiff_t(i));
            return;
        }
}

void run_timers(i32 elapsed) {
    Backend& b = backend();
    // Callbacks may add or remove timers: the targets due are taken first.
    std::vector<i32> due;
    for (Timer& t : b.timers) {
        t.elapsed += elapsed;
        if (t.done || t.elapsed < t.interval) continue;
        // At most one firing per pass, however much time passed.
        t.elapsed = 0;
        if (t.once) t.done = true;
        if (t.target) due.push_back(t.target->id);
    }
    for (i32 id : due)
        if (Widget* w = widget_by_id(id)) dispatch(EV_TIME, w, 0);
}

}  // namespace kel::gui
