// Inline arithmetic and comparison for the built-in operators on plain numbers.
//
// The interpreter recognises the built-in add, subtract, multiply, divide, remainder, and~,
// or~, xor~ and the comparison natives by their table entries (never by the words, which can be
// rebound) and computes two integer! operands (and, for add, subtract and multiply, two
// float! operands or a float! with an integer!; for the orderings <, <=, >, >= the same
// float pairs) here, with the same overflow promotion as
// the actions: every result equals the generic path's. Sums and differences of two money!
// values go to the money datatype's digit arithmetic, and those of a pair! or tuple! with one
// of its kind or an integer! to theirs, tested after the numbers so that they pay nothing for
// it. Anything else answers false and takes the generic call.
//
// The helpers are always inlined: left to the compiler, whether they were inlined into the
// interpreter's hot loops changed with unrelated edits elsewhere in the interpreter, and
// with it the cost of every operator by a quarter.
#pragma once
#include <cmath>
#include <cstdint>

#include "datatypes/builtin_numbers.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/geometry.h"
#include "datatypes/money.h"
#include "runtime/cell.h"

namespace kel::ev {

// Native slots of the comparison natives, which fast_compare_code expects in this order.
constexpr u32 SLOT_EQUAL_Q = dt::native_slot("equal?");
constexpr u32 SLOT_GREATER_OR_EQUAL_Q = dt::native_slot("greater-or-equal?");
static_assert(dt::native_slot("not-equal?") == SLOT_EQUAL_Q + 1 && dt::native_slot("strict-equal?") == SLOT_EQUAL_Q + 2 &&
              dt::native_slot("lesser?") == SLOT_EQUAL_Q + 3 && dt::native_slot("greater?") == SLOT_EQUAL_Q + 4 &&
              dt::native_slot("lesser-or-equal?") == SLOT_EQUAL_Q + 5 && SLOT_GREATER_OR_EQUAL_Q == SLOT_EQUAL_Q + 6,
              "fast_compare_code reads the comparison natives' slots in the order of library/natives.kel");

// The arithmetic codes of remainder and divide, which the plans' steps test for a float's.
constexpr i32 MATH_REMAINDER = 3;
constexpr i32 MATH_DIVIDE = 4;

// The arithmetic code of an action entry number (action id - 1), or -1: a table over the
// ids from add to xor~, since a switch here was compiled out of line.
struct ActionCodes {
    signed char codes[A_XOR_T - A_ADD + 1];
    constexpr ActionCodes() : codes{} {
        for (signed char& c : codes) c = -1;
        codes[A_ADD - A_ADD] = 0;
        codes[A_SUBTRACT - A_ADD] = 1;
        codes[A_MULTIPLY - A_ADD] = 2;
        codes[A_REMAINDER - A_ADD] = MATH_REMAINDER;
        codes[A_DIVIDE - A_ADD] = MATH_DIVIDE;
        codes[A_OR_T - A_ADD] = 5;
        codes[A_AND_T - A_ADD] = 6;
        codes[A_XOR_T - A_ADD] = 7;
    }
};
inline constexpr ActionCodes ACTION_CODES{};
__attribute__((always_inline)) inline i32 fast_action_code(u32 entry) {
    u32 i = entry + 1 - A_ADD;  // wraps past the table for ids below add
    return i <= u32(A_XOR_T - A_ADD) ? ACTION_CODES.codes[i] : -1;
}

// The comparison code of a native entry number (slot - 1), or -1: equal? 0, not-equal? 1,
// strict-equal? 2, lesser? 3, greater? 5, lesser-or-equal? 4, greater-or-equal? 6.
__attribute__((always_inline)) inline i32 fast_compare_code(u32 entry) {
    static constexpr i32 codes[] = {0, 1, 2, 3, 5, 4, 6};
    u32 slot = entry + 1;
    return slot >= SLOT_EQUAL_Q && slot <= SLOT_GREATER_OR_EQUAL_Q ? codes[slot - SLOT_EQUAL_Q] : -1;
}

// One number for the operation of an op! value: its arithmetic code, or a comparison code
// plus FAST_COMPARE, or -1 when the op is not a built-in one. Read once per operator met.
constexpr i32 FAST_COMPARE = 16;
__attribute__((always_inline)) inline i32 fast_operator_code(const Cell* op) {
    u32 src = (op->header >> 16) & 0xFF;
    if (src == T_ACTION) return fast_action_code(op->data1);
    if (src == T_NATIVE) {
        i32 c = fast_compare_code(op->data1);
        return c < 0 ? -1 : c + FAST_COMPARE;
    }
    return -1;
}

template <bool FloatPairs = false>
inline bool fast_math_into(i32 code, const Cell* left, const Cell* right, Cell* out);
template <bool Floats = true>
inline bool fast_compare_into(i32 code, const Cell* left, const Cell* right, Cell* out);
// Applies a code from fast_operator_code (not -1); false when the operands need the call.
// The answer goes to `out`, which may be `left`: operands read where they are (a word's
// slot) need no copy, whose store a read of it straight after would wait for.
// `Floats`: whether a float's ordering is computed here too. The general steps' operator sites
// pass false and leave it to the native: the out-of-line call inlined into each of them cost
// the call-heavy programs (binary trees, higher-order functions) up to half a percent, and
// what floats need there is a plan's or the walk's, which pass true.
// `FloatPairs`: see fast_math_into.
template <bool Floats = true, bool FloatPairs = false>
__attribute__((always_inline)) inline bool fast_apply_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    return code >= FAST_COMPARE ? fast_compare_into<Floats>(code - FAST_COMPARE, left, right, out)
                                : fast_math_into<FloatPairs>(code, left, right, out);
}
template <bool Floats = true, bool FloatPairs = false>
__attribute__((always_inline)) inline bool fast_apply(i32 code, Cell* left, const Cell* right) {
    return fast_apply_into<Floats, FloatPairs>(code, left, right, left);
}

// A float! divided by a float! or an integer!: the float action's quotient as IEEE makes it
// (a zero divisor gives an infinity or NaN there too). An integer! left is the integer
// action's, which raises on a zero divisor. Not tried by fast_math_into: the body plans'
// steps call it once that refused (float_quotient_step), and every other inlined site of the
// arithmetic keeps its code as it was.
__attribute__((noinline)) inline bool fast_float_quotient(const Cell* left, const Cell* right, Cell* out) {
    const u32 rt = type_of(right);
    if (rt != T_FLOAT && rt != T_INTEGER) return false;
    const double d = get_float(left) / (rt == T_INTEGER ? double(i32(right->data2)) : get_float(right));
    set_cell(out, T_FLOAT);
    set_float_payload(out, d);
    return true;
}

// A float!'s remainder by a float! or an integer!: the float action's (float_math_op, whose
// zero divisor gives NaN), not tried by fast_math_into, as fast_float_quotient.
__attribute__((noinline)) inline bool fast_float_remainder(const Cell* left, const Cell* right, Cell* out) {
    const u32 rt = type_of(right);
    if (rt != T_FLOAT && rt != T_INTEGER) return false;
    const double d = dt::float_math_op(get_float(left), rt == T_INTEGER ? double(i32(right->data2)) : get_float(right),
                                       dt::OP_REMAINDER);
    set_cell(out, T_FLOAT);
    set_float_payload(out, d);
    return true;
}

// left op right into `out`; false when the operands need the generic path (`out` may then
// hold a copy of `left`; `left` itself is untouched unless it is `out`).
// `FloatPairs`: two float!s are computed before the widening's tests (the body plans' steps
// that compute quotients, where float arithmetic is common). Everywhere else the code stays
// as it was: the extra block there cost the integer programs' inlined sites (objects 0.7 %).
template <bool FloatPairs>
__attribute__((always_inline)) inline bool fast_math_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    u32 lt = type_of(left), rt = type_of(right);
    if (lt == T_INTEGER && rt == T_INTEGER) {
        i32 a = i32(left->data2), b = i32(right->data2);
        i32 r;
        bool overflow = false;
        switch (code) {
            case 0: overflow = __builtin_add_overflow(a, b, &r); break;
            case 1: overflow = __builtin_sub_overflow(a, b, &r); break;
            case 2: overflow = __builtin_mul_overflow(a, b, &r); break;
            case 3:
                // A zero divisor and the one quotient past the range raise in the action.
                if (b == 0 || (a == INT32_MIN && b == -1)) return false;
                r = a % b;
                break;
            case 4:
                // As remainder's refusals; an inexact quotient is the float one, as the action's.
                if (b == 0 || (a == INT32_MIN && b == -1)) return false;
                if (a % b != 0) {
                    set_cell(out, T_FLOAT);
                    set_float_payload(out, double(a) / double(b));
                    return true;
                }
                r = a / b;
                break;
            case 5: r = a | b; break;
            case 6: r = a & b; break;
            case 7: r = a ^ b; break;
            default: return false;
        }
        if (overflow) {
            double x = double(a), y = double(b);
            double d = code == 0 ? x + y : code == 1 ? x - y : x * y;
            set_cell(out, T_FLOAT);
            set_float_payload(out, d);
        } else {
            set_cell(out, T_INTEGER, 0, u32(r), 0);
        }
        return true;
    }
    // Two float!s, the commonest float case, before the widening's tests.
    if (FloatPairs && lt == T_FLOAT && rt == T_FLOAT) {
        if (code > 2) return false;
        const double x = get_float(left), y = get_float(right);
        set_cell(out, T_FLOAT);
        set_float_payload(out, code == 0 ? x + y : code == 1 ? x - y : x * y);
        return true;
    }
    // A float! with a float! or an integer! on either side: the integer is widened, as the
    // float actions do, and the answer is a float!.
    if (code <= 2 && (lt == T_FLOAT || rt == T_FLOAT) && (lt == T_FLOAT || lt == T_INTEGER) &&
        (rt == T_FLOAT || rt == T_INTEGER)) {
        double x = lt == T_INTEGER ? double(i32(left->data2)) : get_float(left);
        double y = rt == T_INTEGER ? double(i32(right->data2)) : get_float(right);
        double d = code == 0 ? x + y : code == 1 ? x - y : x * y;
        set_cell(out, T_FLOAT);
        set_float_payload(out, d);
        return true;
    }
    if (u32(code) <= 1 && (lt == T_MONEY || lt == T_PAIR || lt == T_TUPLE)) {
        // Their digit arithmetic works on the left operand in place.
        if (out != left) *out = *left;
        if (lt == T_MONEY) return rt == T_MONEY && dt::money_add_inline(code, out, right);
        if (lt == T_PAIR) return dt::pair_add_inline(code, out, right);
        return dt::tuple_add_inline(code, out, right);
    }
    return false;
}
__attribute__((always_inline)) inline bool fast_math(i32 code, Cell* left, const Cell* right) {
    return fast_math_into(code, left, right, left);
}

// The comparison of fast_compare_code's `code` on two numbers of one kind into *out as a
// logic!; false for a code that is none.
template <class T>
__attribute__((always_inline)) inline bool compare_by_code(i32 code, T a, T b, Cell* out) {
    bool r;
    switch (code) {
        case 0: case 2: r = a == b; break;
        case 1: r = a != b; break;
        case 3: r = a < b; break;
        case 4: r = a <= b; break;
        case 5: r = a > b; break;
        case 6: r = a >= b; break;
        default: return false;
    }
    set_cell(out, T_LOGIC, r ? 1 : 0);
    return true;
}

// Values whose comparison is the datatypes' own and can neither fail nor allocate: strings
// with strings, every comparison (`it/1 = name`), and equality among none, logic, integers,
// chars, strings and words (`(pick toks pos) = "*"` over numbers and strings, `op = 'push`).
// Answered by the compare the comparison natives call (natives_compare.cpp), so that the
// answer is theirs. Tried once the chars' refused.
bool fast_value_compare_into(i32 code, const Cell* left, const Cell* right, Cell* out);

// Two char!s compare by code point, every comparison alike (char_compare), as text is
// scanned a character at a time: `(pick a i) = (pick b j)`. Tried once the floats' refused,
// the values the datatypes compare after them.
__attribute__((noinline)) inline bool fast_char_compare_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    if (type_of(left) != T_CHAR || type_of(right) != T_CHAR) return fast_value_compare_into(code, left, right, out);
    const u32 a = left->data2, b = right->data2;
    return compare_by_code(code, a, b, out);
}

// An ordering of a float! with a float! or an integer! (widened, as the integer's compare
// does): the float compare answers exactly IEEE's ordering, false wherever a NaN takes part.
// Equality keeps the action, whose floats are equal within a tolerance.
__attribute__((noinline)) inline bool fast_float_order_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    const u32 lt = type_of(left), rt = type_of(right);
    if (code < 3 || code > 6 || (lt != T_FLOAT && rt != T_FLOAT) || (lt != T_FLOAT && lt != T_INTEGER) || (rt != T_FLOAT && rt != T_INTEGER))
        return fast_char_compare_into(code, left, right, out);
    const double x = lt == T_INTEGER ? double(i32(left->data2)) : get_float(left);
    const double y = rt == T_INTEGER ? double(i32(right->data2)) : get_float(right);
    const bool r = code == 3 ? x < y : code == 4 ? x <= y : code == 5 ? x > y : x >= y;
    set_cell(out, T_LOGIC, r ? 1 : 0);
    return true;
}

template <bool Floats>
__attribute__((always_inline)) inline bool fast_compare_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    if (type_of(left) != T_INTEGER || type_of(right) != T_INTEGER) [[unlikely]] {
        if constexpr (Floats) return fast_float_order_into(code, left, right, out);
        return false;
    }
    i32 a = i32(left->data2), b = i32(right->data2);
    return compare_by_code(code, a, b, out);
}
__attribute__((always_inline)) inline bool fast_compare(i32 code, Cell* left, const Cell* right) {
    return fast_compare_into(code, left, right, left);
}

}  // namespace kel::ev
