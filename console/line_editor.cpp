// The console's line editor.
#include "console/line_editor.h"

#include "host/key_decoder.h"
#include "host/terminal.h"
#include "runtime/casefold.h"
#include "runtime/unicode.h"

namespace kel::console {

namespace {

constexpr u32 TAB = 9;
constexpr u32 ESC = 27;

void append_utf8(std::string* out, u32 cp) {
    u8 bytes[4];
    // A value above U+10FFFF has no valid UTF-8 form and becomes U+FFFD; four bytes are enough for
    // the largest code point.
    u32 n = rt::utf8_encode_char(cp > 0x10FFFF ? 0xFFFD : cp, bytes);
    out->append(reinterpret_cast<const char*>(bytes), n);
}

// A cursor movement: ESC [ n <letter>, the count left out when it is 1.
void csi(std::string* out, i64 n, char letter) {
    out->append("\x1b[");
    // Callers must pass at least 1: a terminal reads a count of 0 as 1 and would still move one
    // cell. move_to therefore tests for a difference before each call.
    if (n != 1) out->append(std::to_string(n));
    out->push_back(letter);
}

// A control character of the line shows as ^X, a C1 control as U+FFFD.
bool is_line_control(u32 cp) { return cp < 32 || cp == 127; }
bool is_c1(u32 cp) { return cp >= 0x80 && cp < 0xA0; }

}  // namespace

// One object outlives the single edits. complete_at_cursor fills it, begin of the next editor
// starts from it, and Enter or Escape empties its text so that the following edit starts blank.
PendingLine& pending_line() {
    static PendingLine* line = new PendingLine;
    return *line;
}

i32 editor_char_width(u32 cp) {
    if (cp >= 0x1F300 && cp <= 0x1F5FF) return 2;
    return rt::char_width(cp);
}

LineEditor::LineEditor(EditorIo io, Text prompt, bool hidden, std::vector<Text> history, i32 start_column)
    : io_(std::move(io)), prompt_(std::move(prompt)), hidden_(hidden), history_(std::move(history)),
      start_column_(start_column < 0 ? 0 : start_column) {}

// Prompt characters go out unchanged, so that colour sequences in a prompt work. Characters of the
// line are made harmless to the display, and emit_text must count the same cells that are written
// here.
void LineEditor::emit_char(u32 cp, bool prompt, std::string* out) {
    if (hidden_ && !prompt) {
        out->push_back('*');
    } else if (!prompt && is_line_control(cp)) {
        out->push_back('^');
        // Flipping bit 6 gives the caret letter: 3 becomes 0x43, shown as ^C, and 127 becomes 63,
        // shown as ^?.
        out->push_back(char(cp ^ 0x40));
    } else if (!prompt && is_c1(cp)) {
        append_utf8(out, 0xFFFD);
    } else {
        append_utf8(out, cp);
    }
}

// The outer loop takes one row per round, the inner one fills it until `w` reaches `limit`.
// Callers pass the cells left in the current row, from 1 to columns_. The bytes hold no line
// breaks: the terminal wraps by itself, and the count has to follow it.
i64 LineEditor::emit_text(const Text& text, size_t from, size_t to, i64 limit, bool prompt, std::string* out) {
    i64 total = 0;
    i64 shrink = 0;
    size_t i = from;
    int blanks = 0;  // of a tab, still to show: each takes a cell like any character
    while (i < to || blanks > 0) {
        i64 w = 0;
        while ((i < to || blanks > 0) && w < limit) {
            if (blanks > 0) {
                out->push_back(' ');
                --blanks;
                ++w;
                continue;
            }
            u32 c = text[i++];
            // In a hidden line a tab falls through and shows as one star, so it takes one cell
            // there and not four.
            if (c == TAB && !(hidden_ && !prompt)) {
                // The blanks are counted down outside the row's own state, so a tab may begin on
                // one row and end on the next.
                blanks = 4;
                continue;
            }
            emit_char(c, prompt, out);
            i32 width;
            if (prompt && c == ESC) {
                // An escape sequence of the prompt takes no cell: ESC, then "[" or "(" with
                // the digits and ";" after it and the character that ends them.
                if (i < to && (text[i] == '[' || text[i] == '(')) {
                    append_utf8(out, text[i++]);
                    while (i < to) {
                        u32 d = text[i++];
                        append_utf8(out, d);
                        if (!((d >= '0' && d <= '9') || d == ';')) break;
                    }
                }
                width = 0;
            } else if (hidden_ && !prompt) {
                width = 1;
            } else if (!prompt && is_line_control(c)) {
                width = 2;
            } else if (!prompt && is_c1(c)) {
                width = 1;
            } else {
                width = editor_char_width(c);
            }
            if (width == 1) {
                w += 1;
            } else if (width == 2) {
                if (limit - w == 1) {
                    // It does not fit in the row's last cell: it starts the next row.
                    w += 3;
                    // The three cells are the blank one left at the row's end and two on the next
                    // row, so the next row has two fewer to give. With 80 columns and one cell
                    // left, `w` grows by 3 and the next limit is 78.
                    shrink = 2;
                } else {
                    w += 2;
                }
            }
        }
        total += w;
        limit = columns_ - shrink;
        shrink = 0;
    }
    return total;
}

// Movement is relative: first rows, which keeps the column, then columns. With 80 columns, going
// from 165 (row 2, column 5) to 83 (row 1, column 3) writes one up and two left. Moving down
// cannot create a row at the bottom of the screen, so the target row must already exist.
void LineEditor::move_to(i64 p, std::string* out) {
    i64 cols = columns_;
    i64 cur_row = wrap_pending_ ? term_pos_ / cols - 1 : term_pos_ / cols;
    i64 cur_col = wrap_pending_ ? cols - 1 : term_pos_ % cols;
    i64 row = p / cols;
    i64 col = p % cols;
    if (row < cur_row) csi(out, cur_row - row, 'A');
    if (row > cur_row) csi(out, row - cur_row, 'B');
    if (wrap_pending_) {
        out->push_back('\r');
        if (col > 0) csi(out, col, 'C');
    } else if (col < cur_col) {
        if (col == 0) out->push_back('\r');
        else csi(out, cur_col - col, 'D');
    } else if (col > cur_col) {
        csi(out, col - cur_col, 'C');
    }
    term_pos_ = p;
    wrap_pending_ = false;
}

void LineEditor::place_cursor(std::string* out) {
    i64 p = cursor_pos_;
    // A wide character that starts the next row takes the cursor with it.
    if (!hidden_ && cursor_ < line_.size() && editor_char_width(line_[cursor_]) == 2 && p % columns_ == columns_ - 1)
        p += 1;
    move_to(p, out);
}

// The layout is computed on each call, because the cursor's position depends on the widths of all
// that precedes it. Without `redraw` the text is thrown away and just the cursor moves.
void LineEditor::refresh(bool redraw) {
    std::string out;
    std::string text;
    if (first_refresh_) {
        first_refresh_ = false;
        // Nothing of this editor is on screen yet, so there is nothing to go back over or erase;
        // the terminal cursor is taken to stand at the start column.
        term_pos_ = start_column_ % columns_;
        wrap_pending_ = false;
    } else if (redraw) {
        move_to(start_column_ % columns_, &out);
        // Erases from the prompt's start to the end of the screen, so that a line that became
        // shorter leaves no old cells behind.
        out.append("\x1b[J");
    }
    i64 pos = start_column_ % columns_;
    // Prompt, text before the cursor and text after it are laid out in turn, each with what its
    // predecessor left of the row. With a start column of 0, a prompt of 4 cells and "abcdef" with
    // the cursor at 2, cursor_pos_ is 6 and end_pos_ is 10.
    pos += emit_text(prompt_, 0, prompt_.size(), columns_ - pos % columns_, true, &text);
    cursor_pos_ = pos + emit_text(line_, 0, cursor_, columns_ - pos % columns_, false, &text);
    end_pos_ = cursor_pos_ + emit_text(line_, cursor_, line_.size(), columns_ - cursor_pos_ % columns_, false, &text);
    if (redraw) {
        out.append(text);
        term_pos_ = end_pos_;
        wrap_pending_ = end_pos_ > 0 && end_pos_ % columns_ == 0;
        if (wrap_pending_) {
            // Text that filled its last row: the cursor goes to the start of the next one,
            // which now exists below it.
            out.append("\r\n");
            wrap_pending_ = false;
        }
    }
    // Writing the text left the terminal cursor at its end, so it has to be brought back to the
    // editing place.
    place_cursor(&out);
    if (!out.empty()) write(out);
}

void LineEditor::write(const std::string& out) {
    // While pasted keys wait, their output waits too: a paste costs one write, not one a key.
    deferred_.append(out);
    // term_pos_ already counts the output held back, so these bytes must later go out complete and
    // in order. run sends them before it waits for a key.
    if (io_.input_pending && io_.input_pending()) return;
    if (!deferred_.empty()) io_.write(deferred_);
    deferred_.clear();
}

void LineEditor::insert_char(u32 cp) {
    if (cursor_ == line_.size()) {
        // Typing at the end writes the character alone; its cells follow the old end.
        line_.push_back(cp);
        ++cursor_;
        std::string out;
        // Only the new character is measured, from the old end on. At 80 columns a wide character
        // typed at position 79 adds 3, giving 82: one cell skipped and two used on the next row.
        end_pos_ += emit_text(line_, line_.size() - 1, line_.size(), columns_ - end_pos_ % columns_, false, &out);
        cursor_pos_ = end_pos_;
        // The terminal cursor went where the text now ends.
        term_pos_ = end_pos_;
        wrap_pending_ = end_pos_ > 0 && end_pos_ % columns_ == 0;
        if (wrap_pending_) {
            out.append("\r\n");
            wrap_pending_ = false;
        }
        place_cursor(&out);
        write(out);
        return;
    }
    line_.insert(line_.begin() + i64(cursor_), cp);
    ++cursor_;
    refresh(true);
}

// Copies the entry, so editing a recalled line leaves the history as it was. The index must be
// valid, and the caller redraws.
void LineEditor::recall(size_t index) {
    line_ = history_[index];
    cursor_ = line_.size();
}

// Answers how many strings completion gave. None leaves the line untouched, one replaces it, and
// more draw the candidates in its place while the new line waits in pending_line.
size_t LineEditor::complete_at_cursor() {
    if (!io_.complete) return 0;
    Completion c = io_.complete(line_, cursor_);
    size_t m = c.strings.size();
    if (m == 0) return 0;
    PendingLine& pending = pending_line();
    pending.text = line_;
    pending.index = cursor_;
    line_.clear();
    if (m == 1) {
        line_ = c.strings[0];
        cursor_ = c.first_index > line_.size() ? line_.size() : c.first_index;
    } else {
        // For the strings "pri", "print" and "prior", "pri" is kept for the next edit and the
        // screen shows "print prior ".
        pending.text = c.strings[0];
        pending.index = c.first_index > pending.text.size() ? pending.text.size() : c.first_index;
        for (size_t i = 1; i < m; ++i) {
            line_.insert(line_.end(), c.strings[i].begin(), c.strings[i].end());
            line_.push_back(' ');
        }
        cursor_ = line_.size();
    }
    refresh(true);
    return m;
}

void LineEditor::finish(std::string* out) {
    // The line break goes after the whole text, wherever the cursor was.
    move_to(end_pos_, out);
    // A text that filled its last row already got its line break when it was drawn, and another
    // would leave an empty row. end_pos_ belongs to the last drawing, so it holds even when line_
    // has since been cleared or replaced.
    if (!(end_pos_ > 0 && end_pos_ % columns_ == 0)) out->append("\r\n");
}

// Answers true when the edit is over, and sets `end` only then. Line and cursor change first and
// the display follows.
bool LineEditor::handle_key(i32 key, EditEnd* end) {
    switch (key) {
        case host::KEY_RESIZED: {
            i32 cols = columns_, rows = rows_;
            io_.size(&cols, &rows);
            if (cols < 1) cols = 80;
            // Keep the terminal cursor's row and column in the new width's terms.
            i64 row = wrap_pending_ ? term_pos_ / columns_ - 1 : term_pos_ / columns_;
            i64 col = wrap_pending_ ? columns_ - 1 : term_pos_ % columns_;
            if (col >= cols) col = cols - 1;
            columns_ = cols;
            rows_ = rows;
            // Going from 100 to 80 columns, position 190 is row 1, column 90; the column is cut to
            // 79 and the new position is 159. Nothing is drawn until a later key refreshes.
            term_pos_ = row * cols + col;
            wrap_pending_ = false;
            return false;
        }
        case host::KEY_ENDED:
            line_.clear();
            cursor_ = 0;
            *end = EditEnd::ENDED;
            return true;
        case TAB: {
            size_t m = complete_at_cursor();
            if (m == 0) {
                insert_char(TAB);
            } else if (m > 1) {
                // The candidates stay on screen, but they are not input, so the caller gets an
                // empty line.
                line_.clear();
                cursor_ = 0;
                *end = EditEnd::LISTED;
                return true;
            }
            return false;
        }
        case 10:  // a line feed (Ctrl-J, or pasted text with LF line ends) ends the line too
        case 13: {
            pending_line().text.clear();
            pending_line().index = 0;
            *end = EditEnd::ENTER;
            return true;
        }
        case 8:
        case 127:
            if (cursor_ > 0) {
                --cursor_;
                line_.erase(line_.begin() + i64(cursor_));
                if (cursor_ == line_.size()) {
                    std::string out;
                    refresh_erasing(&out);
                } else {
                    refresh(true);
                }
            }
            return false;
        case host::KEY_LEFT:
        case 2:
            if (cursor_ > 0) {
                --cursor_;
                refresh(false);
            }
            return false;
        case host::KEY_RIGHT:
        case 6:
            if (cursor_ < line_.size()) {
                ++cursor_;
                refresh(false);
            }
            return false;
        case host::KEY_UP:
        case 16:
            // The index starts at -1, so the first Up shows entry 0, the newest. With two entries
            // a third Up gives an empty line. The signed comparison matters for an empty history,
            // where size minus one must be -1.
            if (history_index_ < i64(history_.size()) - 1) {
                ++history_index_;
                recall(size_t(history_index_));
            } else {
                line_.clear();
                cursor_ = 0;
            }
            refresh(true);
            return false;
        case host::KEY_DOWN:
        case 14:
            if (history_index_ < 0) {
                line_.clear();
                cursor_ = 0;
            } else {
                recall(size_t(history_index_));
                --history_index_;
            }
            refresh(true);
            return false;
        case host::KEY_HOME:
        case 1:
            cursor_ = 0;
            refresh(true);
            return false;
        case host::KEY_END:
        case 5:
            cursor_ = line_.size();
            refresh(true);
            return false;
        case host::KEY_DELETE:
            if (cursor_ < line_.size()) {
                line_.erase(line_.begin() + i64(cursor_));
                refresh(true);
            }
            return false;
        case 11:
            if (cursor_ < line_.size()) {
                line_.erase(line_.begin() + i64(cursor_), line_.end());
                refresh(true);
            }
            return false;
        case 4:
            // Ctrl-D deletes under the cursor, quits on an empty line, and does nothing at the end
            // of a line with text.
            if (cursor_ < line_.size()) {
                line_.erase(line_.begin() + i64(cursor_));
                refresh(true);
            } else if (line_.empty()) {
                line_ = {'q'};
                cursor_ = 1;
                *end = EditEnd::QUIT;
                return true;
            }
            return false;
        case 3:
            // The "q" replaces whatever was typed and is answered as the line, but it is not
            // drawn.
            line_ = {'q'};
            cursor_ = 1;
            *end = EditEnd::QUIT;
            return true;
        case 27:
            pending_line().text.clear();
            pending_line().index = 0;
            line_.push_back(ESC);
            *end = EditEnd::ESCAPE;
            return true;
        default:
            // Control keys without a case above are dropped; from 32 up the key is taken as a code
            // point.
            if (key >= 32) insert_char(u32(key));
            return false;
    }
}

void LineEditor::refresh_erasing(std::string* out) {
    // Backspace at the end: only the cursor moves back and what followed it is blanked.
    std::string scratch;
    // Measures prompt and line again into a string that is thrown away. This finds the new end
    // whatever the removed character's width: after "> " and "a", deleting a tab moves the end
    // from 7 to 3.
    i64 pos = start_column_ % columns_;
    pos += emit_text(prompt_, 0, prompt_.size(), columns_ - pos % columns_, true, &scratch);
    cursor_pos_ = pos + emit_text(line_, 0, cursor_, columns_ - pos % columns_, false, &scratch);
    end_pos_ = cursor_pos_;
    place_cursor(out);
    // Must follow the cursor movement, since it erases from the cursor on.
    out->append("\x1b[J");
    write(*out);
}

EditEnd LineEditor::run() {
    begin();
    EditEnd end = EditEnd::ENTER;
    for (;;) {
        // Output held back for pasted keys goes out before the reader waits: a key that
        // writes nothing must not leave earlier ones unseen.
        if (!deferred_.empty() && !(io_.input_pending && io_.input_pending())) {
            io_.write(deferred_);
            deferred_.clear();
        }
        if (handle_key(io_.read_key(), &end)) break;
    }
    std::string out;
    finish(&out);
    deferred_.append(out);
    // Written directly, not through write, which would hold the end of this line back while more
    // pasted keys wait for the next read.
    io_.write(deferred_);
    deferred_.clear();
    return end;
}

void LineEditor::begin() {
    io_.size(&columns_, &rows_);
    // The width divides positions throughout, so it must never be zero.
    if (columns_ < 1) columns_ = 80;
    PendingLine& pending = pending_line();
    if (!pending.text.empty()) {
        line_ = pending.text;
        // The cursor may stand just after the last character but not beyond it.
        cursor_ = pending.index > line_.size() ? line_.size() : pending.index;
        pending.index = 0;
    }
    refresh(true);
}

}  // namespace kel::console
