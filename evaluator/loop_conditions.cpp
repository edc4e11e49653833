// A while condition that is one comparison of two plain operands (`i < n`, `k <> 0`,
// `j <= count`), tested straight from the loop.
//
// Such a condition is the commonest loop test there is, and the general steps spent about
// as much on it per round (the round's entry, Near set and put back, the word and operator
// look-ups, the value pushed and read back) as on a small body. Nothing in it can call,
// allocate, fail or be traced while both operands are numbers and the operator is a
// built-in comparison, so no frame, Near position or stack depth would be seen: the quick
// test reads the two values and compares them. Anything else (another operand type, the
// operator word rebound, tracing, the switch to the general steps) answers "ask the general
// steps" for that round, having changed nothing.
//
// The block's three cells are copied when the test is made and compared again whenever the
// code epoch has moved since the last round (the block is marked as code a plan keeps, so
// that a plan's poke into it moves the epoch on): identical cells are identical bindings, so
// an edited condition is found there, and the loop keeps the general steps for good. The
// operands are read through the copy.
//
// A test made is kept per block (its node and head) for the loops that start on it later: an
// inner loop starts once per round of the loop around it, a function's loop once per call.
// A kept test whose epoch is still the code's is exact as it stands (every edit of code moves
// the epoch on, and the block is marked as code a plan keeps); with the epoch moved, its cells
// are compared again first. It also holds the running context it was made in, whose words it
// reads as locals. Every collection forgets them all: a freed block's node may be reused.
#include <cstring>

#include "evaluator/interpreter.h"
#include "evaluator/fast_math.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/loop_condition_test.h"
#include "evaluator/plan_steps.h"

namespace kel::ev {

using namespace interp;

namespace {

bool plain_operand(const Cell* c) {
    u32 t = type_of(c);
    return t == T_WORD || t == T_INTEGER || t == T_FLOAT;
}

u8 operand_kind(const Cell* c) {
    if (type_of(c) != T_WORD) return LoopCondition::LITERAL;
    if (word_index(c) < 0) return LoopCondition::OTHER;
    if (word_context(c) && word_context(c) == g_running_context) return LoopCondition::LOCAL;
    if (!word_context(c) || word_context(c) == g_global_context) return LoopCondition::GLOBAL;
    return LoopCondition::OTHER;
}

// The block's cells from its head, and how many there are.
const Cell* block_cells(const Cell* block, i32& count) {
    const i32 head = series_head(block) < 0 ? 0 : series_head(block);
    count = code_length(series_node(block)) - head;
    return code_cells(series_node(block)) + head;
}

struct KeptCondition {
    u64 key;  // as quiet_key: the block's node and head
    Node context;  // the running context when made
    u32 generation;  // g_kept_generation when made
    LoopCondition test;
};
constexpr u32 KEPT_CONDITIONS = 64;
KeptCondition g_kept_conditions[KEPT_CONDITIONS];
// Moved on to forget every kept test at once: a collection's hook pays one addition, not a
// clearing of the table (binary trees collects often).
u32 g_kept_generation = 1;

inline KeptCondition& kept_condition(Node node, i32 head) {
    return g_kept_conditions[(node ^ (node >> 6) ^ (u32(head) << 2)) & (KEPT_CONDITIONS - 1)];
}

// A kept test for the block, made in the running context, still exact: copied to `c`.
inline bool take_kept_condition(KeptCondition& k, u64 key, const Cell* block, LoopCondition& c) {
    if (k.key != key || k.context != g_running_context || k.generation != g_kept_generation) return false;
    if (k.test.epoch != g_code_epoch) {
        i32 count;
        const Cell* cells = block_cells(block, count);
        if (count != 3 || !same_cells(cells, k.test.cells, 3)) return false;
        // A native that replaced the buffer moved the epoch on: the mark goes on the new one.
        buffer_of(series_node(block))->flags |= SB_PLANNED;
        // Checked at this epoch: the loops that start on it later at the same epoch (an
        // inner loop, once per round of the loop around it) take it without a compare.
        k.test.epoch = g_code_epoch;
    }
    c = k.test;
    return true;
}

}  // namespace

void interp::forget_loop_conditions() { ++g_kept_generation; }

// Two numbers that are not both integers: a float's ordering (the general steps' answer
// for anything else, an equality of floats among them).
__attribute__((noinline)) i32 mixed_loop_compare(i32 code, const Cell* left, const Cell* right) {
    Cell out;
    if (!fast_compare_into(code, left, right, &out)) return -1;
    return out.data1 == 1;
}

namespace {

// The test of three cells (copied into it) when they are one comparison of two plain
// operands by an operator that is a built-in comparison now: its code, its operands' ways
// of reading, the operator's value and word. False, with nothing but the cells written,
// for anything else. Shared by while's conditions and any's and all's expressions.
bool make_comparison(const Cell* cells, LoopCondition& c) {
    const Cell* op = type_of(cells + 1) == T_WORD ? word_slot(cells + 1) : nullptr;
    if (!op || type_of(op) != T_OP || fast_operator_code(op) < FAST_COMPARE || !plain_operand(cells) ||
        !plain_operand(cells + 2))
        return false;
    std::memcpy(c.cells, cells, sizeof c.cells);
    c.code = fast_operator_code(op) - FAST_COMPARE;
    // By code (see fast_compare_code): equal?, not-equal?, strict-equal?, lesser?,
    // lesser-or-equal?, greater?, greater-or-equal?.
    static constexpr u8 OUTCOMES[7] = {0b010, 0b101, 0b010, 0b001, 0b011, 0b100, 0b110};
    c.outcomes = OUTCOMES[c.code];
    c.context = g_running_context;
    c.op_words = head_words(op);
    c.op_global = global_index(cells + 1);
    c.kind[0] = operand_kind(cells);
    c.kind[1] = operand_kind(cells + 2);
    c.shape = u8(c.kind[0] + 4 * c.kind[1]);
    c.index[0] = type_of(cells) == T_WORD ? u32(word_index(cells)) : 0;
    c.index[1] = type_of(cells + 2) == T_WORD ? u32(word_index(cells + 2)) : 0;
    return true;
}

// The test made from the block's cells when they are such a comparison, with an operator
// that is a built-in comparison now, and kept. Out of line: a loop that starts often (an
// inner loop) mostly takes a kept test, whose frame is then small.
__attribute__((noinline)) bool make_condition_afresh(const Cell* block, LoopCondition& c, KeptCondition& kept, u64 key) {
    c.state = LoopCondition::NEVER;
    i32 count;
    const Cell* cells = block_cells(block, count);
    if (count != 3 || !make_comparison(cells, c)) {
        buffer_of(series_node(block))->flags |= SB_NOT_QUICK_CONDITION;
        return false;
    }
    // A plan's poke into this block then moves the epoch on, as for the plans' own copies.
    buffer_of(series_node(block))->flags |= SB_PLANNED;
    c.epoch = g_code_epoch;
    c.collections = gc_collection_count();
    c.state = LoopCondition::READY;
    if (g_planning) kept = {key, g_running_context, g_kept_generation, c};
    return true;
}

}  // namespace

// A kept test, else one made afresh. A block refused for what it holds is marked, so that
// the loops that run it later (a function's loop, called again and again) skip the look.
bool make_loop_condition(const Cell* block, LoopCondition& c) {
    if (g_trace.active || g_general_steps) {
        c.state = LoopCondition::NEVER;
        return false;
    }
    const Node node = series_node(block);
    const i32 head = series_head(block) < 0 ? 0 : series_head(block);
    const u64 key = quiet_key(node, head);
    KeptCondition& kept = kept_condition(node, head);
    // The library's boot code runs once: its tests are neither looked for nor kept.
    if (g_planning && take_kept_condition(kept, key, block, c)) return true;
    return make_condition_afresh(block, c, kept, key);
}

// ---- any and all -----------------------------------------------------------------------
//
// An expression of any's or all's block that is such a comparison (`any [n < 0  m = 0]`),
// tested in place as a while condition is: with numbers and a built-in comparison nothing
// in it can call, allocate, fail or be traced. Each test is kept by the block's node and the
// expression's position, with the running context it reads its locals in. The cells are
// compared with the copy at every test (the general steps move the code epoch too often for
// it to spare the compare): identical cells are identical bindings. The cell after them is
// copied too, or the block's end noted: a word there whose value is an operator makes the
// comparison an operand of it, and the expression is left to the general steps.

namespace {

struct KeptComparison {
    u64 key;  // as quiet_key: the block's node and the expression's position
    Node context;
    u32 generation;
    enum : u8 { REFUSED, AT_END, BEFORE_VALUE, BEFORE_WORD };
    u8 after;  // what follows the three cells
    u8 next_kind;  // BEFORE_WORD: how the word after them is read (as an operand)
    u32 next_index;
    LoopCondition test;
    Cell next;  // the cell after them (BEFORE_VALUE, BEFORE_WORD)
};
constexpr u32 KEPT_COMPARISONS = 1024;
KeptComparison g_kept_comparisons[KEPT_COMPARISONS];

inline KeptComparison& kept_comparison(Node node, i32 pos) {
    return g_kept_comparisons[(node ^ (node >> 7) ^ (u32(pos) << 3)) & (KEPT_COMPARISONS - 1)];
}

// The test made afresh for the cells at `pos`, kept (refused or not) in `k`.
__attribute__((noinline)) bool make_comparison_at(const Cell* cells, i32 rest, KeptComparison& k, u64 key) {
    k.key = key;
    k.context = g_running_context;
    k.generation = g_kept_generation;
    k.after = KeptComparison::REFUSED;
    std::memcpy(k.test.cells, cells, sizeof k.test.cells);
    if (!make_comparison(cells, k.test)) return false;
    k.test.state = LoopCondition::READY;
    if (rest == 3) {
        k.after = KeptComparison::AT_END;
        return true;
    }
    k.next = cells[3];
    k.after = type_of(cells + 3) == T_WORD ? KeptComparison::BEFORE_WORD : KeptComparison::BEFORE_VALUE;
    k.next_kind = operand_kind(cells + 3);
    k.next_index = type_of(cells + 3) == T_WORD && word_index(cells + 3) >= 0 ? u32(word_index(cells + 3)) : 0;
    return true;
}

// Whether the word after the comparison holds an operator now, read as an operand is.
inline bool operator_follows(const KeptComparison& k) {
    const Cell* v;
    switch (k.next_kind) {
        case LoopCondition::LOCAL: v = g_running_values + k.next_index; break;
        case LoopCondition::GLOBAL: {
            const GlobalValuesView view = g_global_values_view;
            v = k.next_index < view.length ? view.cells + k.next_index : &NO_SLOT;
            break;
        }
        default: v = slot_or_none(word_slot(&k.next)); break;
    }
    return type_of(v) == T_OP;
}

}  // namespace

i32 quick_comparison_at(const Cell* block, i32 pos) {
    if (g_trace.active || g_general_steps || !g_planning) return -1;
    const Node node = series_node(block);
    const i32 rest = code_length(node) - pos;
    if (pos < 0 || rest < 3) return -1;
    // A block that held an expression of another shape is left to the general steps whole:
    // the library's any and all over predicates (`any [not block? x ...]`) paid for the look
    // at each expression, and a block mixing the two loses nothing it had before.
    if (buffer_of(node)->flags & SB_NOT_QUICK_CONDITION) return -1;
    const Cell* cells = code_cells(node) + pos;
    const u64 key = quiet_key(node, pos);
    KeptComparison& k = kept_comparison(node, pos);
    LoopCondition& c = k.test;
    bool same = k.key == key && same_cells(cells, c.cells, 3);
    // An expression refused stays refused while its cells are the same, in any context
    // (identical cells are identical bindings; an operator word rebound to a comparison
    // since is then left to the general steps: only slower).
    if (same && k.after == KeptComparison::REFUSED) return -1;
    same = same && k.context == g_running_context && k.generation == g_kept_generation;
    if (same) {
        if (k.after == KeptComparison::AT_END) same = rest == 3;
        else same = rest > 3 && same_cells(cells + 3, &k.next, 1);
    }
    if (!same) [[unlikely]] {
        // An entry another expression holds since the last collection stays its own: taken
        // in turn, two expressions that meet there would each make their test at every run
        // (objects made from one spec hold copies of their methods' blocks).
        if (k.key != key && k.key && k.generation == g_kept_generation) return -1;
        if (!make_comparison_at(cells, rest, k, key)) {
            buffer_of(node)->flags |= SB_NOT_QUICK_CONDITION;
            return -1;
        }
    }
    if (k.after == KeptComparison::BEFORE_WORD && operator_follows(k)) return -1;
    return comparison_answer(c);
}

// A round after the code epoch moved: whether the block still holds the cells copied.
__attribute__((noinline)) bool loop_condition_cells_unchanged(const Cell* block, LoopCondition& c) {
    i32 count;
    const Cell* cells = block_cells(block, count);
    if (count != 3 || !same_cells(cells, c.cells, 3)) {
        c.state = LoopCondition::NEVER;
        return false;
    }
    return true;
}

// A step's test outlives the loop that made it, as a kept one does, and is checked on the
// same terms: made in the running context, no collection since (a freed block's node may be
// reused), and its cells compared again once the epoch moved on, the block marked again.
bool step_loop_condition(const Cell* block, LoopCondition& c) {
    if (c.state == LoopCondition::READY && c.context == g_running_context && c.collections == gc_collection_count() &&
        !g_trace.active && !g_general_steps) [[likely]] {
        if (c.epoch == g_code_epoch) [[likely]] return true;
        if (loop_condition_cells_unchanged(block, c)) {
            buffer_of(series_node(block))->flags |= SB_PLANNED;
            c.epoch = g_code_epoch;
            return true;
        }
    }
    return make_loop_condition(block, c);
}

i32 quick_loop_condition(const Cell* block, LoopCondition& c) {
    // The general-steps switch was read when the test was made; tracing is read every round.
    if (g_trace.active) return -1;
    return loop_condition_round(block, c);
}

}  // namespace kel::ev
