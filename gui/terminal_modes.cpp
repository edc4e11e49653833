// The terminal's modes while a window is shown: raw input with no echo, mouse reports,
// the alternate screen, the cursor, and the terminal's size.
//
// Whatever ends the process while the GUI has the terminal (quit from an actor, a fatal
// error, a signal), the runtime's exit paths write the restore bytes (main screen, cursor
// shown, mouse reports off) and put the saved modes back.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "gui/backend.h"
#include "gui/face_access.h"
#include "runtime/platform.h"
#include "runtime/series.h"

namespace kel::gui {

namespace {

termios g_saved{};
bool g_saved_valid = false;
volatile sig_atomic_t g_resized = 0;

void on_winch(int) { g_resized = 1; }

void set_private_mode(std::string& out, int n, bool on) {
    out += "\x1b[?";
    out += std::to_string(n);
    out += on ? 'h' : 'l';
}

// What the runtime writes if the process ends while the GUI has the terminal.
void update_restore_bytes() {
    Screen& s = screen();
    std::string out;
    if (backend().mouse_on)
        for (int n : {1000, 1003, 1015, 1006}) set_private_mode(out, n, false);
    if (s.alt_screen) set_private_mode(out, 1049, false);
    if (s.cursor_hidden || s.alt_screen) set_private_mode(out, 25, true);
    if (s.console_active) rt::set_terminal_restore_bytes(out.data(), out.size());
    else rt::set_terminal_restore_bytes(nullptr, 0);
}

bool terminal_usable() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

void console_setup() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    g_saved = t;
    g_saved_valid = true;
    rt::remember_terminal_modes(STDIN_FILENO, &g_saved);
    // Keys arrive as they are typed, unechoed, Ctrl+C and Ctrl+Z among them; output keeps
    // its line-feed processing so that console prints stay where they belong.
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
}

void console_restore() {
    if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_saved_valid = false;
    rt::forget_terminal_modes();
    signal(SIGWINCH, SIG_DFL);
}

}  // namespace

bool input_is_terminal() { return terminal_usable(); }

void console_size() {
    Screen& s = screen();
    s.console_width = 80;
    s.console_height = 24;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 1 || ws.ws_row < 1) return;
    s.console_width = ws.ws_col;
    s.console_height = ws.ws_row;
}

bool take_resize_signal() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

void loop_setup() {
    Screen& s = screen();
    if (!s.console_active && terminal_usable()) {
        console_setup();
        on_resize();
        s.console_active = true;
        update_restore_bytes();
    }
    if (s.console_active && !s.full_screen) {
        terminal_write("\x1b[6n");
        ++s.reports_pending;
    }
}

void loop_stop() {
    Screen& s = screen();
    if (!s.console_active) return;
    console_restore();
    s.console_active = false;
    rt::set_terminal_restore_bytes(nullptr, 0);
}

void on_resize() {
    Screen& s = screen();
    console_size();
    forget_shown_frame();
    Cell* screens = view_field("screens");
    if (screens && type_of(screens) == T_BLOCK && dt::ks_length_q(screens) > 0) {
        Cell first = *dt::ks_abs_at(screens, std::max(0, series_head(screens)));
        if (Cell* size = field(&first, "size")) set_cell(size, T_PAIR, 0, u32(s.console_width), u32(s.console_height));
    }
    if (!s.console_active) return;
    std::vector<i32> ids;
    for (Window* w : backend().windows)
        if (w->widget) ids.push_back(w->widget->id);
    for (i32 id : ids) {
        Widget* w = widget_by_id(id);
        if (!w) continue;
        Message m{w, float(s.console_width), float(s.console_height), 0, 0};
        widget_event(w, EV_RESIZE, m);
        if (widget_by_id(id) && widget_face(w)) call_awake(EV_RESIZE, m, 0);
    }
    s.needs_redraw = 1;
    if (s.alt_screen) render();
}

void enter_fullscreen() {
    Screen& s = screen();
    if (!s.full_screen || s.alt_screen || !s.console_active) return;
    std::string out;
    set_private_mode(out, 1049, true);
    out += "\x1b[2J";
    terminal_write(out);
    s.alt_screen = true;
    forget_shown_frame();
    update_restore_bytes();
}

void leave_fullscreen() {
    Screen& s = screen();
    if (!s.alt_screen) return;
    std::string out;
    set_private_mode(out, 1049, false);
    terminal_write(out);
    s.alt_screen = false;
    forget_shown_frame();
    update_restore_bytes();
}

void mouse_on() {
    std::string out;
    for (int n : {1000, 1003, 1015, 1006}) set_private_mode(out, n, true);
    terminal_write(out);
    backend().mouse_on = true;
    update_restore_bytes();
}

void mouse_off() {
    std::string out;
    for (int n : {1000, 1003, 1015, 1006}) set_private_mode(out, n, false);
    terminal_write(out);
    backend().mouse_on = false;
    update_restore_bytes();
}

void hide_cursor() {
    Screen& s = screen();
    if (s.cursor_hidden) return;
    terminal_write("\x1b[?25l");
    s.cursor_hidden = true;
    update_restore_bytes();
}

void show_cursor() {
    Screen& s = screen();
    if (!s.cursor_hidden) return;
    terminal_write("\x1b[?25h");
    s.cursor_hidden = false;
    update_restore_bytes();
}

i32 poll_input(i32 ms, bool keep) {
    Screen& s = screen();
    if (!s.console_active) {
        // No terminal to read: the frame is waited out whole (input that is always
        // readable, a file or its end, must not make the loop spin).
        if (ms > 0) {
            timespec t{0, long(ms) * 1000000L};
            while (nanosleep(&t, &t) != 0 && errno == EINTR) {
            }
        }
        return 0;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
    if (take_resize_signal()) on_resize();
    if (r <= 0 || !(p.revents & POLLIN)) {
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // The terminal is gone: wait out the frame instead of spinning on it.
            timespec t{0, long(ms > 0 ? ms : 0) * 1000000L};
            nanosleep(&t, nullptr);
        }
        return 0;
    }
    u8 bytes[4096];
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) return 0;
    if (keep) backend().input.push_bytes(bytes, size_t(n));
    return i32(n);
}

}  // namespace kel::gui
