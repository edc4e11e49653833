// The operands the fast expression steps read in place, without the path walk or a paren's
// block steps: `object/field` and `block/integer` paths, and a paren of one built-in operator
// on two plain operands.
#include "datatypes/builtin_numbers.h"
#include "evaluator/interpreter_internal.h"

namespace kel::ev::interp {

// The value of a paren holding one built-in operator on two operands that need no
// evaluation, `(i * 7)`, as an operator's right operand: computed with the inline
// arithmetic; null for any other paren, or operands the arithmetic leaves to the action.
// Nothing in such a paren can fail, call, allocate or be traced, so it needs no Near
// position and no depth count. The answer is good until the next evaluation step.
// `c` is the paren's first of three cells.
__attribute__((noinline)) const Cell* paren_number_steps(const Cell* c, const Cell* opv) {
    static Cell answer;
    i32 fast = fast_operator_code(opv);
    if (fast < 0) return nullptr;
    const Cell* left = number_operand<false>(c);
    if (!left) return nullptr;
    Cell v = *left;
    const Cell* right = number_operand<false>(c + 2);
    if (!right || !fast_apply<false>(fast, &v, right)) return nullptr;
    answer = v;
    return &answer;
}

// The shape test first, so that other parens (a call, `(f x y)`, `(select m k)`) pay a few
// instructions: the middle word must be a global word holding an operator, read straight
// from the global slot. An operator word bound elsewhere takes the general steps.
__attribute__((noinline)) const Cell* paren_number(const Cell* paren) {
    SeriesBuffer* b = buffer_of(series_node(paren));
    i32 head = series_head(paren);
    if (head < 0 || head + 3 != i32((b->tail - b->offset) >> 4)) return nullptr;
    const Cell* c = cells_of(b) + head;
    if (type_of(c + 1) != T_WORD) return nullptr;
    Node ctx = word_context(c + 1);
    if (ctx != g_global_context && ctx) return nullptr;
    const GlobalValuesView view = g_global_values_view;
    u32 index = u32(word_index(c + 1));
    if (index >= view.length || type_of(view.cells + index) != T_OP) return nullptr;
    return paren_number_steps(c, view.cells + index);
}

// The value an `object/field` or `block/integer` path gives as it stands, for the fast
// expression steps; null when it is not such a path or its value is unset or a function.
// A function found there is noted for eval_expr_slow (see g_method_noted).
__attribute__((noinline)) const Cell* object_path_value(const Cell* path) {
    const Cell* slot = two_element_path_slot(path);
    if (!slot) return nullptr;
    if (plain_field_value(slot, false)) return slot;
    if (type_of(slot) != T_UNSET) g_method_noted = slot;
    return nullptr;
}

// The number an `object/field` or `block/integer` path holds, for an operator's right
// operand; null when it holds anything else or is not such a path.
__attribute__((noinline)) const Cell* object_path_number(const Cell* path) {
    const Cell* slot = two_element_path_slot(path);
    return slot && (type_of(slot) == T_INTEGER || type_of(slot) == T_FLOAT) ? slot : nullptr;
}

}  // namespace kel::ev::interp
