// The console's routines: the terminal set-up of system/console/init and the line reading
// behind `ask`.
#include "console/line_editor.h"
#include "host/key_decoder.h"
#include "host/terminal.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/file.h"
#include "host/fs.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/function.h"
#include "datatypes/word.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "evaluator/actions.h"
#include "library/routines.h"
#include "runtime/console_out.h"
#include "runtime/fatal.h"
#include "runtime/gc.h"
#include "runtime/stack.h"
#include "runtime/exits.h"

namespace kel::console {

namespace {

constexpr const char* CONSOLE_SOURCE = "console/console.kel";

// The string being read into and the history block, kept from _set-buffer-history to
// _read-input.
struct EditState {
    rt::RootGuard line;
    rt::RootGuard history;
};
EditState& edit_state() {
    // Never destroyed: an exit may come from inside a read.
    static EditState* state = new EditState;
    return *state;
}

i64 set_buffer_history(Cell* args) {
    edit_state().line.cell = args[0];
    edit_state().history.cell = args[1];
    return 0;
}

// Typed lines go to the head of the history, a copy of each (so that editing what `ask`
// answered leaves the history alone), but never the same line twice in a row.
void history_add(const Cell* line) {
    Cell* history = &edit_state().history.cell;
    if (type_of(history) != T_BLOCK || dt::string_length(line) == 0) return;
    Cell head = *history;
    head.data1 = 0;
    if (dt::ks_length_q(&head) > 0) {
        Cell* first = dt::ks_head(&head);
        if (type_of(first) == T_STRING && dt::compare_string_values(first, line, ev::OP_STRICT_EQUAL, false) == 0)
            return;
    }
    Cell* copy = dt::push_string_from(dt::string_code_points(line));
    dt::ks_insert_value(&head, copy, false, true);
    rt::stack_pop(1);
}

Text text_of(const Cell* str) {
    Cell copy = *str;
    copy.data1 = 0;
    return dt::string_code_points(&copy);
}

// The window's size, also kept in system/console/size for everything that cuts output to it.
void window_size(i32* columns, i32* rows) {
    i32 c = 0, r = 0;
    if (!host::terminal_window_size(&c, &r)) return;
    if (c > 0) *columns = c;
    if (r >= 0) *rows = r;
    if (!dt::action_entry(T_PAIR, A_EVAL_PATH) || c <= 0) return;
    Cell size;
    set_cell(&size, T_PAIR, 0, u32(c), u32(r > 0 ? r : 0));
    *lib::member_slot("system/console/size") = size;
}

// Completion through the language side: `_complete-line` answers kel-complete-ctx's
// console answer, or an empty block for an error.
Completion complete_line(const Text& line, size_t cursor) {
    Completion c;
    Cell word = dt::load_word("_complete-line");
    Cell* fn = dt::push_get_word(&word);
    if (!dt::is_any_function_type(type_of(fn))) {
        rt::stack_pop(1);
        return c;
    }
    Cell* mark = rt::g_args.top;
    Cell* str = dt::push_string_from(line);
    str->data1 = u32(cursor);
    rt::Status s = dt::g_call_value(fn, mark, 1);
    if (s) rt::system_throw(s);
    Cell answer = rt::g_args.top[-1];
    if (type_of(&answer) == T_BLOCK) {
        i32 n = dt::ks_length_q(&answer);
        Cell* items = dt::ks_head(&answer);
        for (i32 i = 0; i < n; ++i) {
            if (!dt::is_any_string_type(type_of(&items[i]))) continue;
            if (c.strings.empty()) c.first_index = size_t(dt::clamped_head(&items[i]));
            c.strings.push_back(text_of(&items[i]));
        }
    }
    rt::g_args.top = mark - 1;
    return c;
}

// One line from the line editor into `line`.
EditEnd edit_line(Cell* line, const Cell* prompt, bool hidden) {
    Text prompt_text;
    if (dt::is_any_string_type(type_of(prompt))) {
        Cell p = *prompt;
        prompt_text = dt::string_code_points(&p);
    }
    std::vector<Text> history;
    Cell hist = edit_state().history.cell;
    if (type_of(&hist) == T_BLOCK) {
        i32 n = dt::ks_length_q(&hist);
        for (i32 i = 0; i < n; ++i) {
            Cell* items = dt::ks_head(&hist);
            if (dt::is_any_string_type(type_of(&items[i]))) history.push_back(text_of(&items[i]));
        }
    }
    EditorIo io;
    io.read_key = host::terminal_read_key;
    io.write = [](const std::string& bytes) { host::terminal_write(bytes.data(), bytes.size()); };
    io.size = window_size;
    io.complete = complete_line;
    io.input_pending = host::terminal_input_pending;
    LineEditor editor(std::move(io), std::move(prompt_text), hidden, std::move(history), rt::output_column());
    EditEnd end;
    try {
        end = editor.run();
    } catch (...) {
        host::terminal_leave_raw();
        throw;
    }
    host::terminal_leave_raw();
    for (u32 cp : editor.line()) dt::append_char(line, cp);
    return end;
}

// True when a line was read; false at the end of the input, the string left empty. The
// console loop ends there; `ask` answers the empty string and its caller goes on.
i64 read_input(Cell* args) {
    Cell* line = &edit_state().line.cell;
    if (type_of(line) != T_STRING) return 1;
    bool hidden = type_of(&args[1]) == T_LOGIC && args[1].data1;
    if (host::terminal_can_edit() && host::terminal_enter_raw()) {
        EditEnd end = edit_line(line, &args[0], hidden);
        if (end == EditEnd::ENDED) return 0;
        if (end == EditEnd::ENTER && !hidden) history_add(line);
        return 1;
    }
    if (!host::terminal_read_line(line, &args[0], hidden)) return 0;
    if (host::terminal_is_console() && !hidden) history_add(line);
    return 1;
}

// One line into a new string, whatever the input is; at the end of input the string stays
// empty.
i64 input_stdin(Cell* args) {
    Cell* line = dt::push_string(256);
    host::terminal_read_line(line, nullptr);
    args[0] = *line;
    rt::stack_pop(1);
    return 0;
}

i64 terminate_console(Cell*) { return 0; }

// The configuration file written beside its place takes that place in one step, so that a
// crash mid-write leaves the old file whole.
i64 replace_file(Cell* args) {
    std::string from, to;
    return dt::file_os_path(&args[0], from) && dt::file_os_path(&args[1], to) && host::fs::rename_replace(from, to);
}

// The title, then the terminal layer, then the console size: the window's when standard
// input is a terminal, else 80x50. Until pair! values can be read (their path action), the
// size stays none and the console takes 80 columns.
i64 console_init(Cell* args) {
    host::terminal_set_title(&args[0]);
    host::terminal_init();
    i32 columns = 0, rows = 0;
    if (!host::terminal_window_size(&columns, &rows) || columns == 0 || rows == 0) columns = 80, rows = 50;
    if (!dt::action_entry(T_PAIR, A_EVAL_PATH)) return 0;
    Cell size;
    set_cell(&size, T_PAIR, 0, u32(columns), u32(rows));
    *lib::member_slot("system/console/size") = size;
    return 0;
}

const lib::RoutineDef set_buffer_history_def{
    CONSOLE_SOURCE, "_set-buffer-history", "\"Internal Use Only\" line [string!] hist [block!]",
    set_buffer_history, lib::RETURNS_NONE};
const lib::RoutineDef read_input_def{
    CONSOLE_SOURCE, "_read-input", "\"Internal Use Only\" prompt [string!] hidden? [logic!] return: [logic!]",
    read_input, lib::RETURNS_LOGIC};
const lib::RoutineDef input_stdin_def{CONSOLE_SOURCE, "input-stdin", "\"Temporary function, internal use only\"",
                                     input_stdin, lib::RETURNS_NONE};
const lib::RoutineDef terminate_console_def{CONSOLE_SOURCE, "_terminate-console", "", terminate_console,
                                            lib::RETURNS_NONE};
const lib::RoutineDef console_init_def{CONSOLE_SOURCE, "system/console/init", "str [string!]", console_init,
                                       lib::RETURNS_NONE};

const lib::RoutineDef replace_file_def{CONSOLE_SOURCE, "_replace-file",
                                       "\"Internal Use Only\" from [file!] to [file!] return: [logic!]", replace_file,
                                       lib::RETURNS_LOGIC};
KEL_ROUTINE(replace_file_def);
KEL_ROUTINE(set_buffer_history_def);
KEL_ROUTINE(read_input_def);
KEL_ROUTINE(terminate_console_def);
KEL_ROUTINE(input_stdin_def);
KEL_ROUTINE(console_init_def);

}  // namespace

}  // namespace kel::console
