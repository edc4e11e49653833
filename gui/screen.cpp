// The cell grid and the bytes of a frame.
#include "gui/screen.h"
#include "runtime/unicode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kel::gui {

// One screen for the whole process, made on first use. `cells` holds the frame being built,
// `shown` a copy of the last one written, and rows_above the row of the drawn area where the
// cursor was left. flush_screen ties them together, and the functions that resize or erase drop
// `shown`.
Screen& screen() {
    static Screen s;
    return s;
}

namespace {

void write_stdout(const char* bytes, size_t n) {
    while (n > 0) {
        // A write may take only part of the bytes, so the rest is sent in further rounds. An
        // interrupted or momentarily full output is tried again at once.
        ssize_t w = ::write(STDOUT_FILENO, bytes, n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;  // a terminal that went away: nothing to draw on
        }
        bytes += w;
        n -= size_t(w);
    }
}

void append_number(std::string& out, i32 n) {
    // Enough for any i32: the longest, -2147483648, takes 11 characters and the closing null.
    char text[16];
    int len = std::snprintf(text, sizeof text, "%d", n);
    out.append(text, size_t(len));
}

// ESC "[" n final
void append_csi(std::string& out, i32 n, char final) {
    out += "\x1b[";
    append_number(out, n);
    out += final;
}

void append_utf8(std::string& out, u32 cp) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so the replacement character
    // is written instead.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    u8 bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), rt::utf8_encode_char(cp, bytes));
}

constexpr const char* SLOT_BG[16] = {"40", "41", "42", "43", "44", "45", "46", "47",
                                     "0", "49", "100", "101", "102", "103", "104", "105"};
constexpr const char* SLOT_FG[16] = {"30", "31", "32", "33", "34", "35", "36", "37",
                                     "0", "39", "90", "91", "92", "93", "94", "95"};

}  // namespace

// Frames and control sequences go out through this pointer, so another function can receive them
// in place of the terminal.
void (*g_terminal_write)(const char* bytes, size_t n) = write_stdout;

void terminal_write(const std::string& bytes) {
    if (!bytes.empty()) g_terminal_write(bytes.data(), bytes.size());
}
void terminal_write(const char* bytes) { g_terminal_write(bytes, std::strlen(bytes)); }

void emit_color(std::string& out, u32 color, bool foreground) {
    out += "\x1b[";
    u32 value = color & 0xFFFFFF;
    // The top byte tells how to read the other three: 0 is the terminal's default, 1 a slot of the
    // tables above, 2 a palette index and 4 red, green and blue. A foreground of 0x04FF8000 gives
    // 38;2;255;128;0.
    switch (color >> 24) {
        case 0: out += foreground ? "39" : "49"; break;
        case 1: out += (foreground ? SLOT_FG : SLOT_BG)[value & 0xF]; break;
        case 2:
            out += foreground ? "38;5;" : "48;5;";
            append_number(out, i32(value & 0xFF));
            break;
        case 4:
            out += foreground ? "38;2;" : "48;2;";
            append_number(out, i32((value >> 16) & 0xFF));
            out += ';';
            append_number(out, i32((value >> 8) & 0xFF));
            out += ';';
            append_number(out, i32(value & 0xFF));
            break;
        default: out += "0"; break;
    }
    out += 'm';
}

// Writes only what differs between the two cells and answers the new one, which the caller passes
// as `prev` next time. `prev` must match what the terminal really has, or changes will be left
// out.
ScreenCell emit_attributes(std::string& out, const ScreenCell& prev, const ScreenCell& cell) {
    // What the terminal shows: SGR 22 clears bold and dim together, so the one of them that
    // stays on is sent again after it.
    u32 shown = prev.attrs;
    u32 want = cell.attrs;
    auto turn = [&](u32 bit, const char* on, const char* off) {
        bool was = shown & bit, is = want & bit;
        if (is && !was) {
            out += on;
            shown |= bit;
        } else if (!is && was) {
            out += off;
            shown &= ~bit;
        }
    };
    // Answers true only when SGR 22 was sent. It then drops both bits from `shown`, so the caller
    // must send the other one again if it is still wanted.
    auto normal_intensity = [&](u32 bit) {
        bool was = shown & bit, is = want & bit;
        if (is || !was) return false;
        out += "\x1b[22m";
        shown &= ~(ATTR_BOLD | ATTR_DIM);
        return true;
    };
    if ((want & ATTR_DIM) && !(shown & ATTR_DIM)) {
        out += "\x1b[2m";
        // From bold and dim to bold alone this sends 22 and then 1, and the bold step further down
        // finds nothing left to do.
        shown |= ATTR_DIM;
    } else if (normal_intensity(ATTR_DIM) && (want & ATTR_BOLD) && (prev.attrs & ATTR_BOLD)) {
        out += "\x1b[1m";
        shown |= ATTR_BOLD;
    }
    turn(ATTR_REVERSE, "\x1b[7m", "\x1b[27m");
    if ((want & ATTR_BOLD) && !(shown & ATTR_BOLD)) {
        out += "\x1b[1m";
        // From bold and dim to dim alone it is this step that sends 22 and then 2.
        shown |= ATTR_BOLD;
    } else if (normal_intensity(ATTR_BOLD) && (want & ATTR_DIM)) {
        out += "\x1b[2m";
        shown |= ATTR_DIM;
    }
    turn(ATTR_ITALIC, "\x1b[3m", "\x1b[23m");
    turn(ATTR_STRIKE, "\x1b[9m", "\x1b[29m");
    turn(ATTR_UNDERLINE, "\x1b[4m", "\x1b[24m");
    if (cell.fg != prev.fg) emit_color(out, cell.fg, true);
    if (cell.bg != prev.bg) emit_color(out, cell.bg, false);
    return cell;
}

// The size is cut to the console and to at least 0. The old frame is no longer valid for
// comparison, as its cells were laid out for another width.
void resize_buffer(i32 width, i32 height) {
    Screen& s = screen();
    if (!s.console_active) return;
    if (width > s.console_width) width = s.console_width;
    if (height > s.console_height) height = s.console_height;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width == s.width && height == s.height) return;
    size_t need = size_t(width) * size_t(height);
    // The storage grows but does not shrink, so it may hold more than width times height cells.
    // Unless it grows, the former contents stay until they are cleared or drawn over.
    if (s.cells.size() < need) s.cells.assign(need, ScreenCell{});
    s.shown_valid = false;
    s.width = width;
    s.height = height;
}

void clear_buffer() {
    Screen& s = screen();
    size_t n = size_t(s.width) * size_t(s.height);
    // An all-zero cell is a blank: code 0 is written as a space, in default colours and without
    // attributes.
    if (n) std::memset(static_cast<void*>(s.cells.data()), 0, n * sizeof(ScreenCell));
}

void free_buffer() {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<ScreenCell>().swap(screen().cells);
    std::vector<ScreenCell>().swap(screen().shown);
    screen().shown_valid = false;
}

void fit_inline_area() {
    Screen& s = screen();
    if (s.full_screen) {
        s.origin_x = s.origin_y = 0;
    } else if (s.origin_y + s.height > s.console_height) {
        // Moves the origin up until the last row fits: 10 rows at row 20 of a 24-row console start
        // at row 14. An area taller than the console starts at 0.
        s.origin_y = s.console_height - s.height;
        if (s.origin_y < 0) s.origin_y = 0;
    }
}

void forget_shown_frame() { screen().shown_valid = false; }

namespace {

// Vertical move of the cursor by `rows` (up when negative).
void move_rows(std::string& out, i32 rows) {
    if (rows < 0) append_csi(out, -rows, 'A');
    else if (rows > 0) append_csi(out, rows, 'B');
}

void append_cell_text(std::string& out, const ScreenCell& c) {
    // Tested first, so a masked cell shows a star whatever its code is.
    if (c.attrs & ATTR_MASKED) out += '*';
    else if (c.code == 0) out += ' ';
    else if (c.code < 0x80 && c.code >= 0x20) out += char(c.code);
    // A control character would move the terminal's cursor: shown as a space.
    else if (c.code < 0x20 || c.code == 0x7F) out += ' ';
    else append_utf8(out, c.code);
}

inline bool same_cell(const ScreenCell& a, const ScreenCell& b) {
    return a.code == b.code && a.bg == b.bg && a.fg == b.fg && a.attrs == b.attrs;
}

void full_frame(Screen& s, std::string& out) {
    if (s.full_screen) {
        out += "\x1b[H";
    } else {
        out += '\r';
        // An inline area has no fixed place on the terminal, so its top is reached from the row
        // where the cursor was last left. Everything from there down is erased.
        if (s.rows_above > 0) append_csi(out, s.rows_above, 'A');
        out += "\x1b[0J";
    }
    ScreenCell prev{};
    for (i32 y = 0; y < s.height; ++y) {
        const ScreenCell* row = &s.cells[size_t(y) * size_t(s.width)];
        for (i32 x = 0; x < s.width; ++x) {
            const ScreenCell& c = row[x];
            // The wide character before it already fills this column on the terminal; writing
            // anything here would shift the rest of the row.
            if (c.attrs & ATTR_COVERED) continue;
            prev = emit_attributes(out, prev, c);
            append_cell_text(out, c);
        }
        // No line break follows the last row, as it could scroll the terminal by one line.
        if (y + 1 < s.height) {
            // The background returns to default before the line break, so a scroll does not fill
            // the new row with colour. `prev` is told of it so the next cell sends its own colour
            // again.
            prev.bg = 0;
            out += "\x1b[49m\r\n";
        }
    }
    // Leaves the terminal with plain attributes, which the next frame and other output count on.
    prev = emit_attributes(out, prev, ScreenCell{});
}

// The cells that differ from the frame on the terminal, each run reached by cursor moves
// from the row the cursor was left on; answers the row the cursor is on afterwards.
i32 changed_cells(Screen& s, std::string& out) {
    i32 row = s.rows_above;
    const ScreenCell* now = s.cells.data();
    const ScreenCell* was = s.shown.data();
    for (i32 y = 0; y < s.height; ++y) {
        size_t base = size_t(y) * size_t(s.width);
        i32 x = 0;
        while (x < s.width) {
            if (same_cell(now[base + x], was[base + x])) {
                ++x;
                continue;
            }
            i32 start = x;
            // A changed right half is written with its left half.
            while (start > 0 && (now[base + start].attrs & ATTR_COVERED)) --start;
            // Changed cells with up to 5 equal ones between them form one run, and 6 equal cells
            // in a row end it. The equal cells at the tail are then cut off, and the right half of
            // a wide character is taken in.
            i32 end = x + 1;
            // Runs closer than a cursor move are joined.
            for (i32 gap = 0; end < s.width && gap < 6; ++end) {
                if (same_cell(now[base + end], was[base + end])) ++gap;
                else gap = 0;
            }
            while (end > start + 1 && same_cell(now[base + end - 1], was[base + end - 1])) --end;
            while (end < s.width && (now[base + end].attrs & ATTR_COVERED)) ++end;
            // The column is unknown after a run, so each run starts from column 0 and moves right
            // from there.
            out += '\r';
            move_rows(out, y - row);
            row = y;
            if (start > 0) append_csi(out, start, 'C');
            // Each run begins and ends with plain attributes, so cursor moves and skipped cells
            // between runs need no tracking.
            ScreenCell prev{};
            for (i32 i = start; i < end; ++i) {
                const ScreenCell& c = now[base + i];
                if (c.attrs & ATTR_COVERED) continue;
                prev = emit_attributes(out, prev, c);
                append_cell_text(out, c);
            }
            emit_attributes(out, prev, ScreenCell{});
            x = end;
        }
    }
    return row;
}

}  // namespace

void flush_screen() {
    Screen& s = screen();
    if (s.width < 1 || s.height < 1) return;
    s.needs_redraw = 1;
    std::string& out = s.out;
    out.clear();
    bool caret = s.caret_shown && (s.caret_x >= 0 || s.caret_y >= 0);
    // Comparing is only possible when the last frame is still on the terminal with the same size
    // and mode; otherwise all cells are written.
    bool diff = s.frame_diff && s.shown_valid && s.drawn && s.shown_width == s.width &&
                s.shown_height == s.height && s.shown_full_screen == s.full_screen;
    i32 row;  // the cursor's row in the area, its column unknown
    if (diff) {
        row = changed_cells(s, out);
        bool cursor_same = caret == s.shown_caret && (!caret || (s.caret_x == s.shown_caret_x && s.caret_y == s.shown_caret_y));
        if (out.empty() && cursor_same) {
            s.needs_redraw = 0;
            return;  // nothing changed: nothing is written
        }
    } else {
        full_frame(s, out);
        row = s.height - 1;
    }
    if (caret) {
        // A full frame leaves the cursor on the last row, so the caret is reached by moving up:
        // height 5 and caret row 1 give 3. After changed cells the move starts from the row they
        // ended on.
        out += '\r';
        if (diff) move_rows(out, s.caret_y - row);
        else {
            i32 up = s.height - s.caret_y - 1;
            if (up > 0) append_csi(out, up, 'A');
        }
        if (s.caret_x > 0) append_csi(out, s.caret_x, 'C');
        // Must tell the true row of the cursor, since the next frame, the erase and end_inline all
        // start their moves from it.
        s.rows_above = s.caret_y;
    } else {
        // Without a caret the cursor is left on the last row, as a full frame does.
        if (diff && row != s.height - 1) {
            out += '\r';
            move_rows(out, s.height - 1 - row);
        }
        s.rows_above = s.height - 1;
    }
    terminal_write(out);
    out.clear();
    size_t n = size_t(s.width) * size_t(s.height);
    // Only the visible part is copied, because `cells` may be larger than the frame.
    s.shown.assign(s.cells.begin(), s.cells.begin() + ptrdiff_t(n));
    s.shown_width = s.width;
    s.shown_height = s.height;
    s.shown_full_screen = s.full_screen;
    s.shown_caret = caret;
    s.shown_caret_x = s.caret_x;
    s.shown_caret_y = s.caret_y;
    s.shown_valid = true;
    s.drawn = true;
    s.needs_redraw = 0;
}

void erase_inline_area() {
    Screen& s = screen();
    // Dropped even when nothing was drawn, so the next flush is a full frame.
    s.shown_valid = false;
    if (!s.drawn) return;
    std::string out = "\r";
    if (s.rows_above > 0) append_csi(out, s.rows_above, 'A');
    // A one-row window is erased too.
    out += "\x1b[0J";
    // The cursor is now at the top of the erased area, where the next frame will start.
    s.rows_above = 0;
    terminal_write(out);
}

void end_inline() {
    Screen& s = screen();
    std::string out;
    if (s.drawn) {
        // Down to the window's last row, then a new line below it.
        i32 down = s.height - 1 - s.rows_above;
        if (down > 0) append_csi(out, down, 'B');
        out += "\r\n";
    }
    terminal_write(out);
}

void leave_mode() {
    Screen& s = screen();
    if (!s.console_active) return;
    erase_inline_area();
    // With `drawn` off, a second call or end_inline does not move the cursor over output that came
    // in between.
    s.drawn = false;
    std::fflush(nullptr);
}

void enter_mode() {
    Screen& s = screen();
    if (!s.console_active) return;
    s.needs_redraw = 1;
    // The answer moves the inline area below what was printed.
    if (!s.full_screen) {
        // Asks the terminal for the cursor's position. The answer arrives later as input, and
        // reports_pending counts those still awaited.
        terminal_write("\x1b[6n");
        ++s.reports_pending;
    }
}

}  // namespace kel::gui
