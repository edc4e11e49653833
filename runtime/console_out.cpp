// Console output and print hooks.
#include "runtime/console_out.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/fatal.h"
#include "runtime/memory.h"
#include "runtime/platform.h"
#include "runtime/unicode.h"

namespace kel::rt {

namespace {

// The default for the mode hooks, so that they can be called without a null test.
void no_mode_change() {}

// One buffer for every print. A character is at most 4 bytes, so encoding one more after
// the flush mark always fits.
constexpr u32 OUT_FLUSH_AT = 1020;
// Between calls the position is at most 1020, so a 4-byte character ends at 1024 at most.
u8 g_out[1024 + 8];
u32 g_out_pos = 0;
// Shared by all number printing and handed to the raw hooks, so its text lasts only until the next
// number is formatted.
char g_number[64];

int g_fd = STDOUT_FILENO;
// Kept from the last isatty call; it must be refreshed whenever g_fd changes.
bool g_is_terminal = false;

// Output that cannot be written ends the process, so that lost text never looks like
// success. A reader that went away (EPIPE) ends it quietly by SIGPIPE, as other
// command-line tools end; any other failure (ENOSPC, EIO) says so in one line on standard
// error and exits with 1.
[[noreturn]] void output_failed(int error) {
    g_out_pos = 0;
    // Must come before the exits below: _Exit runs no destructors or atexit handlers that could do
    // it later.
    restore_terminal_modes();
    if (error == EPIPE) {
        // raise ends the process only if SIGPIPE has its default action and is not blocked, and
        // either may have been inherited or set otherwise. The _Exit after it is the fallback,
        // with the shell's usual code for death by a signal.
        signal(SIGPIPE, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(SIGPIPE);
        std::_Exit(128 + SIGPIPE);
    }
    char line[160];
    int n = std::snprintf(line, sizeof line, "*** Output error: %s\n", std::strerror(error));
    // snprintf answers the length the full text would have had, so a truncated line is limited to
    // the 159 characters stored.
    if (n > 0 && ::write(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1) < 0) {
        // Nowhere left to say it: the exit code still tells.
    }
    std::_Exit(1);
}

// Writes everything; a failure ends the process (output_failed).
void write_all(const u8* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(g_fd, p, n);
        // A write may take only part of the bytes; the loop goes on with the rest.
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking output inherited from the parent: wait until it drains.
            pollfd pf{g_fd, POLLOUT, 0};
            // Waits without a time limit. If the descriptor has an error or was hung up, poll
            // returns as well, and the next write reports the cause.
            if (poll(&pf, 1, -1) < 0 && errno != EINTR) output_failed(errno);
            continue;
        }
        // A write that returns 0 sets no errno, so it is reported as EIO instead of being retried
        // forever.
        output_failed(w < 0 ? errno : EIO);
    }
}

void flush_out() {
    if (g_out_pos == 0) return;
    write_all(g_out, g_out_pos);
    g_out_pos = 0;
}

void emit_bytes(const void* bytes, size_t n) {
    const u8* p = static_cast<const u8*>(bytes);
    // Text that does not fit goes after a flush, which keeps the output in order. With 1000 bytes
    // held, 32 are free, so 40 more first empty the buffer; a block above the flush mark then
    // skips the buffer altogether.
    if (n > sizeof g_out - g_out_pos) {
        flush_out();
        if (n > OUT_FLUSH_AT) {
            write_all(p, n);
            return;
        }
    }
    std::memcpy(g_out + g_out_pos, p, n);
    g_out_pos += u32(n);
    // The copy may fill the buffer beyond the mark; flushing here restores the room that emit_char
    // relies on.
    if (g_out_pos > OUT_FLUSH_AT) flush_out();
}

inline void emit_char(u32 cp) {
    if (cp < 0x80) g_out[g_out_pos++] = u8(cp);
    else g_out_pos += utf8_encode_char(cp, g_out + g_out_pos);
    if (g_out_pos > OUT_FLUSH_AT) flush_out();
}

// The raw hooks get the text at once, while the console copy may still wait in the buffer.
void emit_c_string(const char* s) {
    size_t n = std::strlen(s);
    emit_bytes(s, n);
    print_hooks_call3(s, i32(n), 0);
}

template <class... Args>
void emit_number(const char* format, Args... args) {
    int n = std::snprintf(g_number, sizeof g_number, format, args...);
    if (n < 0) return;
    // snprintf returns the untruncated length; the limit keeps the output and the hooks within the
    // characters really stored.
    if (n >= int(sizeof g_number)) n = int(sizeof g_number) - 1;
    emit_bytes(g_number, size_t(n));
    print_hooks_call3(g_number, n, 0);
}

void emit_item(const PrintItem& item) {
    switch (item.kind) {
        case PrintItem::LOGIC: emit_c_string(item.word ? "true" : "false"); break;
        case PrintItem::INTEGER: emit_number("%i", item.integer); break;
        case PrintItem::BYTE: {
            // The byte is written with length 1, so a zero byte is output too; the terminator is
            // there for hooks that read a C string.
            char text[2] = {char(item.word), 0};
            emit_bytes(text, 1);
            print_hooks_call3(text, 1, 0);
            break;
        }
        case PrintItem::FLOAT32: emit_number("%.7g", double(item.f32)); break;
        case PrintItem::FLOAT64: emit_number("%.16g", item.f64); break;
        case PrintItem::TEXT: emit_c_string(item.text ? item.text : ""); break;
        // Any other kind prints its word as eight hexadecimal digits: 255 gives 000000FF.
        default: emit_number("%08X", item.word); break;
    }
}

void emit_items(std::initializer_list<PrintItem> items) {
    for (const PrintItem& item : items) emit_item(item);
}

// Leaves the GUI's console mode for the length of a print, also when the print raises.
struct PrintScope {
    PrintScope() { g_tui_leave_mode(); }
    ~PrintScope() {
        // The text must be out before g_tui_enter_mode runs, or it would appear after the mode
        // change. fflush(nullptr) also pushes out what other code wrote through stdio streams.
        flush_out();
        std::fflush(nullptr);
        g_tui_enter_mode();
    }
};

// ESC "[?" not followed by a digit asks for the screen-buffer report; "ESC[?25l" and the
// other private modes go to the terminal unchanged.
bool is_report_request(const u8* text, u32 unit, u32 i, u32 n) {
    if (i + 2 >= n) return false;
    if (unit_char_at(text, unit, i + 1) != '[' || unit_char_at(text, unit, i + 2) != '?') return false;
    // The text ends right after ESC "[?", so no digit follows and it counts as a request.
    if (i + 3 >= n) return true;
    u32 next = unit_char_at(text, unit, i + 3);
    return next < '0' || next > '9';
}

// Writes into the same buffer as the text around it, so the report lands exactly where the request
// stood. If the size cannot be read, it shows 0x0.
void screen_buffer_report() {
    winsize ws{};
    i32 width = 0, height = 0;
    if (ioctl(g_fd, TIOCGWINSZ, &ws) == 0) {
        width = ws.ws_col;
        height = ws.ws_row;
    }
    i32 column = 0, row = 0;
    // A hook that fails may have set one of the two values, so both are reset.
    if (!g_console_cursor_hook || !g_console_cursor_hook(&column, &row)) column = row = 0;
    // The terminal keeps its own colours: report the console's default attribute.
    constexpr u32 DEFAULT_ATTRIBUTE = 0x07;
    emit_items({"Screen buffer info:\n"});
    emit_items({"   size______ ", width, "x", height, "\n"});
    emit_items({"   cursor____ ", column, "x", row, "\n"});
    emit_items({"   attribute_ ", PrintItem::hex(DEFAULT_ATTRIBUTE), " ", PrintItem::hex(DEFAULT_ATTRIBUTE), "\n"});
    emit_items({"   left______ ", 0, " top: ", 0, "\n"});
    // The last column and row are one less than the size; an unknown size gives 0, not -1.
    emit_items({"   right_____ ", width > 0 ? width - 1 : 0, " bottom: ", height > 0 ? height - 1 : 0, "\n"});
    emit_items({"   max_______ ", width, "x", height, "\n"});
}

// ---- print hooks ----------------------------------------------------------------------

constexpr i32 HOOKS_GROWTH = 5;

template <class Hook>
struct HookList {
    Hook* items = nullptr;
    i32 count = 0;
    i32 capacity = 0;

    void init() {
        items = static_cast<Hook*>(heap_allocate(i32(sizeof(Hook)) * HOOKS_GROWTH));
        count = 0;
        capacity = HOOKS_GROWTH;
    }
    void add(Hook h) {
        if (count == capacity) {
            // Full at 5, the list moves to a block of 10, then 15. Hooks are function pointers, so
            // a byte copy is enough, and the old block is freed only after it.
            auto* grown = static_cast<Hook*>(heap_allocate(i32(sizeof(Hook)) * (capacity + HOOKS_GROWTH)));
            if (count) std::memcpy(grown, items, sizeof(Hook) * size_t(count));
            heap_free(items);
            items = grown;
            capacity += HOOKS_GROWTH;
        }
        items[count++] = h;
    }
    void remove(Hook h) {
        // Removes the first match only, so a hook added twice must be removed twice. The later
        // hooks move down and keep their order; an unknown hook changes nothing.
        for (i32 i = 0; i < count; ++i) {
            if (items[i] != h) continue;
            std::memmove(items + i, items + i + 1, sizeof(Hook) * size_t(count - i - 1));
            --count;
            return;
        }
    }
};

HookList<StringHook> g_string_hooks;
HookList<RawHook> g_raw_hooks;

}  // namespace

void (*g_tui_leave_mode)() = no_mode_change;
void (*g_tui_enter_mode)() = no_mode_change;
void (*g_tui_process_pending)() = no_mode_change;
bool (*g_console_cursor_hook)(i32* column, i32* row) = nullptr;

// Puts the do-nothing function back instead of null, because PrintScope calls both hooks untested.
// g_tui_process_pending is left as it is.
void tui_hooks_off() {
    g_tui_leave_mode = no_mode_change;
    g_tui_enter_mode = no_mode_change;
}

void console_output_init() { g_is_terminal = isatty(g_fd) == 1; }
bool output_is_terminal() { return g_is_terminal; }

int set_console_output_fd(int fd) {
    // Text printed so far belongs to the old descriptor, so it must go out before the switch. The
    // old descriptor is returned so that the caller can restore it.
    flush_out();
    int old = g_fd;
    g_fd = fd;
    g_is_terminal = isatty(fd) == 1;
    return old;
}

void console_flush() { flush_out(); }

// ---- low-level printers ---------------------------------------------------------------

void print_raw(const char* bytes, size_t n) {
    emit_bytes(bytes, n);
    flush_out();
}

void print_c_string(const char* s) {
    size_t n = std::strlen(s);
    emit_bytes(s, n);
    // Flushed before the hooks run, so the text is already written when they see it.
    flush_out();
    print_hooks_call3(s, i32(n), 0);
}

void print_c_line(const char* s) {
    print_c_string(s);
    print_char('\n');
}

void print_char(char byte) {
    // Passes through strlen, so a zero byte prints nothing.
    char text[2] = {byte, 0};
    print_c_string(text);
}

void print_integer(i32 n) {
    // emit_number calls the raw hooks itself, here before the flush.
    emit_number("%i", n);
    flush_out();
}
void print_hex32(u32 n) {
    emit_number("%08X", n);
    flush_out();
}
void print_hex_byte(u8 n) {
    emit_number("%02X", unsigned(n));
    flush_out();
}
void print_float64(double d) {
    emit_number("%.16g", d);
    flush_out();
}
void print_float32(float f) {
    emit_number("%.7g", double(f));
    flush_out();
}

void print_text(const u8* text, u32 bytes, u32 unit, bool newline) {
    if (unit != 1 && unit != 2 && unit != 4) fatal_no_switch();
    // bytes is a length in bytes: 10 bytes of unit 2 are 5 characters.
    u32 n = bytes >> unit_shift(unit);
    // UCS-4 text was never scanned for escape sequences.
    bool scan = g_is_terminal && unit != 4;
    for (u32 i = 0; i < n; ++i) {
        u32 cp = unit_char_at(text, unit, i);
        if (cp == 27 && scan && is_report_request(text, unit, i, n)) {
            screen_buffer_report();
            // Together with the loop's own step this skips ESC, "[" and "?"; the character after
            // them is printed normally.
            i += 2;
            continue;
        }
        emit_char(cp);
    }
    if (newline) emit_char('\n');
    flush_out();
}

void print_typed_values(std::initializer_list<PrintItem> items) {
    PrintScope scope;
    emit_items(items);
}

void print_values_line(std::initializer_list<PrintItem> items) {
    PrintScope scope;
    emit_items(items);
    // Still inside the scope, so the line end is flushed with the values before the console mode
    // returns.
    emit_item(PrintItem('\n'));
}

// ---- print hooks ----------------------------------------------------------------------

void print_hooks_init() {
    g_string_hooks.init();
    g_raw_hooks.init();
    // Added first, so the console prints before the hooks added later run.
    g_string_hooks.add(console_print_string);
}

// Either argument may be null, which leaves that list unchanged.
void print_hooks_add(StringHook s, RawHook r) {
    if (s) g_string_hooks.add(s);
    if (r) g_raw_hooks.add(r);
}

void print_hooks_remove(StringHook s, RawHook r) {
    if (s) g_string_hooks.remove(s);
    if (r) g_raw_hooks.remove(r);
}

// The count and the array are read again at each step, so a hook added during the call also runs
// in it, even if the list moved to a larger block.
void print_hooks_call(const Cell* str, bool newline) {
    // By index: a hook may add or remove hooks.
    for (i32 i = 0; i < g_string_hooks.count; ++i) g_string_hooks.items[i](str, newline);
}

void print_hooks_call3(const char* text, i32 length, i32 flag) {
    for (i32 i = 0; i < g_raw_hooks.count; ++i) g_raw_hooks.items[i](text, length, flag);
}

void console_print_string(const Cell* str, bool newline) {
    // Opened before the unit check, so the error message is flushed on the early return too.
    PrintScope scope;
    SeriesBuffer* b = buffer_of(series_node(str));
    u32 unit = b->unit();
    if (unit != 1 && unit != 2 && unit != 4) {
        emit_items({"Error: unknown string encoding: ", unit, "\n"});
        return;
    }
    u32 total = (b->tail - b->offset) >> unit_shift(unit);
    i32 head = series_head(str);
    // A head outside the string is brought back into range: a negative one prints from the start,
    // one past the tail prints no characters. With 10 bytes of unit 2 and head 3, total is 5, so
    // printing starts at byte 6 and covers 4 bytes.
    u32 h = head < 0 ? 0 : (u32(head) > total ? total : u32(head));
    print_text(at(b->offset) + size_t(h) * unit, (total - h) * unit, unit, newline);
}

}  // namespace kel::rt
