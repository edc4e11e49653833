// The console's line editor: one line read key by key at a terminal in raw mode.
//
// The editor keeps the line as code points and draws prompt and line with VT sequences,
// every refresh in one write. Positions are cells counted from column 0 of the row where the
// prompt begins (row p div columns, column p mod columns); the cursor is moved relative to
// where the editor left it, so the editor needs no report of the cursor's place. Tabs show as
// four blanks; in the prompt an escape sequence takes no cell; in the line a control
// character shows as ^X, so text recalled from a history file cannot drive the terminal.
// Wide characters take two cells; one that does not fit in the last cell of a row starts
// the next row.
//
// The editor reaches the terminal and the language only through EditorIo, so tests drive it
// with keys and read what it wrote.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace kel::console {

using Text = std::vector<u32>;

struct Completion {
    // The strings completion answered: the first holds the whole new line, its index
    // (`first_index`) the new cursor; further strings are the candidates to list.
    std::vector<Text> strings;
    size_t first_index = 0;
};

struct EditorIo {
    std::function<i32()> read_key;                       // host::terminal_read_key
    std::function<void(const std::string&)> write;       // one call per refresh
    std::function<void(i32* columns, i32* rows)> size;   // the window; called at the start and on a resize
    std::function<Completion(const Text& line, size_t cursor)> complete;
    std::function<bool()> input_pending;                 // keys already waiting (a paste); may be empty
};

enum class EditEnd { ENTER, ESCAPE, LISTED, QUIT, ENDED };

// The line carried from one edit to the next: after a Tab that listed candidates, the line
// with their common part put in (and its cursor).
struct PendingLine {
    Text text;
    size_t index = 0;
};
PendingLine& pending_line();

class LineEditor {
public:
    // `history` newest first; `start_column` is where the prompt begins.
    LineEditor(EditorIo io, Text prompt, bool hidden, std::vector<Text> history, i32 start_column);
    EditEnd run();
    // After run(): the line (ENTER, ESCAPE with the escape character at its end; "q" for
    // QUIT; empty for LISTED and ENDED).
    const Text& line() const { return line_; }

    // For tests: the start of run() (the size, the pending line, the first refresh), one key
    // as run() handles it (true: the edit ends), and the positions.
    void begin();
    bool handle_key(i32 key, EditEnd* end);
    void refresh(bool redraw);
    size_t cursor() const { return cursor_; }
    i32 columns() const { return columns_; }

private:
    // Appends the display of [from, to) of `text` (the prompt when `prompt`), counting cells
    // as the rows fill: `limit` cells are left in the first row. Answers the cells taken.
    i64 emit_text(const Text& text, size_t from, size_t to, i64 limit, bool prompt, std::string* out);
    void emit_char(u32 cp, bool prompt, std::string* out);
    // Cursor movement from where the terminal cursor is to position `p`.
    void move_to(i64 p, std::string* out);
    void place_cursor(std::string* out);
    void insert_char(u32 cp);
    void recall(size_t index);
    size_t complete_at_cursor();
    void finish(std::string* out);
    void refresh_erasing(std::string* out);
    void write(const std::string& out);

    EditorIo io_;
    Text prompt_;
    bool hidden_;
    std::vector<Text> history_;
    i64 history_index_ = -1;
    Text line_;
    size_t cursor_ = 0;
    i32 columns_ = 80;
    i32 rows_ = 24;
    i64 start_column_;
    bool first_refresh_ = true;
    // Where the terminal cursor is, as a position; `wrap_pending` when the text ended in the
    // last cell of a row and the terminal waits to wrap.
    i64 term_pos_ = 0;
    bool wrap_pending_ = false;
    i64 cursor_pos_ = 0;  // the cursor's and the text end's positions at the last refresh
    i64 end_pos_ = 0;
    std::string deferred_;  // output held back while pasted keys wait
};

// Display cells of a code point in the editor (two for U+1F300 to U+1F5FF, else char_width).
i32 editor_char_width(u32 cp);

}  // namespace kel::console
