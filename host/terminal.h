// The terminal layer: reads the lines that `ask` and `input` answer.
//
// Redirected standard input is read as UTF-8 lines with no prompt and no echo. When both
// standard input and output are terminals, the console's line editor reads keys in raw mode
// (the functions below); the terminal's modes are put back after each line and whatever
// ends the process.
#pragma once
#include "runtime/cell.h"
#include "runtime/types.h"

namespace kel::host {

// Whether standard input is a terminal; fixed once by terminal_init.
void terminal_init();
bool terminal_is_console();
// The terminal window's columns and rows; false when standard input is not a terminal or
// the size cannot be read.
bool terminal_window_size(i32* columns, i32* rows);
// Sets the terminal window's title when standard output is a terminal; never fails.
void terminal_set_title(const Cell* title);
// Appends the next input line to `line` (a string!). False at the end of input, when no
// character was read. A hidden line is not echoed by a terminal. Reads through
// g_read_line_hook: read_terminal_line unless a harness that must not wait for input (the
// evaluator's fuzz targets) puts a stand-in there.
bool terminal_read_line(Cell* line, const Cell* prompt, bool hidden = false);
extern bool (*g_read_line_hook)(Cell* line, const Cell* prompt, bool hidden);
bool read_terminal_line(Cell* line, const Cell* prompt, bool hidden);

// ---- raw keys for the line editor ------------------------------------------------------

// Whether the line editor can run: standard input and output are both terminals.
bool terminal_can_edit();
// Raw mode on standard input (no echo, no line mode, no signal keys; output processing kept
// so that a line feed still starts a line). False when the modes cannot be set.
bool terminal_enter_raw();
void terminal_leave_raw();
// Answers one key (host/key_decoder.h), KEY_RESIZED when the window's size changed (SIGWINCH)
// since the last call, or KEY_ENDED when the terminal has gone (end of input, hang-up, a
// read that keeps failing). Bytes after the key stay for the next call, across lines.
constexpr i32 KEY_RESIZED = -100;
constexpr i32 KEY_ENDED = -101;
i32 terminal_read_key();
// Whether bytes of further keys are already waiting (a paste in progress).
bool terminal_input_pending();
// Writes all the bytes to standard output with as few writes as the OS allows (one, for
// what a terminal takes at once), after any buffered console output.
void terminal_write(const char* bytes, size_t n);

}  // namespace kel::host
