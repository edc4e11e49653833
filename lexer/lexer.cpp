// The lexer's scanning loop, value buffer, containers, errors and trace events.
#include "lexer/lexer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "datatypes/literal_hooks.h"
#include "lexer/lexer_internal.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/gc.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "runtime/unicode.h"

namespace kel::lex {

using namespace rt;

// Cuts UTF-8 text into tokens and turns them into cells on one growable buffer, shared by all
// runs. lexer_run sets up a LexerState above the cells of the innermost active run, links it into
// the chain the collector walks, and lets lexer_scan drive the state table, the scanners and the
// callback events. Open containers stay on the buffer as marker cells until close_container folds
// their contents into one cell. Failures go through throw_error, which raises a syntax error or
// throws LexerStop for run_scanner and lexer_run to turn into T_ERROR. Growth can move the buffer,
// so code that appends or fires an event must fetch its cell pointers again afterwards.
Cell* g_values = nullptr;

namespace {

constexpr u32 INITIAL_VALUES = 1000;
// Past this many cells the buffer would outgrow the 32-bit sizes of everything after it.
constexpr u32 MAX_VALUES = 1u << 26;

// Counted in cells, not bytes; append_value changes it together with g_values.
u32 g_values_capacity = 0;
LexerState* g_chain = nullptr;  // the outermost active run

// mark-lexer-states: every active run's cells, source and callback.
void mark_lexer_states() {
    for (LexerState* st = g_chain; st; st = st->next) {
        // A nested run starts at its parent's tail, so these ranges do not overlap. Marker cells
        // hold indexes and an offset rather than a value, so they are not marked.
        for (u32 i = st->base; i < st->tail; ++i)
            if (type_of(&g_values[i]) != T_MARKER) mark_value(&g_values[i]);
        mark_value(&st->source);
        mark_value(&st->callback);
    }
}

// Every run calls this; once the buffer exists it returns at once, so the mark hook is registered
// a single time.
void lexer_init() {
    if (g_values) return;
    g_values = static_cast<Cell*>(std::malloc(INITIAL_VALUES * sizeof(Cell)));
    if (!g_values) raise_error(Err::internal_no_memory);
    g_values_capacity = INITIAL_VALUES;
    register_mark_hook(mark_lexer_states);
}

// Unlinks a run from the chain however the run ends.
struct ChainLink {
    LexerState* st;
    // Appends the run at the end of the chain, since mark_lexer_states and the base of a nested
    // run both rely on the last link being the innermost run.
    explicit ChainLink(LexerState* s) : st(s) {
        LexerState* last = g_chain;
        while (last && last->next) last = last->next;
        st->parent = last;
        if (last) last->next = st;
        else g_chain = st;
    }
    // Cuts the chain at this run, which is right because runs end in the reverse order of their
    // start and this one is the last link.
    ~ChainLink() {
        if (st->parent) st->parent->next = nullptr;
        else g_chain = nullptr;
    }
};

// ---- positions for the callback -----------------------------------------------------------

// The source index of an input byte: bytes for a binary!, characters for a string!.
i32 source_index(LexerState* st, const u8* p) {
    // Out-of-range pointers are clamped to the input. With the source's head at 3 and a two-byte
    // character followed by a space, the byte at offset 3 has index 3 + 2 = 5 in a string!, but 3
    // + 3 = 6 in a binary!.
    if (p < st->input) p = st->input;
    if (p > st->end) p = st->end;
    if (!st->source_is_string) return st->source_head + i32(p - st->input);
    // Counting resumes from the last position asked for, so rising positions do not recount the
    // whole text; a position before the cached one starts again from the input's first byte.
    if (!st->count_pos || p < st->count_pos) {
        st->count_pos = st->input;
        st->count_value = 0;
    }
    st->count_value += utf8_count_chars(st->count_pos, p);
    st->count_pos = p;
    return st->source_head + i32(st->count_value);
}

// The inverse of source_index, for a position the callback hands back. An index at or before the
// source's head answers the first byte.
const u8* input_at_index(LexerState* st, i32 index) {
    i32 rel = index - st->source_head;
    if (rel <= 0) return st->input;
    if (!st->source_is_string) return rel >= st->end - st->input ? st->end : st->input + rel;
    return utf8_skip_chars(st->input, st->end, u32(rel));
}

// The order follows the event bits: name k belongs to bit 1 << k, so EV_LOAD (4) is entry 2. Both
// lexer_events_mask and fire_event depend on it.
const char* const kEventNames[6] = {"prescan", "scan", "load", "open", "close", "error"};

// The names of the token kinds that have no datatype of their own, in kind order: words
// stay words, names ending in "!" stand for datatypes.
const char* const kExitStates[KIND_COUNT] = {
    "eof",     "error!",  "block!",   "block!",   "paren!",    "paren!",   "string!", "string!", "map!",
    "path!",   "datatype!", "comment", "comma",  "string!",   "word!",    "issue!",  "integer!", "refinement!",
    "char!",   "file!",   "binary!",  "percent!", "float!",    "float!",   "tuple!",  "date!",   "pair!",
    "point",   "time!",   "money!",   "tag!",     "url!",      "email!",   "hex",     "rawstring", "ref!",
};

// A name ending in "!" that matches no registered datatype falls through and is answered as a
// word, like the names without the mark.
void exit_state_value(u32 kind, Cell* out) {
    const char* name = kExitStates[kind];
    size_t n = std::strlen(name);
    if (name[n - 1] == '!') {
        for (u32 t = 1; t <= dt::g_highest_type; ++t)
            if (dt::g_type_names[t].name && std::strcmp(dt::g_type_names[t].name, name) == 0) {
                set_cell(out, T_DATATYPE, t);
                return;
            }
    }
    *out = dt::load_word(name);
}

// Made on first use and kept; it names the stack frame and the call of each callback.
u32 callback_symbol() {
    static u32 sym = 0;
    if (!sym) sym = make_symbol("<lexer-callback>");
    return sym;
}

}  // namespace

// ---- the value buffer ---------------------------------------------------------------------

u32 append_value(LexerState* st) {
    // Doubles the capacity when full, 1000 to 2000 and so on. Indexes stay good across the move,
    // pointers from value_at do not.
    if (st->tail >= g_values_capacity) {
        if (g_values_capacity >= MAX_VALUES) raise_error(Err::internal_no_memory);
        u32 capacity = g_values_capacity * 2;
        Cell* grown = static_cast<Cell*>(std::realloc(g_values, size_t(capacity) * sizeof(Cell)));
        if (!grown) raise_error(Err::internal_no_memory);
        g_values = grown;
        g_values_capacity = capacity;
    }
    u32 i = st->tail++;
    // The cell lies below the tail from here on, so the collector may read it before the scanner
    // fills it; unset makes it a valid value until then.
    set_cell(&g_values[i], T_UNSET | (st->new_line ? CELL_NEW_LINE : 0));
    return i;
}

// open_container sets head just past the marker it appends, so the marker is the cell before head;
// head equal to base means that nothing is open in this run.
Cell* innermost_marker(LexerState* st) { return st->head > st->base ? value_at(st->head - 1) : nullptr; }

// Pushes a marker and makes the cells after it the current container. The marker is pushed in runs
// that do not load too, so nesting is checked there as well. When the callback declines the event,
// no marker is pushed.
void open_container(LexerState* st, u32 type, const u8* opening) {
    Cell* m = innermost_marker(st);
    // A point being built accepts no container inside it.
    if (m && marker_type(m) == T_POINT2D) throw_error(st, st->token_start, T_POINT2D);
    if (!fire_event(st, EV_OPEN, i32(type), nullptr, opening, opening)) return;
    u32 i = append_value(st);
    Cell* c = value_at(i);
    c->header = (c->header & CELL_NEW_LINE) | T_MARKER;
    // Keeping the enclosing head here links the markers like a stack. In `[1 [2 3]]` at base 0,
    // the outer marker is cell 0 with head 1; the inner one is cell 2, stores 1 and moves head to
    // 3.
    c->data1 = st->head;
    c->data2 = type;
    c->data3 = u32(opening - st->input);
    st->head = st->tail;
}

namespace {

// path_segment_end closes with the byte 0, which matches neither bracket and so fits only a path.
bool closer_fits(u32 container, u8 closer) {
    if (closer == ']') return container == T_BLOCK || container == T_MAP;
    if (closer == ')') return container == T_PAREN;
    return dt::is_path_type(container);
}

// Builds a cell series of `type` from the value buffer's cells [first, first + n).
void make_series_from_values(Cell* out, u32 type, u32 first, u32 n) {
    // An empty series still gets room for one cell. The allocation may collect, so the source
    // cells must still lie within the run's base and tail; their address is taken only afterwards.
    Node node = alloc_cells(n ? n : 1);
    SeriesBuffer* b = buffer_of(node);
    if (n) std::memcpy(cells_of(b), value_at(first), size_t(n) * sizeof(Cell));
    // The series tail is a byte offset: three cells put it at offset + 3 * sizeof(Cell).
    b->tail = b->offset + n * u32(sizeof(Cell));
    // The new-line flag already on `out` survives, so a container's marker hands it on to the
    // finished block.
    u32 keep = out->header & CELL_NEW_LINE;
    set_cell(out, type | keep, 0, node, 0);
}

}  // namespace

// Folds the innermost container into one cell in the marker's place when loading, or drops it when
// not. A callback that declines the close event leaves the container open.
void close_container(LexerState* st, u32 type, u8 closer) {
    Cell* m = innermost_marker(st);
    if (!m || !closer_fits(marker_type(m), closer)) {
        // With a container open, the error points at its opening, through the null start; with
        // none open, it points at the closer itself.
        st->pending_type = m ? marker_type(m) : 0;
        throw_error(st, m ? nullptr : st->token_start, E_MISSING);
    }
    // One `]` ends both blocks and maps, so the marker decides which of them is being closed.
    if (type == T_BLOCK && marker_type(m) == T_MAP) type = T_MAP;
    if (!fire_event(st, EV_CLOSE, i32(type), nullptr, st->token_start, st->cursor)) return;
    // A callback that transcodes may have moved the value buffer.
    m = innermost_marker(st);
    // For the inner block of `[1 [2 3]]`, the marker is cell 2, head 3 and tail 5, so n is 2. The
    // block lands in cell 2, tail becomes 3 and head goes back to 1, leaving the outer block with
    // two values.
    u32 mi = st->head - 1;
    u32 saved_head = m->data1;
    u32 n = st->tail - st->head;
    if (st->load) {
        // A map's cells are keys and values in turn, so an odd count such as 3 is an invalid map!.
        if (type == T_MAP && n % 2) throw_error(st, nullptr, T_MAP);
        Cell* cell = value_at(mi);
        cell->header &= CELL_NEW_LINE;  // an unset placeholder while the block is made
        cell->header |= T_UNSET;
        make_series_from_values(value_at(mi), type, st->head, n);
        // The tail drops only after the copy; lowering it earlier would hide the contents from the
        // collector during the allocation.
        st->tail = mi + 1;
        st->head = saved_head;
        if (type == T_MAP) {
            if (!g_make_map) throw_not_done(st);
            if (!g_make_map(value_at(mi))) throw_error(st, nullptr, T_MAP);
        }
    } else {
        st->tail = mi;
        st->head = saved_head;
    }
    st->token_type = type;
    Cell* outer = innermost_marker(st);
    // A container can itself be a path segment, as in `a/(b)/c`; going back to S_PATH lets the
    // scan loop call path_segment_end to look for the next `/`.
    st->start_state = outer && dt::is_path_type(marker_type(outer)) ? S_PATH : S_START;
}

// ---- errors -------------------------------------------------------------------------------

namespace {

// The text an error shows: from `start`, at most 30 bytes, cut at a line feed or the end.
Cell* push_error_text(LexerState* st, const u8* start) {
    const u8* e = start;
    while (e < st->end && e - start < 30 && *e != '\n' && *e != 0) ++e;
    // At most 30 bytes, but never part of a character: one the limit splits is left out.
    if (e < st->end && (*e & 0xC0) == 0x80) {
        // When a three-byte character starts at byte 29, the limit of 30 falls on its second byte;
        // lead steps back to byte 29 and the text ends there.
        const u8* lead = e - 1;
        while (lead > start && e - lead < 3 && (*lead & 0xC0) == 0x80) --lead;
        if (*lead >= 0xC0) e = lead;
    }
    std::vector<u32> cps;
    const u8* p = start;
    while (p < e) {
        i32 cp;
        p = utf8_decode_char(p, e, &cp);
        // Bytes that do not decode are shown as U+FFFD, so the text can be built from malformed
        // input.
        cps.push_back(cp < 0 ? 0xFFFD : u32(cp));
    }
    return dt::push_string_from(cps);
}

Cell* push_line_text(i32 line) {
    std::string s = "(line " + std::to_string(line) + ")";
    Cell* c = dt::push_string(u32(s.size()));
    dt::append_c_string(c, s.c_str());
    return c;
}

}  // namespace

[[noreturn]] void throw_error(LexerState* st, const u8* start, i32 code) {
    // Errors about an unfinished path are reported as bad characters, whatever code the caller
    // gave.
    if (dt::is_path_type(st->pending_type)) code = E_BAD_CHAR;
    // The most specific type known wins: a datatype given as code, then the container, the token,
    // the scanner's override. It is worked out before token_type is overwritten below.
    i32 event_type = code > 0 ? code
                     : st->pending_type ? i32(st->pending_type)
                     : st->token_type ? i32(st->token_type)
                     : st->kind_override > 0 ? st->kind_override
                                             : T_ERROR;
    st->token_type = T_ERROR;
    if (!start) {
        Cell* m = innermost_marker(st);
        start = m ? st->input + m->data3 : st->token_start;
    }
    if (!start) start = st->cursor;
    // A callback that declines the error stops the current scanner without raising, even in a
    // loading run.
    if (!fire_event(st, EV_ERROR, event_type, nullptr, start, st->cursor)) throw LexerStop{};
    if (!st->load) throw LexerStop{};
    Cell* line = push_line_text(st->line);
    switch (code) {
        case E_BAD_CHAR: raise_error(Err::syntax_bad_char, line, push_error_text(st, start));
        case E_MALCONSTRUCT: raise_error(Err::syntax_malconstruct, line, push_error_text(st, start));
        case E_MISSING:
        case E_MISSING_END: {
            // Chooses the bracket to name as missing. An open paren with `]` at the cursor gives
            // `)`; an open block at the end of input, where `at` is 0, gives `]`; no open
            // container with `]` at the cursor gives `[`.
            u32 container = st->pending_type;
            u8 at = st->cursor < st->end ? *st->cursor : 0;
            u32 ch;
            if (container == T_BLOCK || container == T_MAP) ch = (code == E_MISSING && at == ']') ? '[' : ']';
            else if (container == T_PAREN || container == T_POINT2D) ch = (code == E_MISSING && at == ')') ? '(' : ')';
            else ch = at == ']' ? '[' : '(';
            Cell c;
            set_cell(&c, T_CHAR, 0, ch);
            Cell* arg2 = stack_push(&c);
            raise_error(Err::syntax_missing, line, arg2, push_error_text(st, start));
        }
        // Here the code is a datatype id, so throw_error(st, nullptr, T_MAP) reports an invalid
        // map!.
        default: {
            Cell t;
            set_cell(&t, T_DATATYPE, u32(code));
            Cell* arg2 = stack_push(&t);
            raise_error(Err::syntax_invalid, line, arg2, push_error_text(st, start));
        }
    }
}

// Does not look at st->load: unless the callback declines the event, it raises.
[[noreturn]] void throw_not_done(LexerState* st) {
    // A trace callback hears of it as of an invalid token and may decline it.
    st->token_type = T_ERROR;
    const u8* start = st->token_start ? st->token_start : st->cursor;
    if (!fire_event(st, EV_ERROR, T_ERROR, nullptr, start, st->cursor)) throw LexerStop{};
    Cell* text = push_error_text(st, st->token_start ? st->token_start : st->cursor);
    raise_error(Err::internal_not_done, text);
}

// ---- events -------------------------------------------------------------------------------

u32 lexer_events_mask(const Cell* callback) {
    if (!callback || type_of(callback) != T_FUNCTION) return 0;
    Cell* body = dt::function_record(callback, dt::FN_BODY);
    if (type_of(body) != T_BLOCK || dt::ks_length_q(body) < 1) return EV_ALL;
    Cell b = *body;
    Cell* first = dt::ks_head(&b);
    if (type_of(first) != T_BLOCK) return EV_ALL;
    Cell words = *first;
    // A block holding `scan load` gives 2 | 4 = 6. Items that are not words and unknown names are
    // passed over, so an empty block gives 0 and the callback is not called.
    u32 mask = 0;
    i32 n = dt::ks_length_q(&words);
    for (i32 i = 0; i < n; ++i) {
        Cell* w = dt::ks_head(&words) + i;
        if (!dt::is_any_word_type(type_of(w))) continue;
        const char* name = symbol_name(word_symbol(w));
        for (u32 k = 0; k < 6; ++k)
            if (ascii_equal_ignoring_case(reinterpret_cast<const u8*>(name),
                                          reinterpret_cast<const u8*>(kEventNames[k]),
                                          u32(std::strlen(kEventNames[k]))) &&
                std::strlen(name) == std::strlen(kEventNames[k]))
                mask |= 1u << k;
    }
    return mask;
}

// Builds a call frame by hand with five arguments: event name, input at its position, type, line,
// and the value or token span. The callback answers by its result and by moving the input
// argument.
bool fire_event(LexerState* st, u32 bit, i32 type, const Cell* value, const u8* s, const u8* e) {
    if (!(st->event_mask & bit) || !dt::g_call_function) return true;
    Cell* saved_top = g_args.top;
    Cell fn = st->callback;
    Cell name;
    set_cell(&name, T_WORD, 0, callback_symbol(), u32(-1));
    Cell* base = stack_open_function(&name, fn.data1);
    // Takes exactly one event bit: the count of trailing zeros turns EV_CLOSE (16) into name 4.
    u32 k = u32(__builtin_ctz(bit));
    Cell event = dt::load_word(kEventNames[k]);
    stack_push(&event);
    Cell input = st->source;
    // Opening events, and prescans of kinds without a datatype, show the input at the token's
    // start; the others show it at the end.
    bool at_start = bit == EV_OPEN || (bit == EV_PRESCAN && type <= 0);
    i32 position = source_index(st, at_start ? s : e);
    input.data1 = u32(position);
    stack_push(&input);
    Cell t;
    if (type > 0) set_cell(&t, T_DATATYPE, u32(type));
    else if (type == 0) set_cell(&t, T_NONE);
    else exit_state_value(u32(-type - 1), &t);
    stack_push(&t);
    Cell line;
    set_cell(&line, T_INTEGER, 0, u32(st->line));
    stack_push(&line);
    if (value) {
        stack_push(value);
    } else {
        // With no value to show, the token's span is given as 1-based positions, the end being
        // exclusive: characters 2 up to 5 from the series' first position become 3 and 6.
        i32 a = source_index(st, s) + 1, b = source_index(st, e) + 1;
        Cell* slot = stack_push_slot();
        set_cell(slot, T_NONE);
        if (g_make_pair) {
            g_make_pair(slot, a, b);
        } else {
            dt::make_block_at(slot, 2);
            dt::ks_append_integer(slot->data2, a);
            dt::ks_append_integer(slot->data2, b);
        }
    }
    // The function's context may have more words than the five arguments; each remaining one needs
    // a slot, filled with none.
    u32 words = dt::context_word_count(fn.data1);
    for (u32 i = 5; i < words; ++i) {
        Cell none;
        set_cell(&none, T_NONE);
        stack_push(&none);
    }
    Status status = dt::g_call_function(&fn, 0, &name, 0);
    if (status) system_throw(status);
    // Both cells are copied out before the frame is unwound, since their stack slots are given up
    // there.
    Cell result = *base;
    Cell moved = base[1];  // the input argument, which the callback may have moved
    stack_unwind_function();
    g_args.top = saved_top;
    // Only a changed index within the same series moves the scan; input set to another series is
    // ignored. If the event stood at index 5 and the callback leaves 8, scanning goes on at index
    // 8.
    if (series_node(&moved) == series_node(&st->source) && i32(moved.data1) != position) {
        const u8* to = input_at_index(st, i32(moved.data1));
        st->cursor = to;
    }
    // Only none and a false logic! decline; any other result accepts.
    switch (type_of(&result)) {
        case T_NONE: return false;
        case T_LOGIC: return result.data1 != 0;
        default: return true;
    }
}

// ---- the scanning loop --------------------------------------------------------------------

namespace {

// Runs a scanner; answers false when it stopped.
bool run_scanner(LexerState* st, u32 row, u32 flags, bool load) {
    // Catches LexerStop alone, so an error raised by a loading run is not swallowed here.
    try {
        g_scanners[row](st, st->token_start, st->token_end, flags, load);
        return true;
    } catch (LexerStop&) {
        st->token_type = T_ERROR;
        return false;
    }
}

// After a path segment: `/` goes on to the next segment; anything else ends the path.
void path_segment_end(LexerState* st) {
    Cell* m = innermost_marker(st);
    if (!m || !dt::is_path_type(marker_type(m))) {
        // The innermost container is no longer a path, so ordinary scanning resumes.
        st->start_state = S_START;
        return;
    }
    u32 type = marker_type(m);
    const u8* c = st->cursor;
    if (c < st->end && *c == '/') {
        // A path may not end in a slash at the end of input.
        if (c + 1 >= st->end) throw_error(st, nullptr, type);
        st->cursor = c + 1;
        return;
    }
    if (c < st->end && *c == ':') {
        // A colon turns a plain path into a set-path, so `a/b:` closes as T_SET_PATH. It is an
        // error on the other path types, and when a `/` follows it.
        if (type != T_PATH || (c + 1 < st->end && c[1] == '/')) throw_error(st, nullptr, type);
        type = T_SET_PATH;
        st->cursor = c + 1;
    }
    close_container(st, type, 0);
}

// Word tokens end at a Unicode blank, and skip those in front of them.
bool trim_word_blanks(LexerState* st) {
    const u8* p = st->token_start;
    const u8* e = st->token_end;
    while (p < e) {
        i32 cp;
        const u8* n = utf8_decode_char(p, e, &cp);
        if (cp < 0 || !is_unicode_blank(u32(cp))) break;
        p = n;
    }
    st->token_start = p;
    // Nothing but blanks: there is no word, and the caller goes on from the token's end.
    if (p == e) return false;
    for (const u8* q = p; q < e;) {
        i32 cp;
        const u8* n = utf8_decode_char(q, e, &cp);
        if (cp >= 0 && is_unicode_blank(u32(cp))) {
            // Moving the cursor back to the blank leaves the rest for the next round: two words
            // joined by such a blank come out as two tokens.
            st->token_end = st->cursor = q;
            break;
        }
        q = n;
    }
    return true;
}

// Zero cells count too, because a run that does not load leaves no value behind. A lone marker
// means that a container is still open.
bool holds_one_value(LexerState* st) {
    u32 n = st->tail - st->base;
    return n == 0 || (n == 1 && type_of(value_at(st->base)) != T_MARKER);
}

// Each round of the outer loop finds one token through the table, offers it to the callback, runs
// its scanner and then settles any path it belongs to. The cursor, start_state and the value
// buffer carry the state between rounds.
void lexer_scan(LexerState* st, bool one, bool prescan) {
    for (;;) {
        u32 state = st->start_state;
        u32 flags = 0;
        const u8* p = st->cursor;
        const u8* start = p;
        bool new_line = false;
        u32 next;
        for (;;) {
            u32 cls;
            if (p < st->end) {
                u32 entry = g_byte_classes[*p];
                // The flags gather over every byte read, including the one that ends the token,
                // which is not consumed.
                flags |= entry;
                cls = entry & 0xFF;
            } else {
                cls = C_END;
            }
            next = next_state(state, cls);
            if (is_final(next)) break;
            if (p >= st->end) {  // every state ends a token at the end; this is a safety net
                next = final_of(K_ERROR);
                break;
            }
            // Line feeds inside a token count as well. One that ends a token does not reach this
            // point, so it is counted once, when the next round reads it.
            if (cls == C_LF) {
                ++st->line;
                if (next == S_START && state == S_START) new_line = true;
            }
            // Bytes skipped in the start state move the token's start along with them.
            if (next == S_START && state == S_START) ++start;
            state = next;
            ++p;
        }
        u32 row = next - FIRST_FINAL;
        st->prev_state = state;
        st->token_start = start;
        st->token_end = st->cursor = p;
        st->new_line = new_line;
        st->kind_override = -1;
        st->pending_type = 0;
        st->token_type = kind_datatype(TokenKind(row));

        if (row == K_WORD && (flags & (F_WIDE2 | F_WIDE4)) && !trim_word_blanks(st)) {
            if (st->cursor >= st->end) break;
            continue;
        }
        bool has_callback = st->event_mask != 0;
        bool go_on = true;
        if (has_callback && st->brace_depth == 0 && row != K_ERROR &&
            !(row == K_PAREN_OPEN && point_ahead(start + 1, st->end))) {
            i32 type = st->token_type ? i32(st->token_type) : -i32(row + 1);
            // A point's token spans its parentheses.
            bool point = row == K_POINT;
            // A point's token_start lies after the `(`, so the reported span goes one byte back,
            // and one byte on when a closing byte is there.
            go_on = fire_event(st, EV_PRESCAN, type, nullptr, st->token_start - point,
                               st->token_end + (point && st->token_end < st->end));
        }
        if (!go_on) {
            if (st->cursor <= st->token_start && st->cursor < st->end) st->cursor = st->token_start + 1;
            continue;
        }
        if (prescan) {
            if (row <= K_STRING || row == K_WORD || row == K_ISSUE || has_callback) {
                if (!run_scanner(st, row, flags, false)) break;
            } else {
                // The type stays a guess; the scanner only steps over a closing byte.
                u32 guessed = st->token_type;
                run_scanner(st, row, flags, false);
                st->token_type = guessed;
            }
        } else if (row <= K_COMMA) {
            // In a loading run, LexerStop means that the callback declined the error, so scanning
            // goes on; otherwise the first bad token ends the run.
            if (!run_scanner(st, row, flags, st->load) && !st->load) break;
        } else {
            bool ok = true;
            bool wants_scan = (st->event_mask & EV_SCAN) != 0;
            // With scan events wanted, a loading run scans the token twice: once to validate it
            // for the callback, then to build the value if it was accepted.
            if (!st->load || wants_scan) {
                ok = run_scanner(st, row, flags, false);
                if (!ok && !st->load) break;
                if (ok && wants_scan) {
                    ok = fire_event(st, EV_SCAN, i32(st->token_type), nullptr,
                                    st->token_start - (row == K_POINT), st->cursor);
                }
            }
            if (ok && st->load) {
                u32 before = st->tail;
                if (run_scanner(st, row, flags, true) && (st->event_mask & EV_LOAD) && st->tail > before) {
                    // The value is copied because the callback may run the lexer again and move
                    // the buffer. Declining it drops the value by restoring the tail.
                    Cell v = *value_at(st->tail - 1);
                    if (!fire_event(st, EV_LOAD, i32(st->token_type), &v, st->token_start, st->cursor))
                        st->tail = before;
                }
            }
        }
        // Guarantees progress: a scanner or callback that leaves the cursor at or before the
        // token's start would otherwise have the same bytes scanned again.
        if (st->token_type != T_ERROR && st->cursor <= st->token_start && st->cursor < st->end &&
            row != K_END && row != K_COMMENT)
            st->cursor = st->token_start + 1;
        if (st->token_type == T_ERROR && st->cursor <= st->token_start && st->cursor < st->end)
            st->cursor = st->token_start + 1;
        if (row == K_END) break;
        if (st->start_state == S_PATH && row != K_PATH_HEAD && st->token_type != T_ERROR) {
            try {
                path_segment_end(st);
            } catch (LexerStop&) {
                st->token_type = T_ERROR;
                if (!st->load) break;
            }
        }
        // Tokens without a datatype leave last_type as it was, so the run answers the last real
        // one.
        if (st->token_type) st->last_type = st->token_type;
        // In `[1 2] 3` with `one`, the open marker keeps this false until `]` folds the block, and
        // the cursor then stops before ` 3`.
        if ((one || prescan) && st->token_type && row != K_PATH_HEAD && st->start_state != S_PATH &&
            st->brace_depth == 0 && holds_one_value(st))
            break;
        if (st->cursor >= st->end && st->start_state == S_START && st->head == st->base) break;
    }
}

}  // namespace

u32 lexer_run(Cell* dest, const u8* input, u32 length, const RunOptions& o, u32* consumed) {
    lexer_init();
    LexerState st;
    LexerState* last = g_chain;
    while (last && last->next) last = last->next;
    // If the enclosing run's tail is 12, this run works from cell 12 up and leaves the cells below
    // untouched.
    st.base = st.head = st.tail = last ? last->tail : 0;
    st.input = st.cursor = input;
    st.end = input + length;
    st.load = o.checked && o.load;
    set_cell(&st.callback, T_NONE);
    set_cell(&st.source, T_NONE);
    if (o.callback && type_of(o.callback) == T_FUNCTION) {
        st.callback = *o.callback;
        st.event_mask = lexer_events_mask(o.callback);
    }
    if (o.source) {
        st.source = *o.source;
        st.source_is_string = dt::is_text_type(type_of(o.source));
        st.source_head = series_head(o.source) < 0 ? 0 : series_head(o.source);
    }
    // Linked only after the search for the last run, which must not find this one, and after
    // source and callback are set, since the mark hook reads them.
    ChainLink link(&st);

    lexer_scan(&st, o.one, !o.checked);

    u32 result = st.last_type;
    if (st.token_type == T_ERROR) result = T_ERROR;
    // The text ended inside a braced string, so the error points at its opening `{`.
    if (result != T_ERROR && st.start_state == S_BRACED) {
        st.token_start = st.string_start;
        try {
            throw_error(&st, st.string_start, T_STRING);
        } catch (LexerStop&) {
            result = T_ERROR;
        }
    }
    if (result != T_ERROR && st.head > st.base) {
        Cell* m = innermost_marker(&st);
        // A prescan that stops within a path answers the path's type; in a checked run an open
        // path is an error like any other open container.
        if (!o.checked && dt::is_path_type(marker_type(m))) {
            result = marker_type(m);
        } else {
            st.pending_type = marker_type(m);
            try {
                throw_error(&st, nullptr, E_MISSING_END);
            } catch (LexerStop&) {
                result = T_ERROR;
            }
        }
    }
    // Set before the error return, so a caller learns how far the scan came even when the answer
    // is T_ERROR.
    if (consumed) {
        const u8* c = st.cursor > st.end ? st.end : st.cursor;
        *consumed = st.source_is_string ? utf8_count_chars(st.input, c) : u32(c - st.input);
    }
    if (result == T_ERROR) {
        if (dest) set_cell(dest, T_NONE);
        return result;
    }
    if (st.load) {
        // No container is open by now, so the cells from base to tail are finished top-level
        // values.
        u32 n = st.tail - st.base;
        // When `one` finds no value, this is skipped and `dest` gets an empty block.
        if (o.one && !o.wrap && n >= 1) {
            Cell first = *value_at(st.base);
            clear_cell_flag(&first);
            if (o.into) dt::ks_append(o.into, &first);
            else if (dest) *dest = first;
        } else if (o.into) {
            for (u32 i = 0; i < n; ++i) {
                Cell v = *value_at(st.base + i);
                dt::ks_append(o.into, &v);
            }
        } else if (dest) {
            // make_series_from_values keeps the new-line flag it finds in the cell, so `dest` is
            // reset first to keep a stale one out.
            set_cell(dest, T_NONE);
            make_series_from_values(dest, T_BLOCK, st.base, n);
        }
    }
    return result;
}

u32 transcode_series(Cell* dest, const Cell* str, i32 length, const RunOptions& options, u32* consumed) {
    Cell s = *str;
    u32 available = dt::string_length(&s);
    u32 n = length < 0 || u32(length) > available ? available : u32(length);
    std::string text;
    // Four bytes is the longest UTF-8 character, so 10 characters reserve 41 bytes. The run scans
    // this copy, which stays alive until lexer_run returns.
    text.resize(size_t(n) * 4 + 1);
    u32 bytes = n ? string_to_utf8_bounded(&s, reinterpret_cast<u8*>(text.data()), u32(text.size()), i32(n), false)
                  : 0;
    RunOptions o = options;
    // Without a source, lexer_run would count `consumed` in bytes instead of characters.
    if (!o.source) o.source = str;
    return lexer_run(dest, reinterpret_cast<const u8*>(text.data()), bytes, o, consumed);
}

namespace {

// The default options load and check the whole text, so the answer is a block even for a single
// value.
void load_text(Cell* out, const Cell* text) { transcode_series(out, text, -1, RunOptions{}, nullptr); }
// Installed before main runs: the datatypes reach the lexer only through this hook.
[[maybe_unused]] const bool g_load_text_installed = (dt::g_load_text = load_text, true);

}  // namespace

}  // namespace kel::lex
