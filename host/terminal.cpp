// The terminal layer: redirected input, the terminal's own line mode, raw keys.
#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/key_decoder.h"
#include "host/line_reader.h"
#include "datatypes/string.h"
#include "runtime/console_out.h"
#include "runtime/platform.h"
#include "runtime/unicode.h"

namespace kel::host {

namespace {

bool g_console = false;

LineReader& stdin_reader() {
    static LineReader reader(0);
    return reader;
}

void print_string(const Cell* str) {
    Cell copy = *str;
    i32 length = -1;
    const char* text = rt::string_to_utf8(&copy, &length);
    rt::print_raw(text, size_t(length));
}

}  // namespace

void terminal_init() { g_console = isatty(0) == 1; }

bool terminal_is_console() { return g_console; }

bool terminal_window_size(i32* columns, i32* rows) {
    if (!g_console) return false;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 && ioctl(0, TIOCGWINSZ, &ws) != 0) return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return ws.ws_col != 0 && ws.ws_row != 0;
}

void terminal_set_title(const Cell* title) {
    if (!rt::output_is_terminal()) return;
    rt::print_raw("\x1B]0;", 4);
    print_string(title);
    rt::print_raw("\x07", 1);
    rt::console_flush();
}

namespace {

// One line into `line`, in pieces: a line of any length lives in the runtime's own memory,
// whose limit then ends the read with its out-of-memory error.
bool read_line_into(Cell* line) {
    constexpr size_t PIECE = 65536;
    std::vector<u32> cps;
    bool complete = false;
    bool any = false;
    while (!complete) {
        if (!stdin_reader().read_line_part(cps, PIECE, &complete)) return any;
        any = true;
        for (u32 cp : cps) dt::append_char(line, cp);
    }
    return true;
}

}  // namespace

bool (*g_read_line_hook)(Cell* line, const Cell* prompt, bool hidden) = read_terminal_line;

bool terminal_read_line(Cell* line, const Cell* prompt, bool hidden) { return g_read_line_hook(line, prompt, hidden); }

bool read_terminal_line(Cell* line, const Cell* prompt, bool hidden) {
    if (g_console && prompt && dt::is_any_string_type(type_of(prompt))) print_string(prompt);
    rt::console_flush();
    bool read;
    termios saved{};
    if (g_console && hidden && tcgetattr(0, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Whatever ends the process while echo is off (a signal, an exit) turns it back on.
        rt::remember_terminal_modes(0, &saved);
        tcsetattr(0, TCSAFLUSH, &quiet);
        try {
            read = read_line_into(line);
        } catch (...) {
            tcsetattr(0, TCSAFLUSH, &saved);
            rt::forget_terminal_modes();
            throw;
        }
        tcsetattr(0, TCSAFLUSH, &saved);
        rt::forget_terminal_modes();
        // The line feed typed was not echoed either.
        rt::print_raw("\n", 1);
        rt::console_flush();
    } else {
        read = read_line_into(line);
    }
    return read;
}

}  // namespace kel::host

// ---- raw keys for the line editor ------------------------------------------------------

namespace kel::host {

namespace {

// How long the rest of a key's sequence may take after its first bytes; a lone Esc is the
// Esc key after that.
constexpr int SEQUENCE_WAIT_MS = 40;
// Bytes of one unfinished sequence kept before it is decided as it stands.
constexpr size_t PENDING_MAX = 64;

termios g_raw_saved{};
bool g_raw = false;

// SIGWINCH reaches the reader through a pipe, whichever thread it interrupts.
int g_winch_pipe[2] = {-1, -1};
volatile sig_atomic_t g_resized = 0;

void on_winch(int) {
    int saved = errno;
    g_resized = 1;
    if (g_winch_pipe[1] >= 0) {
        char b = 1;
        ssize_t ignored = ::write(g_winch_pipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void watch_resize() {
    static bool done = false;
    if (done) return;
    done = true;
    if (::pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_winch_pipe[0] = g_winch_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
}

void drain_winch() {
    char buf[64];
    if (g_winch_pipe[0] >= 0)
        while (::read(g_winch_pipe[0], buf, sizeof buf) > 0) {
        }
}

// Bytes read from the terminal and not yet decoded.
std::vector<u8>& pending() {
    static std::vector<u8>* bytes = new std::vector<u8>;
    return *bytes;
}
size_t g_pending_pos = 0;
bool g_ended = false;

// Waits up to `timeout_ms` (-1: for ever) for input or a resize; reads what came. Answers
// 1 when bytes came, 0 on a timeout, -1 when a resize came, -2 at the end of input.
int fill(int timeout_ms) {
    pollfd fds[2] = {{0, POLLIN, 0}, {g_winch_pipe[0], POLLIN, 0}};
    nfds_t count = g_winch_pipe[0] >= 0 ? 2 : 1;
    for (int failures = 0;;) {
        if (g_resized) return -1;
        int r = ::poll(fds, count, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (++failures > 100) return -2;
            continue;
        }
        if (r == 0) return 0;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            drain_winch();
            if (g_resized) return -1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            u8 buf[4096];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return -2;
            auto& p = pending();
            if (g_pending_pos > 0 && g_pending_pos == p.size()) {
                p.clear();
                g_pending_pos = 0;
            }
            p.insert(p.end(), buf, buf + n);
            return 1;
        }
    }
}

}  // namespace

bool terminal_can_edit() { return g_console && isatty(1) == 1; }

bool terminal_enter_raw() {
    if (g_raw) return true;
    termios saved{};
    if (tcgetattr(0, &saved) != 0) return false;
    termios raw = saved;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Whatever ends the process in raw mode (an exit, a fatal error, a signal) puts the
    // modes back.
    rt::remember_terminal_modes(0, &saved);
    if (tcsetattr(0, TCSADRAIN, &raw) != 0) {
        rt::forget_terminal_modes();
        return false;
    }
    g_raw_saved = saved;
    g_raw = true;
    watch_resize();
    return true;
}

void terminal_leave_raw() {
    if (!g_raw) return;
    tcsetattr(0, TCSADRAIN, &g_raw_saved);
    rt::forget_terminal_modes();
    g_raw = false;
}

i32 terminal_read_key() {
    auto& p = pending();
    for (;;) {
        if (g_resized) {
            g_resized = 0;
            drain_winch();
            return KEY_RESIZED;
        }
        size_t avail = p.size() - g_pending_pos;
        if (avail > 0) {
            i32 key = 0;
            size_t used = decode_key(p.data() + g_pending_pos, avail, avail >= PENDING_MAX, &key);
            if (used > 0) {
                g_pending_pos += used;
                if (g_pending_pos == p.size()) {
                    p.clear();
                    g_pending_pos = 0;
                }
                return key;
            }
            // The start of a sequence: the rest comes at once or not at all.
            int r = g_ended ? -2 : fill(SEQUENCE_WAIT_MS);
            if (r == -2) g_ended = true;
            if (r <= 0 && r != -1) {
                used = decode_key(p.data() + g_pending_pos, p.size() - g_pending_pos, true, &key);
                g_pending_pos += used;
                return key;
            }
            continue;
        }
        if (g_ended) return KEY_ENDED;
        int r = fill(-1);
        if (r == -2) {
            g_ended = true;
            return KEY_ENDED;
        }
    }
}

bool terminal_input_pending() {
    if (pending().size() > g_pending_pos) return true;
    if (g_ended) return false;
    pollfd fd{0, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

void terminal_write(const char* bytes, size_t n) {
    // Through the console's output (one write for the whole text, the column kept).
    rt::console_flush();
    rt::print_raw(bytes, n);
}

}  // namespace kel::host
