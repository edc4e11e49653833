// Routines of the core library: quiet setters that bypass change events, bit shifts, the
// print state, tuple makers, UTF-8 counting, views of the argument and call stacks, the
// tracing flag and raw standard output.
#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/dispatch.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/geometry.h"
#include "datatypes/string.h"
#include "evaluator/natives_value.h"
#include "evaluator/os_text.h"
#include "evaluator/trace.h"
#include "library/routines.h"
#include "runtime/console_out.h"
#include "runtime/errors.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kel::lib {

namespace {

// Gives the base library direct access to words, series slots, integer bits, the stacks and
// standard output. Arguments arrive in consecutive cells from args[0]. A routine registered with
// RETURNS_NONE leaves its result in args[0] and returns 0, while one registered with
// RETURNS_INTEGER returns the number itself. Temporary stack slots are popped before returning.
constexpr const char* BASE_SOURCE = "library/base.kel";

// script/expect-arg naming the routine, the argument's datatype and the argument.
[[noreturn]] void refuse_argument(const char* routine, const Cell* arg, const char* arg_name) {
    // The error carries three values: the routine's name as a word, the datatype of the refused
    // argument, and the argument's name as a word.
    Cell name = dt::load_word(routine);
    Cell type;
    set_cell(&type, T_DATATYPE, type_of(arg));
    Cell which = dt::load_word(arg_name);
    rt::raise_error(rt::Err::script_expect_arg, &name, &type, &which);
}

bool is_any_word(u32 t) { return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD; }

i64 set_quiet(Cell* args) {
    Cell word = args[0];
    Cell value = args[1];
    if (!is_any_word(type_of(&word))) refuse_argument("set-quiet", &word, "word");
    Node ctx = dt::word_context_node(&word);
    // A function's words live on the stack while it runs: no quiet store reaches them.
    if (dt::context_on_stack(ctx)) rt::raise_error(rt::Err::script_not_defined, &word);
    dt::set_word_in_context(&word, &value, ctx, false);
    // The value replaces the word in the result slot, so the call yields what was stored.
    args[0] = value;
    return 0;
}

bool is_list_or_path(u32 t) {
    return t == T_BLOCK || t == T_PAREN || t == T_PATH || t == T_LIT_PATH || t == T_SET_PATH || t == T_GET_PATH;
}

i64 set_slot_quiet(Cell* args) {
    Cell* series = &args[0];
    if (!is_list_or_path(type_of(series))) refuse_argument("set-slot-quiet", series, "series");
    // The slot written is the one at the series' current position. At the tail there is none, so
    // the call changes nothing and raises no error. The series stays in args[0] as the result.
    if (dt::ks_length_q(series) > 0) *dt::ks_abs_at(series, series_head(series)) = args[1];
    return 0;
}

// The sign is kept: -8 shifted by 1 gives -4. C++ leaves shifts of 32 or more undefined, so the
// count is held to 31, where only copies of the sign remain: -8 by 40 gives -1 and 8 by 40 gives
// 0. A negative count shifts by nothing.
i64 shift_right(Cell* args) {
    i32 data = get_int(&args[0]), bits = get_int(&args[1]);
    if (bits < 0) bits = 0;
    if (bits > 31) bits = 31;
    set_cell(&args[0], T_INTEGER, 0, u32(data >> bits), 0);
    return 0;
}

// Shifting as unsigned lets bits leave at the top without signed overflow: 1 by 31 gives
// -2147483648. Counts above 31 must be caught first, as C++ does not define them; they give 0.
i64 shift_left(Cell* args) {
    i32 data = get_int(&args[0]), bits = get_int(&args[1]);
    if (bits < 0) bits = 0;
    u32 r = bits > 31 ? 0 : u32(data) << bits;
    set_cell(&args[0], T_INTEGER, 0, r, 0);
    return 0;
}

// Zeros come in from the left whatever the sign, so -1 by 28 gives 15. Counts above 31 give 0,
// unlike shift_right, which leaves -1 for negative data.
i64 shift_logical(Cell* args) {
    i32 data = get_int(&args[0]), bits = get_int(&args[1]);
    if (bits < 0) bits = 0;
    u32 r = bits > 31 ? 0 : u32(data) >> bits;
    set_cell(&args[0], T_INTEGER, 0, r, 0);
    return 0;
}

// There is no argument to read here; args[0] serves purely as the result slot.
i64 last_lf_q(Cell* args) {
    set_cell(&args[0], T_LOGIC, ev::g_print_last_lf ? 1 : 0);
    return 0;
}

// The components of a colour or address: the first negative one is refused; the others are
// kept modulo 256, so that 256 gives 0 and 300 gives 44.
i64 make_tuple(Cell* args, u32 count) {
    // The buffer holds four components, so count must not exceed 4; the callers pass 3 or 4.
    u8 bytes[4];
    for (u32 i = 0; i < count; ++i) {
        i32 v = get_int(&args[i]);
        if (v < 0) {
            Cell bad = args[i];
            rt::raise_error(rt::Err::script_invalid_arg, &bad);
        }
        bytes[i] = u8(v & 0xFF);
    }
    // The tuple overwrites args[0], which held the first component, so it is built only after the
    // loop has read every argument.
    dt::make_tuple_at(&args[0], bytes, count);
    return 0;
}

i64 as_color(Cell* args) { return make_tuple(args, 3); }
i64 as_ipv4(Cell* args) { return make_tuple(args, 4); }

// The UTF-8 sequences between two positions of one binary; a later position past the tail
// counts to the tail, and a position of another series is refused.
i64 count_chars(Cell* args) {
    Cell* start = &args[0];
    Cell* pos = &args[1];
    // Comparing nodes makes sure both positions refer to the same series, since the subtraction
    // below has no meaning across two.
    if (series_node(pos) != series_node(start)) rt::raise_error(rt::Err::script_invalid_arg, pos);
    i64 span = i64(series_head(pos)) - series_head(start);
    // Equal positions, or a second one before the first, count as no characters.
    if (span <= 0) return 0;
    u32 available = dt::binary_length(start);
    if (span > available) span = available;
    const u8* p = dt::binary_head_ptr(start);
    const u8* end = p + span;
    i64 n = 0;
    while (p < end) {
        i32 cp;
        // Only the advance of the pointer matters; the decoded code point is dropped. The bytes 61
        // C3 A9 take two passes and count as 2.
        p = rt::utf8_decode_char(p, end, &cp);
        ++n;
    }
    return n;
}

i64 stack_size_q(Cell*) { return i64(rt::g_args.top - rt::g_args.bottom); }

i64 pick_stack(Cell* args) {
    i64 idx = get_int(&args[0]);
    i64 size = i64(rt::g_args.top - rt::g_args.bottom);
    // Indexes start at 1 and must stay below the size. With 5 cells on the stack, 1 to 4 read
    // bottom[0] to bottom[3], while 0, negative numbers and 5 give none.
    if (idx <= 0 || idx >= size) {
        set_cell(&args[0], T_NONE);
        return 0;
    }
    args[0] = rt::g_args.bottom[idx - 1];
    return 0;
}

// This is the zero-based offset of the routine's own argument slot. Used as a one-based index in
// pick_stack it names the cell just below: with args at bottom + 7, index 7 reads bottom[6].
i64 frame_index_q(Cell* args) { return i64(args - rt::g_args.bottom); }

// The trace goes into the caller's block, which remains in args[0] as the result.
i64 collect_calls(Cell* args) {
    dt::collect_call_trace(&args[0]);
    return 0;
}

i64 tracing_q(Cell* args) {
    set_cell(&args[0], T_LOGIC, ev::trace_delivering() ? 1 : 0);
    return 0;
}

// A binary! goes out as its bytes, text as UTF-8, any other value molded.
i64 write_stdout(Cell* args) {
    Cell* data = &args[0];
    u32 t = type_of(data);
    if (t == T_BINARY) {
        rt::print_raw(reinterpret_cast<const char*>(dt::binary_head_ptr(data)), dt::binary_length(data));
    } else if (t == T_STRING || t == T_FILE || t == T_URL || t == T_TAG || t == T_EMAIL || t == T_REF) {
        std::string text = ev::utf8_text(data);
        rt::print_raw(text.data(), text.size());
    } else {
        Cell* out = dt::push_string(16);
        dt::mold_dispatch(data, out, false, false, false, nullptr, 2147483647, 0);
        // The text is taken out of the temporary string before its slot is popped, so printing no
        // longer depends on the stack.
        std::string text = ev::utf8_text(out);
        rt::stack_pop(1);
        rt::print_raw(text.data(), text.size());
    }
    // Flushing on each call keeps the output from waiting in the console buffer after the routine
    // returns.
    rt::console_flush();
    return 0;
}

// system/options/float's flags into the float formatter's switches.
i64 float_switches(Cell* args) {
    // These are process-wide settings: they stay in force for later float formatting until the
    // next call sets both again.
    dt::g_float_pretty_print = args[0].data1 == 1;
    dt::g_float_full_support = args[1].data1 == 1;
    return 0;
}

// The spec lets any type through for word, so the body does the type check and raises the error
// itself.
const RoutineDef set_quiet_def{
    BASE_SOURCE, "set-quiet",
    "\"Set an object's field to a value without triggering eventual object's events\" word [any-type!] "
    "value [any-type!] return: [any-type!]",
    set_quiet, RETURNS_NONE};
const RoutineDef set_slot_quiet_def{
    BASE_SOURCE, "set-slot-quiet",
    "\"Set a value in series without triggering eventual owner's events\" series [any-type!] value [any-type!]",
    set_slot_quiet, RETURNS_NONE};
const RoutineDef shift_right_def{BASE_SOURCE, "shift-right",
                                 "\"Shift bits to the right\" data [integer!] bits [integer!]", shift_right,
                                 RETURNS_NONE};
const RoutineDef shift_left_def{BASE_SOURCE, "shift-left", "\"Shift bits to the left\" data [integer!] bits [integer!]",
                                shift_left, RETURNS_NONE};
const RoutineDef shift_logical_def{BASE_SOURCE, "shift-logical",
                                   "\"Shift bits to the right (unsigned)\" data [integer!] bits [integer!]",
                                   shift_logical, RETURNS_NONE};
const RoutineDef last_lf_def{BASE_SOURCE, "last-lf?", "\"Internal Use Only\"", last_lf_q, RETURNS_NONE};
const RoutineDef as_color_def{BASE_SOURCE, "as-color",
                              "\"Combine R, G and B values into a tuple\" r [integer!] g [integer!] b [integer!]",
                              as_color, RETURNS_NONE};
const RoutineDef as_ipv4_def{
    BASE_SOURCE, "as-ipv4",
    "\"Combine a, b, c and d values into a tuple\" a [integer!] b [integer!] c [integer!] d [integer!]", as_ipv4,
    RETURNS_NONE};
// Four components are packed the same way whatever they stand for, so this shares as_ipv4; alpha
// is the last byte.
const RoutineDef as_rgba_def{
    BASE_SOURCE, "as-rgba",
    "\"Combine R, G, B and A color components into a tuple\" r [integer!] g [integer!] b [integer!] a [integer!]",
    as_ipv4, RETURNS_NONE};
// The body reads both cells as binaries without checking their types and relies on this spec to
// admit nothing else.
const RoutineDef count_chars_def{
    BASE_SOURCE, "count-chars",
    "\"Count UTF-8 encoded characters between two positions in a binary series\" start [binary!] pos [binary!] "
    "return: [integer!]",
    count_chars, RETURNS_INTEGER};
const RoutineDef stack_size_def{BASE_SOURCE, "stack-size?", "return: [integer!]", stack_size_q, RETURNS_INTEGER};
const RoutineDef pick_stack_def{BASE_SOURCE, "pick-stack", "idx [integer!]", pick_stack, RETURNS_NONE};
const RoutineDef frame_index_def{BASE_SOURCE, "frame-index?", "return: [integer!]", frame_index_q, RETURNS_INTEGER};
const RoutineDef collect_calls_def{BASE_SOURCE, "collect-calls", "blk [block!]", collect_calls, RETURNS_NONE};
const RoutineDef tracing_def{BASE_SOURCE, "tracing?", "", tracing_q, RETURNS_NONE};
const RoutineDef write_stdout_def{BASE_SOURCE, "write-stdout", "\"Write data to STDOUT\" data [any-type!]",
                                  write_stdout, RETURNS_NONE};

const RoutineDef float_switches_def{BASE_SOURCE, "_float-switches",
                                    "\"Internal Use Only\" pretty? [logic!] full? [logic!]", float_switches,
                                    RETURNS_NONE};

KEL_ROUTINE(set_quiet_def);
KEL_ROUTINE(set_slot_quiet_def);
KEL_ROUTINE(shift_right_def);
KEL_ROUTINE(shift_left_def);
KEL_ROUTINE(shift_logical_def);
KEL_ROUTINE(last_lf_def);
KEL_ROUTINE(as_color_def);
KEL_ROUTINE(as_ipv4_def);
KEL_ROUTINE(as_rgba_def);
KEL_ROUTINE(count_chars_def);
KEL_ROUTINE(stack_size_def);
KEL_ROUTINE(pick_stack_def);
KEL_ROUTINE(frame_index_def);
KEL_ROUTINE(collect_calls_def);
KEL_ROUTINE(tracing_def);
KEL_ROUTINE(write_stdout_def);
KEL_ROUTINE(float_switches_def);

}  // namespace

}  // namespace kel::lib
