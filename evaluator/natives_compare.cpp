// Comparison natives: equal? ... greater-or-equal? and same?.
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/fast_math.h"
#include "evaluator/interpreter.h"
#include "runtime/stack.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

// Identity by datatype: the payload words that make a value the very same one.
bool same_values(const Cell* a, const Cell* b) {
    u32 t = type_of(a);
    // Values of different datatypes are never the same, even when their payload words agree.
    if (t != type_of(b)) return false;
    // Two series are the same only when they share both the buffer and the index: one block seen
    // from index 0 and from index 2 gives false.
    if (is_series_type(t)) return a->data1 == b->data1 && a->data2 == b->data2;
    switch (t) {
        case T_NONE: case T_UNSET:
            return true;
        case T_DATATYPE: case T_LOGIC: case T_OBJECT:
            return a->data1 == b->data1;
        case T_CHAR: case T_INTEGER: case T_BITSET:
            return a->data2 == b->data2;
        // The stored words are compared as bits, not as numbers, so 0.0 and -0.0 differ here while
        // a NaN matches a copy of itself.
        case T_FLOAT: case T_PERCENT: case T_PAIR: case T_TIME: case T_OP:
            return a->data2 == b->data2 && a->data3 == b->data3;
        case T_NATIVE: case T_ACTION: case T_POINT2D:
            return a->data1 == b->data1 && a->data2 == b->data2;
        case T_TUPLE: case T_MONEY:
            if (auto fn = handler<A_COMPARE>(t)) {
                // Tuples that differ in this four-bit header field are told apart here, before the
                // compare handler is asked.
                if (t == T_TUPLE && ((a->header >> 19) & 0xF) != ((b->header >> 19) & 0xF)) return false;
                return fn(const_cast<Cell*>(a), const_cast<Cell*>(b), t == T_TUPLE ? OP_EQUAL : OP_SAME) == 0;
            }
            break;
        default:
            break;
    }
    // Reached by the types not listed above, and by a tuple or money without a compare handler:
    // all three payload words must agree.
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

namespace {

// The types whose equality with any value is answered by their compare alone, without a
// failure, an allocation or a call (see fast_value_compare_into).
inline bool equality_is_plain(u32 t) {
    return t == T_STRING || t == T_INTEGER || t == T_CHAR || t == T_NONE || t == T_LOGIC || is_any_word_type(t);
}

}  // namespace

// False means "not answered", not "unequal": `out` is then untouched and the caller has to compare
// by another way. The truth itself is in `out`.
bool fast_value_compare_into(i32 code, const Cell* left, const Cell* right, Cell* out) {
    const u32 lt = type_of(left), rt = type_of(right);
    // Relies on the order of the codes: those up to OP_STRICT_EQUAL count as equality tests. An
    // integer against a string is answered here, an integer against a float is not, nor is
    // `lesser?` on two integers.
    if (code <= OP_STRICT_EQUAL) {
        if (!equality_is_plain(lt) || !equality_is_plain(rt)) return false;
    } else if (lt != T_STRING || rt != T_STRING) {
        // Words are ordered by their spellings made as strings: not plain.
        return false;
    }
    const bool truth = compare(const_cast<Cell*>(left), const_cast<Cell*>(right), code);
    set_cell(out, T_LOGIC, truth ? 1 : 0);
    return true;
}

namespace {

template <CompareOp Op>
Status compare_native(bool, const i32*) {
    // The truth is taken before the result is written, since the result slot is also that of
    // argument 0.
    bool truth = compare(stack_arg(0), stack_arg(1), Op);
    set_cell(stack_result(), T_LOGIC, truth ? 1 : 0);
    return 0;
}

Status same_q_native(bool, const i32*) {
    set_cell(stack_result(), T_LOGIC, same_values(stack_arg(0), stack_arg(1)) ? 1 : 0);
    return 0;
}

}  // namespace

KEL_NATIVE("equal?", compare_native<OP_EQUAL>);
KEL_NATIVE("not-equal?", compare_native<OP_NOT_EQUAL>);
KEL_NATIVE("strict-equal?", compare_native<OP_STRICT_EQUAL>);
KEL_NATIVE("lesser?", compare_native<OP_LESSER>);
KEL_NATIVE("greater?", compare_native<OP_GREATER>);
KEL_NATIVE("lesser-or-equal?", compare_native<OP_LESSER_OR_EQUAL>);
KEL_NATIVE("greater-or-equal?", compare_native<OP_GREATER_OR_EQUAL>);
// Unlike the natives above, this one takes no operator and goes through same_values.
KEL_NATIVE("same?", same_q_native);

}  // namespace kel::ev
