// A while condition's quick test read in place (see loop_conditions.cpp): the loops that
// test it every round, quick_loop_condition and a body plan's rounds run alone, read it
// inline rather than through a call.
#pragma once

#include "evaluator/interpreter.h"
#include "evaluator/plan_steps.h"

namespace kel::ev {

// Two numbers that are not both integers: a float's ordering, -1 for anything else.
i32 mixed_loop_compare(i32 code, const Cell* left, const Cell* right);
// A round after the code epoch moved: whether the block still holds the cells copied (else
// the test is NEVER from then on).
bool loop_condition_cells_unchanged(const Cell* block, LoopCondition& c);

namespace loop_test {

// An operand's value as planned, its type not tested: NO_SLOT (unset) for a word with no
// slot, which no compare below takes. A LOCAL one's context was checked by the caller.
template <u8 Kind>
__attribute__((always_inline)) inline const Cell* operand_of(const LoopCondition& c, int side) {
    using namespace interp;
    if constexpr (Kind == LoopCondition::LITERAL) return &c.cells[side * 2];
    if constexpr (Kind == LoopCondition::LOCAL) return g_running_values + c.index[side];
    if constexpr (Kind == LoopCondition::GLOBAL) {
        const GlobalValuesView view = g_global_values_view;
        return c.index[side] < view.length ? view.cells + c.index[side] : &NO_SLOT;
    }
    return slot_or_none(word_slot(&c.cells[side * 2]));
}

// The test on the operands read as their kinds say: each pair of kinds its own reads.
template <u8 Left, u8 Right>
__attribute__((always_inline)) inline i32 compare_operands(const LoopCondition& c) {
    using namespace interp;
    // A local operand reads the running function's window: the context the test was made in.
    if constexpr (Left == LoopCondition::LOCAL || Right == LoopCondition::LOCAL)
        if (g_running_context != c.context) [[unlikely]] return -1;
    const Cell* left = operand_of<Left>(c, 0);
    const Cell* right = operand_of<Right>(c, 1);
    if (type_of(left) == T_INTEGER && type_of(right) == T_INTEGER) [[likely]] {
        const i32 a = get_int(left), b = get_int(right);
        // 0 less, 1 equal, 2 greater: the bit of the comparison's answer.
        const u32 order = u32(a >= b) + u32(a > b);
        return i32((c.outcomes >> order) & 1);
    }
    const u32 lt = type_of(left), rt = type_of(right);
    if ((lt != T_INTEGER && lt != T_FLOAT) || (rt != T_INTEGER && rt != T_FLOAT)) return -1;
    return mixed_loop_compare(c.code, left, right);
}

}  // namespace loop_test

// The test's answer once its cells are known to be the block's: the operator word still
// holding the comparison made with (a rebinding writes the slot, not the code: read by its
// global index as the plans read theirs), then the operands, one jump on their kinds.
__attribute__((always_inline)) inline i32 comparison_answer(LoopCondition& c) {
    using namespace interp;
    if (head_words(plan_global(c.op_global, &c.cells[1])) != c.op_words) return -1;
    using L = LoopCondition;
#define KEL_LOOP_COMPARE(A, B) \
    case A + 4 * B:            \
        return loop_test::compare_operands<A, B>(c);
#define KEL_LOOP_COMPARE_ROW(B) \
    KEL_LOOP_COMPARE(L::LITERAL, B) KEL_LOOP_COMPARE(L::LOCAL, B) KEL_LOOP_COMPARE(L::GLOBAL, B) KEL_LOOP_COMPARE(L::OTHER, B)
    switch (c.shape) {
        KEL_LOOP_COMPARE_ROW(L::LITERAL)
        KEL_LOOP_COMPARE_ROW(L::LOCAL)
        KEL_LOOP_COMPARE_ROW(L::GLOBAL)
        KEL_LOOP_COMPARE_ROW(L::OTHER)
        default:
            // Every shape a test holds has its case: no bounds test before the jump.
            __builtin_unreachable();
    }
#undef KEL_LOOP_COMPARE_ROW
#undef KEL_LOOP_COMPARE
}

// The test's answer (0 or 1, -1: the general steps must evaluate the condition), tracing
// known to be off: the cells compared again when the code epoch moved, the operator word
// still holding the comparison made with (a rebinding writes the slot, not the code: read by
// its global index as the plans read theirs), then the operands.
__attribute__((always_inline)) inline i32 loop_condition_round(const Cell* block, LoopCondition& c) {
    using namespace interp;
    if (c.epoch != g_code_epoch) [[unlikely]] {
        if (!loop_condition_cells_unchanged(block, c)) return -1;
        c.epoch = g_code_epoch;
    }
    return comparison_answer(c);
}

}  // namespace kel::ev
