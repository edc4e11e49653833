// Call plans: a body of one conditional whose branches make calls, as a flat step list.
#include "evaluator/natives_reduce.h"
#include "evaluator/plan_steps.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace interp {

// ---- call plans: a body of one conditional whose branches make calls, as a flat step list ----
//
// `either n < 2 [n] [(fib n - 1) + fib n - 2]` makes calls, so no body plan takes it, and the
// general steps decode every cell again at every call. Its call plan lays the body's steps out
// flat (the conditional, its blocks, parens, a local block's `word/integer` paths, operators,
// calls of function words with plain arguments and of natives that change nothing, conditionals
// inside the blocks, pick and poke; `either none? tree/1 [1] [1 + (check tree/1) + check
// tree/2]` too), each step doing what the general steps do at that point: the same frames opened
// and closed, the same Near positions, the same argument pushes, native stack checks and paren
// depth, the errors raised by the same code. A switch over the steps, no recursion but the
// real call of the callee.
//
// A run entered from outside checks the copy of the cells, the global words' values, the
// running context and the locals' kinds once. A plan writes no code and no word but its own
// locals, each write checked against what it reads of the local, so while only plans run
// nothing checked can change: a call of a function whose body is the same plan runs
// it at once with the callee's locals checked alone, and a callee that ran wholly by its plan
// names its own frame in g_call_plan_ok. A caller that does not find its frame there (the
// callee ran a general step, which may have changed anything), or an operator the inline
// arithmetic does not settle, hands its levels over to the general steps at that exact point
// (call_plan_hand_over): each pending level (an argument list, an operator's right operand, a
// paren, a branch) is finished by the steps the general code would have run from there. The
// values the general steps would hold in their locals meanwhile (the function or operator
// being called and its word, the paren or branch block) are kept in the executor's `pins`, on
// the native stack, which the collector scans: their nodes stay put and alive.
//
// Plans sit beside the body plans (the same table entry, state CALL_PLAN), are dropped with
// them at every collection, and one that a checked run is using is never replaced.

constexpr i32 CALL_CELLS = 48;         // the body's cells, at most
constexpr i32 CALL_INNER_CELLS = 96;   // its blocks', parens' and paths' cells, at most
constexpr i32 CALL_STEPS = 96;
constexpr i32 CALL_CHECKS = 12;
constexpr i32 CALL_LOCALS = 8;  // a bound the compiler lays the locals' check out by
constexpr i32 CALL_NEARS = 16;
constexpr i32 CALL_SERIES = 16;
constexpr i32 CALL_DEPTH = 8;
constexpr u8 CALL_SITES = 4;  // functions called quietly on a local, whose records a plan keeps read
constexpr u8 CALL_BODY = 0xFF;  // the body's level
constexpr u32 LOCAL_INTEGER = 0x80000000u;
constexpr u32 ENTRY_REDUCE = dt::native_slot("reduce") - 1;

// Each step's cell is cells[cell]; what else it reads is in the views of CallStep named for
// its kind.
enum CallOp : u8 {
    CS_LIT,         // push the literal
    CS_LOCAL,       // push the running window's slot local.slot
    CS_LOCAL_OP,    // the condition: push slot local.slot, operator arith.code with the literal
                    // (arith.right_local 0) or slot local.right_slot (1)
    CS_OP_LIT,      // operator arith.code on the top value and the literal
    CS_OP_LOCAL,    // operator arith.code on the top value and the slot local.slot, a number
    CS_OP_OPEN,     // the operator word (global fn.global, code arith.code): its frame for the
                    // right operand
    CS_OP_CLOSE,    // operator arith.code on its frame's two values; the frame closed
    CS_CALL_OPEN,   // the function word (global fn.global): its frame
    CS_ARG,         // argument check.argument checked (check.flags 1: untyped)
    CS_CALL,        // the last argument check.argument checked (check.flags 1: untyped, 2: has
                    // arguments, 4: body is this plan), fn.locals locals pushed, the function
                    // called, its frame closed
    CS_PAREN_IN,    // the paren: native stack, depth, Near nears[near.now]; near.after the Near after it
    CS_PAREN_OUT,   // Near nears[near.now], depth
    CS_EXPR,        // a block's next expression at expr.position
    CS_COND_OPEN,   // the conditional word's frame
    CS_COND_TEST,   // entry cond.entry's truth: the branch marker step branch.if_true when true,
                    // branch.if_false when false
    CS_BRANCH,      // a branch block: Near nears[near.now]; near.after the body's Near
    CS_BRANCH_END,  // the branch's value to the conditional's slot; the frame closed; done
    CS_NONE_END,    // if or unless not taken: the frame closed; done
    CS_PRED,        // the condition: type predicate p.values[cell] (its type arith.code - 1) of the
                    // slot local.slot (arith.right_local 0) or of its block's element
                    // local.right_slot (1)
    CS_PATH,        // push the element local.right_slot of the block in the slot local.slot
    CS_OP_PATH,     // operator arith.code on the top value and that element, a number
    CS_NATIVE_OPEN,  // the native's word (global fn.global): its frame
    CS_NATIVE_CALL,  // the last argument checked as CS_CALL's, the native's entry run, its frame
                     // closed
    CS_GLOBAL,       // push the value of global fn.global, a none or logic value
    CS_REDUCE_OPEN,  // `reduce` with the literal block cells[cell + 1] of local.slot cells: the
                     // native's frame, the block pushed, the new block of that size, the
                     // `<body>` frame its values are made in
    CS_REDUCE_ITEM,  // the top value appended to that new block
    CS_REDUCE_CLOSE,  // the `<body>` frame closed, the new block's room given back, the native's
                      // frame closed with it as its value
    CS_NEST_OPEN,     // a conditional as a block's expression (word global fn.global): the native
                      // stack checked, its frame opened where its value goes
    CS_NEST_TEST,     // its entry cond.entry's truth: on at the marker branch.if_true or
                      // branch.if_false
    CS_NEST_BRANCH,   // its chosen block's marker: Near nears[near.now]; near.after the block
                      // around's Near at the conditional
    CS_NEST_END,      // the block's value to the conditional's slot, its frame closed, Near
                      // nears[near.after]; on at branch.if_true
    CS_NEST_NONE,     // if or unless not taken: none in the slot, its frame closed
    CS_POKE,          // poke's last argument checked as CS_NATIVE_CALL's, the element written
    CS_PICK,          // pick's index checked as CS_NATIVE_CALL's, the element read
    CS_FIELD,         // push field symbol local.right_slot of the object in the slot local.slot
    CS_OP_FIELD,      // operator arith.code on the top value and that field, a number
    CS_PRED_TERM,     // CS_PRED of a local as a term of an expression (`none? node`)
    CS_BODY_COND_OPEN,  // CS_NEST_OPEN of a conditional met in the body itself: no native stack
                        // check (the call made it)
    CS_RETURN,        // return's argument checked as CS_NATIVE_CALL's; its frame and the
                      // fn.locals - 1 conditionals' frames below it closed, the value the body's
    CS_BODY_END,      // the value on the top the body's; done
    CS_SET_PATH_OPEN,   // a set-path `word/field:` (cells[cell]) on a local: its frame
    CS_SET_PATH_FIELD,  // the value at the frame's base to field symbol local.right_slot of the
                        // object in the slot local.slot; the frame closed
    CS_ACTION_ANSWER,   // a one-argument action a plan answers itself (`next`, `tail?`,
                        // `length?`; pure kind local.slot): its argument checked as
                        // CS_NATIVE_CALL's, the answer in its place, its frame closed
    CS_QUIET_CALL,      // CS_CALL of a function whose body its body plan runs quietly (`first s`,
                        // see quiet_function_call), tried so first; else as CS_CALL
    CS_SET_WORD_OPEN,   // a set-word `word:` (cells[cell]) of a local: its frame
    CS_SET_WORD,        // the value at the frame's base to the window's slot local.slot (check.flags
                        // 1: the plan reads the slot, a plain value; 2: an integer); the frame closed
    CS_APPEND,          // append's last argument checked as CS_NATIVE_CALL's, the value added at the
                        // block's tail as the action adds it, in the room the block has
    CS_ACTION_CALL,     // CS_NATIVE_CALL of an arithmetic action (`remainder a + b 30011`)
    CS_ANSWER_LOCAL,    // CS_NATIVE_OPEN of an answering action whose argument is the local
                        // fn.locals alone (the CS_LOCAL and CS_ACTION_ANSWER after it): the
                        // answer (pure kind arith.code; arith.right_local 1: a position's, the
                        // typeset known to pass) pushed with no frame, on at the third step;
                        // else CS_NATIVE_OPEN's and on at the next
    CS_QUIET_LOCAL,     // CS_CALL_OPEN of a function of one argument, the local fn.locals alone
                        // (the CS_LOCAL and CS_QUIET_CALL after it): its value pushed with no
                        // frame when the quiet call makes it (its record as read in
                        // sites[arith.code], or read again at CALL_SITES), on at the third
                        // step; else CS_CALL_OPEN's and the local's, and CS_CALL. A function
                        // whose body picks from its argument (arith.right_local the index, see
                        // CallPlanner::picking_callee): the element read first
    CS_PAREN_PICK       // CS_PAREN_IN of a paren that holds such a call alone (`(first s)`): the
                        // element pushed with no paren when it is read, on past the CS_PAREN_OUT
                        // four steps on; else CS_PAREN_IN's
};

struct CallStep {
    u8 op;
    u8 cell;  // the literal, word, paren or block the step reads: cells[cell]
    // The step's small numbers, in the view named for its kind (the planner writes arith's).
    union {
        struct {
            u8 code, right_local;
        } arith;
        struct {
            u8 argument, flags;
        } check;
        struct {
            u8 now, after;
        } near;
        struct {
            u8 entry;
        } cond;
    };
    u8 up;        // the step that opened the level this step is in, CALL_BODY for the body's
    u8 arg;       // the argument of that level's call this step is in
    u8 depth;     // the level's slot in the pins (a level's opening step: its own)
    u8 no_infix;  // a call's or paren's expression takes no operator after it
    // The step's words, in the view named for its kind (the planner writes local's).
    union {
        struct {
            u32 slot, right_slot;
        } local;
        struct {
            u32 global, locals;
        } fn;
        struct {
            u32 position;
        } expr;
        struct {
            u32 if_false, if_true;
        } branch;
    };
    i32 pos;  // where the general steps go on from after this step, in its block
};

// Aligned as its cells are, so that the entry's checks compare them with aligned loads.
struct alignas(16) CallPlan {
    // The body's cells from its head, then from CALL_CELLS its blocks', parens' and paths'.
    Cell cells[CALL_CELLS + CALL_INNER_CELLS];
    Cell nears[CALL_NEARS];      // Near positions; nears[0] the body's at its head
    Cell values[CALL_CHECKS];    // the global words' values as planned
    Cell body;                   // the body's block cell
    CallStep steps[CALL_STEPS];
    u32 globals[CALL_CHECKS];
    u32 locals[CALL_LOCALS];  // window index, LOCAL_INTEGER: must hold an integer
    u8 series_k[CALL_SERIES], series_a[CALL_SERIES], series_n[CALL_SERIES];
    i32 outer, nglobals, nlocals, nseries;
    // What CS_QUIET_LOCAL steps read of their functions' records (a record is written once,
    // its cache once built), kept for the function values planned, which the entry checks.
    CalleeSite sites[CALL_SITES];
    u32 self;  // bit i: globals[i] holds a function whose body is this one
    Node ctx;
    // The code epoch at the last entry that compared the cells and found them the same (0:
    // none yet): an entry at that epoch compares the words' values alone.
    u64 checked;
};
CallPlan g_call_plans[BODY_SETS * BODY_WAYS];
u16 g_call_running[BODY_SETS * BODY_WAYS];         // checked runs in progress: such a plan is never replaced
const CallFrame* g_call_plan_ok = nullptr;  // the frame of the last call run wholly by its plan
u64 g_call_plan_entries = 0;                 // runs entered from outside whose checks passed

struct CallLevel {
    u8 up, arg, depth;
};

struct CallPlanner {
    CallPlan& p;
    i32 steps = 0, inner = CALL_CELLS, nears = 0, sites = 0;
    i32 expr_start = 0;  // the position the innermost block's Near is at
    const Cell* near_block = nullptr;  // inside a reduce's values: the block whose Near they run at
    i32 body_head = 0;   // the body's head in its block

    // A step at cells[k]: a and b its small numbers, x and y its words (see CallStep).
    i32 emit(u8 op, CallLevel at, i32 k = 0, i32 a = 0, i32 b = 0, u32 x = 0, u32 y = 0, i32 pos = 0) {
        if (steps >= CALL_STEPS) return -1;
        p.steps[steps] = {op, u8(k), {{u8(a), u8(b)}}, at.up, at.arg, at.depth, 0, {{x, y}}, pos};
        return steps++;
    }
    i32 near(const Cell& block, i32 pos) {
        if (nears >= CALL_NEARS) return -1;
        set_cell(&p.nears[nears], block.header & ~CELL_NEW_LINE, u32(pos), series_node(&block), block.data3);
        return nears++;
    }
    // A global word's index in the global context's values, not noted among the checks.
    static i32 global_index(const Cell* w) {
        const Node ctx = word_context(w);
        if ((ctx && ctx != g_global_context) || word_index(w) < 0) return -1;
        const u32 index = u32(word_index(w));
        return index < g_global_values_view.length ? i32(index) : -1;
    }
    i32 global(const Cell* w) {
        if (global_index(w) < 0) return -1;
        const u32 index = u32(word_index(w));
        for (i32 i = 0; i < p.nglobals; ++i)
            if (p.globals[i] == index) return i32(index);
        if (p.nglobals >= CALL_CHECKS) return -1;
        p.globals[p.nglobals] = index;
        p.values[p.nglobals++] = g_global_values_view.cells[index];
        return i32(index);
    }
    // A word of the running function's context whose value is plain (an integer: `integer`).
    i32 local(const Cell* w, bool integer) {
        if (type_of(w) != T_WORD || word_context(w) != g_running_context || !g_running_context || word_index(w) < 0)
            return -1;
        const u32 index = u32(word_index(w));
        const u32 t = type_of(g_running_values + index);
        if (integer ? t != T_INTEGER : !is_plain_word_value(t)) return -1;
        const u32 want = index | (integer ? LOCAL_INTEGER : 0);
        for (i32 i = 0; i < p.nlocals; ++i)
            if ((p.locals[i] & ~LOCAL_INTEGER) == index) {
                p.locals[i] |= want;
                return i32(index);
            }
        if (p.nlocals >= CALL_LOCALS) return -1;
        p.locals[p.nlocals++] = want;
        return i32(index);
    }
    // A `word/integer` path at cells[k] whose word is the running function's (`tree/1`): its
    // two cells copied (checked with the blocks'), the word's slot and the index in slot and
    // index. The block and the element are the step's to check at every run.
    bool local_path(i32 k, u32& slot, u32& index) {
        if (type_of(p.cells + k) != T_PATH) return false;
        SeriesBuffer* b = buffer_of(series_node(p.cells + k));
        if (i32((b->tail - b->offset) >> 4) - series_head(p.cells + k) != 2) return false;
        const i32 c = copy_block(k);
        if (c < 0) return false;
        const Cell* w = p.cells + c;
        if (type_of(w) != T_WORD || word_context(w) != g_running_context || !g_running_context ||
            word_index(w) < 0 || type_of(w + 1) != T_INTEGER || get_int(w + 1) < 1 || get_int(w + 1) > 0xFFFF)
            return false;
        slot = u32(word_index(w));
        index = u32(get_int(w + 1));
        return true;
    }
    // A `word/integer` or `word/field` path at cells[k] on a local, copied: CS_PATH's or
    // CS_FIELD's slot and index or symbol, the kind of the first (CS_PATH or CS_FIELD) as
    // answered, or -1. The head's value is the step's to check at every run.
    i32 local_path_term(i32 k, u32& slot, u32& index, u32 type = T_PATH) {
        if (type_of(p.cells + k) != type) return -1;
        SeriesBuffer* b = buffer_of(series_node(p.cells + k));
        if (i32((b->tail - b->offset) >> 4) - series_head(p.cells + k) != 2) return -1;
        const i32 c = copy_block(k);
        if (c < 0) return -1;
        const Cell* w = p.cells + c;
        if (type_of(w) != T_WORD || word_context(w) != g_running_context || !g_running_context || word_index(w) < 0)
            return -1;
        slot = u32(word_index(w));
        if (type_of(w + 1) == T_WORD) {
            index = word_symbol(w + 1);
            return CS_FIELD;
        }
        if (type_of(w + 1) != T_INTEGER || get_int(w + 1) < 1 || get_int(w + 1) > 0xFFFF) return -1;
        index = u32(get_int(w + 1));
        return CS_PATH;
    }
    // A paren of three cells whose middle one is a global word: paren_number's shape.
    static bool paren_number_shape(const Cell* paren) {
        SeriesBuffer* b = buffer_of(series_node(paren));
        const i32 head = series_head(paren);
        if (head < 0 || head + 3 != i32((b->tail - b->offset) >> 4)) return false;
        const Cell* middle = cells_of(b) + head + 1;
        return type_of(middle) == T_WORD && (!word_context(middle) || word_context(middle) == g_global_context);
    }
    // A global word's place among the checked values.
    i32 global_check(u32 index) const {
        for (i32 i = 0; i < p.nglobals; ++i)
            if (p.globals[i] == index) return i;
        return -1;
    }

    // A non-empty block from its head to its end, copied; its first copy's index, or -1.
    i32 copy_block(i32 k) {
        const Cell& blk = p.cells[k];
        SeriesBuffer* b = buffer_of(series_node(&blk));
        const i32 head = series_head(&blk), n = i32((b->tail - b->offset) >> 4) - head;
        if (head < 0 || n < 1 || inner + n > CALL_CELLS + CALL_INNER_CELLS || p.nseries >= CALL_SERIES) return -1;
        b->flags |= SB_PLANNED;
        std::memcpy(static_cast<void*>(p.cells + inner), cells_of(b) + head, size_t(n) * sizeof(Cell));
        p.series_k[p.nseries] = u8(k);
        p.series_a[p.nseries] = u8(inner);
        p.series_n[p.nseries++] = u8(n);
        inner += n;
        return inner - n;
    }

    // A function of one argument and no locals whose body is `pick` of that argument by an
    // integer (the library's `first` to `fifth`): the index, its body copied with the plan's
    // blocks (the entry compares it as theirs) and `pick`'s word among the checked values;
    // else 0. The record's body cell is written once, with the function, which the entry
    // checks; so while the plan runs, the call's value is the element the pick reads.
    u8 picking_callee(const Cell* fn, const CacheInfo& info) {
        if (info.main != 1 || info.locals || !typeset_has(code_cells(cache_cell(fn)->data2), T_BLOCK)) return 0;
        const Cell body = cells_of(buffer_of(fn->data3))[FN_BODY];
        if (type_of(&body) != T_BLOCK || inner >= CALL_CELLS + CALL_INNER_CELLS) return 0;
        SeriesBuffer* b = buffer_of(series_node(&body));
        const i32 head = series_head(&body);
        if (head < 0 || head + 3 != i32((b->tail - b->offset) >> 4)) return 0;
        const Cell* c = cells_of(b) + head;
        if (type_of(c) != T_WORD || type_of(c + 1) != T_WORD || word_context(c + 1) != fn->data1 ||
            word_index(c + 1) != 0 || type_of(c + 2) != T_INTEGER || get_int(c + 2) < 1 || get_int(c + 2) > 0xFF)
            return 0;
        const i32 g = global_index(c);
        if (g < 0) return 0;
        const Cell* pick = g_global_values_view.cells + g;
        if (type_of(pick) != T_ACTION || pick->data1 != u32(A_PICK) - 1 || !series_action_cache(pick, 2)) return 0;
        const u8 index = u8(get_int(c + 2));
        p.cells[inner] = body;
        const i32 k = inner++;
        return global(c) >= 0 && copy_block(k) >= 0 ? index : 0;
    }

    // The expressions of the paren or branch cells[k] (its opening step emitted, `at` the level
    // inside it), copied; false when they have no plan.
    bool block(i32 k, CallLevel at) {
        const i32 base = copy_block(k);
        if (base < 0) return false;
        const i32 n = inner - base, head = series_head(&p.cells[k]);
        const i32 outer_start = expr_start;
        const Cell* const outer_near = near_block;
        near_block = nullptr;
        for (i32 pos = 0; pos < n;) {
            if (pos > 0 && emit(CS_EXPR, at, 0, 0, 0, u32(head + pos)) < 0) return false;
            expr_start = head + pos;
            if (type_of(p.cells + base + pos) == T_SET_PATH) {
                if (!set_path(p.cells[k], base, n, pos, at)) return false;
            } else if (type_of(p.cells + base + pos) == T_SET_WORD) {
                if (!set_word(p.cells[k], base, n, pos, at)) return false;
            } else if (conditional_at(p.cells + base + pos) ? !nested(p.cells[k], base, n, pos, at)
                                                             : !expr(p.cells[k], base, n, pos, false, at)) {
                return false;
            }
        }
        expr_start = outer_start;
        near_block = outer_near;
        return true;
    }

    static bool series_action(const Cell* fn) {
        return type_of(fn) == T_ACTION && (fn->data1 == u32(A_POKE) - 1 || fn->data1 == u32(A_PICK) - 1);
    }
    // An action of one argument whose answer the plans compute for the common types
    // (answering_action_step): a series' position moved or tested, a length, a sign.
    static u8 answering_action(const Cell* fn) {
        if (type_of(fn) != T_ACTION) return PURE_NONE;
        const PureFunction pf = pure_function(fn);
        return pf.arity == 1 && pf.kind != PURE_TYPE ? pf.kind : u8(PURE_NONE);
    }
    // A global word holding if, unless or either.
    static bool conditional_at(const Cell* c) {
        if (type_of(c) != T_WORD) return false;
        const i32 g = global_index(c);
        if (g < 0) return false;
        const Cell* v = g_global_values_view.cells + g;
        return type_of(v) == T_NATIVE && is_conditional_entry(v->data1);
    }

    // A conditional with literal blocks as a whole expression of a block (`either key < node/1
    // [poke node 2 ...] [...]` in a branch), as eval_conditional_word runs it: its frame where
    // its value goes, the condition made in it (any expression the plan takes), the chosen
    // block's expressions at its own Near, the value to the frame's slot. No operator may
    // follow the last block (it would take the block as its left operand).
    bool nested(const Cell blk, i32 base, i32 n, i32& pos, CallLevel at) {
        const i32 head = series_head(&blk);
        const i32 g = global(p.cells + base + pos);
        if (g < 0 || at.depth + 1 >= CALL_DEPTH) return false;
        const u32 entry = g_global_values_view.cells[g].data1;
        const i32 blocks = entry == ENTRY_EITHER ? 2 : 1;
        const i32 open = emit(at.up == CALL_BODY ? CS_BODY_COND_OPEN : CS_NEST_OPEN, at, base + pos, 0, 0, u32(g));
        if (open < 0) return false;
        p.steps[open].depth = u8(at.depth + 1);
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        ++pos;
        if (pos >= n || !expr(blk, base, n, pos, false, in) || pos + blocks > n) return false;
        for (i32 i = 0; i < blocks; ++i)
            if (type_of(p.cells + base + pos + i) != T_BLOCK) return false;
        if (pos + blocks < n) {
            const Cell* w = p.cells + base + pos + blocks;
            if (type_of(w) == T_WORD && local(w, false) < 0) {
                const i32 after = global(w);
                if (after < 0 || type_of(g_global_values_view.cells + after) == T_OP) return false;
            }
        }
        const i32 out = near(blk, expr_start);
        const i32 test = emit(CS_NEST_TEST, in, 0, i32(entry));
        if (out < 0 || test < 0) return false;
        i32 ends[2];
        for (i32 i = 0; i < blocks; ++i) {
            const i32 k = base + pos + i;
            const i32 marker = emit(CS_NEST_BRANCH, at, k, 0, out, 0, 0, head + pos + blocks);
            const i32 in_near = near(p.cells[k], series_head(p.cells + k));
            if (marker < 0 || in_near < 0) return false;
            p.steps[marker].near.now = u8(in_near);
            p.steps[marker].depth = u8(at.depth + 1);
            if (i == 0) p.steps[test].branch.if_true = u32(marker);
            else p.steps[test].branch.if_false = u32(marker);
            if (!block(k, {u8(marker), 0, u8(at.depth + 1)}) || (ends[i] = emit(CS_NEST_END, in, 0, 0, out)) < 0)
                return false;
        }
        if (blocks == 1) {
            p.steps[test].branch.if_false = u32(steps);
            if (emit(CS_NEST_NONE, in) < 0) return false;
        }
        for (i32 i = 0; i < blocks; ++i) p.steps[ends[i]].branch.if_true = u32(steps);
        pos += blocks;
        return true;
    }

    // `poke series index value` or `pick series index`: the action's frame and arguments as a
    // native's, then the write or read (CS_POKE, CS_PICK) where the general steps would call
    // the entry.
    bool series_call(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const bool poke = fn->data1 == u32(A_POKE) - 1;
        const Cell* cc = series_action_cache(fn, poke ? 3 : 2);
        if (!cc) return false;
        const CacheInfo info = unpack(cc);
        const i32 head = series_head(&blk);
        const i32 open = open_with_arguments(CS_NATIVE_OPEN, g, info, blk, base, n, pos, no_infix, at);
        if (open < 0) return false;
        const CallLevel in{u8(open), u8(info.main - 1), u8(at.depth + 1)};
        const i32 step = emit(poke ? CS_POKE : CS_PICK, in, p.steps[open].cell, i32(info.main - 1),
                              info.untyped ? 1 : 0, 0, 0, head + pos);
        if (step < 0) return false;
        p.steps[step].no_infix = no_infix;
        return true;
    }

    // `append out value` (CS_APPEND): the action's frame and arguments as a native's, then the
    // value added where the general steps would call the entry.
    bool append_call(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const Cell* cc = series_action_cache(fn, 2);
        if (!cc) return false;
        const CacheInfo info = unpack(cc);
        const i32 head = series_head(&blk);
        const i32 open = open_with_arguments(CS_NATIVE_OPEN, g, info, blk, base, n, pos, no_infix, at);
        if (open < 0) return false;
        const CallLevel in{u8(open), 1, u8(at.depth + 1)};
        const i32 step = emit(CS_APPEND, in, p.steps[open].cell, 1, info.untyped ? 1 : 0, 0, 0, head + pos);
        if (step < 0) return false;
        p.steps[step].no_infix = no_infix;
        return true;
    }

    // `next s`, `tail? s`, `length? s`: the action's frame and argument as a native's, then
    // the answer where the general steps would call the entry (CS_ACTION_ANSWER).
    bool action_answer_call(const Cell* fn, u8 kind, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix,
                            CallLevel at) {
        if (!pure_typesets(fn, 1)) return false;
        const CacheInfo info = unpack(cache_cell(fn));
        const i32 head = series_head(&blk);
        const i32 open = open_with_arguments(CS_NATIVE_OPEN, g, info, blk, base, n, pos, no_infix, at);
        if (open < 0) return false;
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        const i32 step = emit(CS_ACTION_ANSWER, in, p.steps[open].cell, 0, info.untyped ? 1 : 0, kind, 0, head + pos);
        if (step < 0) return false;
        p.steps[step].no_infix = no_infix;
        // `next s`, `tail? s`: the argument a local alone, answered with no frame.
        if (step == open + 2 && p.steps[open + 1].op == CS_LOCAL && !info.untyped) {
            p.steps[open].op = CS_ANSWER_LOCAL;
            p.steps[open].arith.code = kind;
            p.steps[open].fn.locals = p.steps[open + 1].local.slot;
            // A position's move or test answers blocks and strings alone: when the spec takes
            // both, an answer means the typeset passed, and the step need not read it.
            const Cell* ts = code_cells(cache_cell(fn)->data2);
            p.steps[open].arith.right_local = kind >= PURE_NEXT && kind <= PURE_HEAD_Q &&
                                              typeset_has(ts, T_BLOCK) && typeset_has(ts, T_STRING);
        }
        return true;
    }

    // A call of a native or an action that changes nothing and calls nothing (`max depth
    // node/2 depth node/3`, `remainder a + b 30011`): its frame, its arguments as any call's,
    // the entry run as the general steps run it, and the plan goes on. Only those a body plan
    // computes itself (pure_function) and the arithmetic actions are taken: any other may
    // write a word or edit code the plan relies on.
    bool native_call(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const Cell* cc = cache_cell(fn);
        // The arithmetic actions (add to xor~, fast_action_code's) leave code as it was too.
        const bool arithmetic = type_of(fn) == T_ACTION && fast_action_code(fn->data1) >= 0;
        const u8 kind = pure_function(fn).kind;
        // to runs other types' handlers, which may evaluate (an object's spec block).
        if ((!arithmetic && (kind == PURE_NONE || kind == PURE_TYPE || kind == PURE_TO)) ||
            (cc->header & (CELL_TYPE_MASK | CACHE_PLAIN)) != (T_BLOCK | CACHE_PLAIN))
            return false;
        const CacheInfo info = unpack(cc);
        const i32 head = series_head(&blk);
        if (!info.main) return false;
        const i32 open = open_with_arguments(CS_NATIVE_OPEN, g, info, blk, base, n, pos, no_infix, at);
        if (open < 0) return false;
        const CallLevel in{u8(open), u8(info.main - 1), u8(at.depth + 1)};
        const i32 call = emit(type_of(fn) == T_ACTION ? CS_ACTION_CALL : CS_NATIVE_CALL, in, p.steps[open].cell,
                              i32(info.main - 1), (info.untyped ? 1 : 0) | 2,
                              u32(g), 0, head + pos);
        if (call < 0) return false;
        p.steps[call].no_infix = no_infix;
        return true;
    }

    // `reduce [...]` with a literal block (`reduce [make-tree depth - 1 make-tree depth - 1]`):
    // the native's frame and argument as native_call's, then what reduce_values does, its
    // values made by the block's expressions' steps, each appended as it is made. The block
    // made is sized as the native sizes it, and sits on the argument stack while its values
    // are made, so that a collection meanwhile keeps it.
    bool reduce_call(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const Cell* cc = cache_cell(fn);
        if ((cc->header & (CELL_TYPE_MASK | CACHE_PLAIN)) != (T_BLOCK | CACHE_PLAIN) || pos + 1 >= n ||
            type_of(p.cells + base + pos + 1) != T_BLOCK || at.depth + 1 >= CALL_DEPTH)
            return false;
        const CacheInfo info = unpack(cc);
        if (info.main != 1 || !typeset_has(code_cells(cc->data2), T_BLOCK)) return false;
        const i32 head = series_head(&blk), k = base + pos + 1;
        // An operator after the block takes it as its left operand, within the argument.
        if (pos + 2 < n && type_of(p.cells + k + 1) == T_WORD && local(p.cells + k + 1, false) < 0) {
            const i32 after = global(p.cells + k + 1);
            if (after < 0 || type_of(g_global_values_view.cells + after) == T_OP) return false;
        }
        const i32 items = copy_block(k);
        if (items < 0) return false;
        const i32 count = inner - items;
        const i32 open = emit(CS_REDUCE_OPEN, at, base + pos, 0, 0, u32(count), 0, head + pos + 2);
        if (open < 0) return false;
        p.steps[open].depth = u8(at.depth + 1);
        p.steps[open].no_infix = no_infix;
        // The values are made with the Near position at the reduce, as reduce_values makes
        // them: a paren among them goes back to that.
        const Cell outer = near_block ? *near_block : blk;
        const Cell* const outer_near = near_block;
        near_block = &outer;
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        const Cell source = p.cells[k];
        const i32 source_head = series_head(&source);
        for (i32 q = 0; q < count;) {
            if (!expr(source, items, count, q, false, in) ||
                emit(CS_REDUCE_ITEM, in, 0, 0, 0, 0, 0, source_head + q) < 0) {
                near_block = outer_near;
                return false;
            }
        }
        near_block = outer_near;
        const i32 close = emit(CS_REDUCE_CLOSE, at, 0, 0, 0, u32(g));
        if (close < 0) return false;
        pos += 2;
        return true;
    }

    // `return value` as a whole expression of a conditional's block, whose blocks around it
    // are conditionals' up to the body: the native's frame and argument as native_call's,
    // then the body ends with the value (CS_RETURN), as the return would end it once it took
    // the frames above the function's off, with no frames to walk.
    bool return_call(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const Cell* cc = cache_cell(fn);
        if (no_infix || (cc->header & (CELL_TYPE_MASK | CACHE_PLAIN)) != (T_BLOCK | CACHE_PLAIN)) return false;
        const CacheInfo info = unpack(cc);
        if (info.main != 1) return false;
        i32 frames = 1;
        for (u8 l = at.up; l != CALL_BODY; l = p.steps[l].up) {
            if (p.steps[l].op != CS_NEST_BRANCH && p.steps[l].op != CS_BRANCH) return false;
            ++frames;
        }
        if (frames < 2) return false;
        const i32 head = series_head(&blk);
        const i32 open = open_with_arguments(CS_NATIVE_OPEN, g, info, blk, base, n, pos, false, at);
        if (open < 0) return false;
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        return emit(CS_RETURN, in, p.steps[open].cell, 0, info.untyped ? 1 : 0, u32(g), u32(frames), head + pos) >= 0;
    }

    // A type predicate of a plain local as a term (`if none? node [...]`), answered as CS_PRED
    // answers; no operator may follow the local (the argument would take it).
    bool predicate_term(const Cell* fn, i32 g, const Cell blk, i32 base, i32 n, i32& pos, CallLevel at) {
        const PureFunction pf = pure_function(fn);
        if (!pure_typesets(fn, 1) || pos + 1 >= n) return false;
        const Cell* a = p.cells + base + pos + 1;
        if (type_of(a) != T_WORD || local(a, false) < 0) return false;
        if (pos + 2 < n) {
            const Cell* w = a + 1;
            if (type_of(w) == T_WORD && local(w, false) < 0) {
                const i32 after = global(w);
                if (after < 0 || type_of(g_global_values_view.cells + after) == T_OP) return false;
            }
        }
        const i32 head = series_head(&blk);
        if (emit(CS_PRED_TERM, at, global_check(u32(g)), pf.type + 1, 0, u32(word_index(a)), 0, head + pos) < 0)
            return false;
        pos += 2;
        return true;
    }

    // `word/field: value` on a local as a whole expression, as set_path_steps makes it: the
    // set-path's frame, the value made in it, the field written (the object's and the
    // field's checks are the step's, at every run).
    bool set_path(const Cell blk, i32 base, i32 n, i32& pos, CallLevel at) {
        const i32 k = base + pos;
        u32 slot, symbol;
        if (at.depth + 1 >= CALL_DEPTH || pos + 1 >= n || local_path_term(k, slot, symbol, T_SET_PATH) != CS_FIELD)
            return false;
        const i32 head = series_head(&blk);
        const i32 open = emit(CS_SET_PATH_OPEN, at, k);
        if (open < 0) return false;
        p.steps[open].depth = u8(at.depth + 1);
        ++pos;
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        return expr(blk, base, n, pos, false, in) && emit(CS_SET_PATH_FIELD, in, k, 0, 0, slot, symbol, head + pos) >= 0;
    }

    // `word: value` on a local as a whole expression, as eval_set_word makes it: the
    // set-word's frame, the value made in it, the window's slot written (what the plan reads of
    // the slot is checked at every write: see set_local_step).
    bool set_word(const Cell blk, i32 base, i32 n, i32& pos, CallLevel at) {
        const i32 k = base + pos;
        const Cell* w = p.cells + k;
        if (at.depth + 1 >= CALL_DEPTH || pos + 1 >= n || !g_running_context || word_context(w) != g_running_context ||
            word_index(w) < 0)
            return false;
        const i32 head = series_head(&blk);
        const i32 open = emit(CS_SET_WORD_OPEN, at, k);
        if (open < 0) return false;
        p.steps[open].depth = u8(at.depth + 1);
        ++pos;
        const CallLevel in{u8(open), 0, u8(at.depth + 1)};
        return expr(blk, base, n, pos, false, in) &&
               emit(CS_SET_WORD, in, k, 0, 0, u32(word_index(w)), 0, head + pos) >= 0;
    }
    // Once every step is made: what the plan reads of each slot a set-word writes (the locals
    // are noted as the steps that read them are made, some after the write's).
    void note_set_words() {
        for (i32 i = 0; i < steps; ++i) {
            CallStep& s = p.steps[i];
            if (s.op != CS_SET_WORD) continue;
            for (i32 l = 0; l < p.nlocals; ++l)
                if ((p.locals[l] & ~LOCAL_INTEGER) == s.local.slot)
                    s.check.flags = p.locals[l] & LOCAL_INTEGER ? 2 : 1;
        }
    }

    // A call's open step at the word at pos (global g), then its arguments' expressions: the
    // open step's index, or -1 when a step or an argument cannot be planned.
    i32 open_with_arguments(u8 op, i32 g, const CacheInfo& info, const Cell blk, i32 base, i32 n, i32& pos,
                            bool no_infix, CallLevel at) {
        ++pos;
        const i32 open = emit(op, at, base + pos - 1, 0, 0, u32(g));
        if (open < 0) return -1;
        p.steps[open].depth = u8(at.depth + 1);
        p.steps[open].no_infix = no_infix;
        for (u32 a = 0; a < info.main; ++a) {
            const CallLevel in{u8(open), u8(a), u8(at.depth + 1)};
            if (pos >= n || !expr(blk, base, n, pos, false, in)) return -1;
            if (a + 1 < info.main && emit(CS_ARG, in, base + pos, i32(a), info.untyped) < 0) return -1;
        }
        return open;
    }

    // One expression of the copied cells base.. (n of them, of the block `blk`) from pos.
    bool expr(const Cell blk, i32 base, i32 n, i32& pos, bool no_infix, CallLevel at) {
        const i32 head = series_head(&blk);
        const Cell* c = p.cells + base + pos;
        const u32 t = type_of(c);
        if (t == T_WORD && local(c, false) >= 0) {
            if (emit(CS_LOCAL, at, 0, 0, 0, u32(word_index(c))) < 0) return false;
            ++pos;
        } else if (t == T_WORD && !no_infix && global_index(c) >= 0 &&
                   (type_of(g_global_values_view.cells + global_index(c)) == T_NONE ||
                    type_of(g_global_values_view.cells + global_index(c)) == T_LOGIC)) {
            // `none`, `true`: read as they stand, and not among the checked values, since a
            // plan checked against a word that changes between calls would be made again at
            // every call. Words holding other values keep the general steps.
            if (emit(CS_GLOBAL, at, 0, 0, 0, u32(global_index(c)), 0, head + pos) < 0) return false;
            ++pos;
        } else if (t == T_WORD) {
            const i32 g = global(c);
            if (g < 0 || at.depth + 1 >= CALL_DEPTH) return false;
            const Cell* fn = g_global_values_view.cells + g;
            if (type_of(fn) == T_NATIVE && fn->data1 == ENTRY_REDUCE) {
                if (!reduce_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (type_of(fn) == T_NATIVE && fn->data1 == ENTRY_RETURN) {
                if (!return_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (type_of(fn) != T_FUNCTION && pure_function(fn).kind == PURE_TYPE) {
                if (no_infix || !predicate_term(fn, g, blk, base, n, pos, at)) return false;
                return true;
            } else if (type_of(fn) == T_NATIVE) {
                if (!native_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (series_action(fn)) {
                if (!series_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (type_of(fn) == T_ACTION && fast_action_code(fn->data1) >= 0) {
                if (!native_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (type_of(fn) == T_ACTION && fn->data1 == u32(A_APPEND) - 1) {
                if (!append_call(fn, g, blk, base, n, pos, no_infix, at)) return false;
            } else if (const u8 kind = answering_action(fn)) {
                if (!action_answer_call(fn, kind, g, blk, base, n, pos, no_infix, at)) return false;
            } else {
                if (type_of(fn) != T_FUNCTION || (fn->header & (FN_TRACE | FN_NO_TRACE))) return false;
                const Cell* cc = cache_cell(fn);
                if (!simple_call_cache(cc)) return false;
                const CacheInfo info = unpack(cc);
                const i32 open = open_with_arguments(CS_CALL_OPEN, g, info, blk, base, n, pos, no_infix, at);
                if (open < 0) return false;
                const Cell* rec = cells_of(buffer_of(fn->data3));
                const bool self = std::memcmp(&rec[FN_BODY], &p.body, sizeof(Cell)) == 0 && fn->data1 == p.ctx;
                if (self)
                    for (i32 i = 0; i < p.nglobals; ++i)
                        if (p.globals[i] == u32(g)) p.self |= 1u << i;
                const CallLevel in{u8(open), u8(info.main ? info.main - 1 : 0), u8(at.depth + 1)};
                // A callee a body plan runs wholly, with nothing left behind (no frame, no
                // write, no general step), needs no hand-over after it: the plan goes on.
                // One not planned yet is tried at the run, until it is found never to be.
                const bool quiet = !self && callee_ready(*fn, true) != CALL_NEVER;
                const i32 call = emit(quiet ? CS_QUIET_CALL : CS_CALL, in, p.steps[open].cell, i32(info.main ? info.main - 1 : 0),
                                      (info.untyped ? 1 : 0) | (info.main ? 2 : 0) | (self ? 4 : 0), u32(g), info.locals,
                                      head + pos);
                if (call < 0) return false;
                p.steps[call].no_infix = no_infix;
                // `first s`: the argument a local alone, called with no frame.
                if (quiet && info.main == 1 && call == open + 2 && p.steps[open + 1].op == CS_LOCAL) {
                    p.steps[open].op = CS_QUIET_LOCAL;
                    p.steps[open].fn.locals = p.steps[open + 1].local.slot;
                    u8 site = CALL_SITES;
                    if (sites < CALL_SITES && read_callee(fn, p.sites[sites]) == CALL_DONE) site = u8(sites++);
                    p.steps[open].arith.code = site;
                    p.steps[open].arith.right_local = picking_callee(fn, info);
                }
            }
            if (no_infix) return true;
        } else if (t == T_PAREN) {
            if (at.depth + 1 >= CALL_DEPTH) return false;
            const i32 out = near(near_block ? *near_block : blk, expr_start);
            const i32 open = emit(CS_PAREN_IN, at, base + pos, 0, out, 0, 0, head + pos + 1);
            if (out < 0 || open < 0) return false;
            p.steps[open].depth = u8(at.depth + 1);
            p.steps[open].no_infix = no_infix;
            const i32 in_near = near(p.cells[base + pos], series_head(p.cells + base + pos));
            if (in_near < 0) return false;
            p.steps[open].near.now = u8(in_near);
            if (!block(base + pos, {u8(open), 0, u8(at.depth + 1)})) return false;
            const i32 close = emit(CS_PAREN_OUT, at, 0, out);
            if (close < 0) return false;
            // `(first s)`: nothing but an error would see the paren, and the read meets none.
            if (close == open + 4 && p.steps[open + 1].op == CS_QUIET_LOCAL && p.steps[open + 1].arith.right_local)
                p.steps[open].op = CS_PAREN_PICK;
            ++pos;
        } else if (t == T_PATH && !no_infix) {
            u32 slot, index;
            const i32 kind = local_path_term(base + pos, slot, index);
            if (kind < 0 || emit(u8(kind), at, base + pos, 0, 0, slot, index, head + pos) < 0) return false;
            ++pos;
        } else if (is_plain_value(t)) {
            if (emit(CS_LIT, at, base + pos) < 0) return false;
            ++pos;
        } else {
            return false;
        }
        if (no_infix) return true;
        while (pos < n && type_of(p.cells + base + pos) == T_WORD) {
            const Cell* w = p.cells + base + pos;
            if (local(w, false) >= 0) return true;
            const i32 g = global(w);
            if (g < 0) return false;
            const Cell* opv = g_global_values_view.cells + g;
            if (type_of(opv) != T_OP) return true;
            const i32 fast = fast_operator_code(opv);
            if (fast < 0 || pos + 1 >= n) return false;
            const Cell* right = w + 1;
            const u32 rt = type_of(right);
            if (rt == T_INTEGER || rt == T_FLOAT) {
                if (emit(CS_OP_LIT, at, base + pos + 1, fast, 0, 0, 0, head + pos) < 0) return false;
                pos += 2;
            } else if (rt == T_WORD && local(right, false) >= 0) {
                if (emit(CS_OP_LOCAL, at, 0, fast, 0, u32(word_index(right)), 0, head + pos) < 0) return false;
                pos += 2;
            } else if (rt == T_PATH) {
                u32 slot, index;
                const i32 kind = local_path_term(base + pos + 1, slot, index);
                if (kind < 0 || emit(kind == CS_FIELD ? CS_OP_FIELD : CS_OP_PATH, at, base + pos + 1, fast, 0, slot, index,
                                     head + pos) < 0)
                    return false;
                pos += 2;
            } else if (rt == T_WORD || rt == T_PAREN) {
                // A call or a paren as the right operand, evaluated in the operator's frame.
                if (rt == T_WORD) {
                    const i32 rg = global(right);
                    const u32 rt2 = rg < 0 ? u32(T_UNSET) : u32(type_of(g_global_values_view.cells + rg));
                    if (rt2 != T_FUNCTION && rt2 != T_NATIVE &&
                        !(rg >= 0 && series_action(g_global_values_view.cells + rg)))
                        return false;
                } else if (paren_number_shape(right)) {
                    return false;  // which the general steps may compute inline, with no frame
                }
                if (at.depth + 1 >= CALL_DEPTH) return false;
                const i32 open = emit(CS_OP_OPEN, at, base + pos, fast, 0, u32(g), 0, head + pos);
                if (open < 0) return false;
                p.steps[open].depth = u8(at.depth + 1);
                ++pos;
                const CallLevel in{u8(open), 0, u8(at.depth + 1)};
                if (!expr(blk, base, n, pos, true, in)) return false;
                if (emit(CS_OP_CLOSE, in, 0, fast, 0, 0, 0, head + pos) < 0) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // The condition: a plain local or literal, an integer local and one operator that cannot
    // fail on two integers (a comparison, +, -, *) with an integer literal or local, or a type
    // predicate of a plain local or of a local's block path.
    bool condition(i32& pos, i32 end, CallLevel at) {
        const Cell* c = p.cells + pos;
        const bool alone = pos + 1 == end;
        if (alone) {
            if (local(c, false) >= 0) return emit(CS_LOCAL, at, 0, 0, 0, u32(word_index(c))) >= 0 && ++pos;
            return is_plain_value(type_of(c)) && emit(CS_LIT, at, pos) >= 0 && ++pos;
        }
        if (pos + 2 == end) {
            // A type predicate of a plain local or of a local's block element (`none? tree/1`).
            const i32 g = type_of(c) == T_WORD ? global(c) : -1;
            if (g < 0) return false;
            const Cell* fn = g_global_values_view.cells + g;
            const PureFunction pf = pure_function(fn);
            if (pf.kind != PURE_TYPE || !pure_typesets(fn, 1)) return false;
            const Cell* a = c + 1;
            u32 slot = 0, index = 0;
            bool path = false;
            if (type_of(a) == T_WORD && local(a, false) >= 0) slot = u32(word_index(a));
            else if ((path = local_path(pos + 1, slot, index))) {}
            else return false;
            const i32 step = emit(CS_PRED, at, global_check(u32(g)), pf.type + 1, path, slot, index, body_head);
            pos += 2;
            return step >= 0;
        }
        if (pos + 3 != end || local(c, true) < 0) return false;
        const i32 g = global(c + 1);
        if (g < 0 || type_of(g_global_values_view.cells + g) != T_OP) return false;
        const i32 fast = fast_operator_code(g_global_values_view.cells + g);
        if (fast < 0 || (fast > 2 && fast < FAST_COMPARE)) return false;
        const Cell* right = c + 2;
        i32 step;
        if (type_of(right) == T_INTEGER) step = emit(CS_LOCAL_OP, at, pos + 2, fast, 0, u32(word_index(c)));
        else if (local(right, true) >= 0)
            step = emit(CS_LOCAL_OP, at, 0, fast, 1, u32(word_index(c)), u32(word_index(right)));
        else return false;
        pos += 3;
        return step >= 0;
    }

    // A body of several expressions, the first a conditional or a set-word (`if none? node
    // [return 0]  1 + max depth node/left depth node/right`, `m: walk next b  m + 1`): each as
    // a block's (conditionals by nested), CS_EXPR between them as run_block's steps, the last
    // one's value the body's.
    bool sequence(i32 head) {
        steps = 0;
        inner = CALL_CELLS;
        nears = 0;
        p.nglobals = p.nlocals = p.nseries = 0;
        p.self = 0;
        sites = 0;
        if (near(p.body, head) != 0) return false;
        const CallLevel body{CALL_BODY, 0, 0};
        for (i32 pos = 0; pos < p.outer;) {
            if (pos > 0 && emit(CS_EXPR, body, 0, 0, 0, u32(head + pos)) < 0) return false;
            expr_start = head + pos;
            if (type_of(p.cells + pos) == T_SET_PATH && pos > 0) {
                if (!set_path(p.body, 0, p.outer, pos, body)) return false;
            } else if (type_of(p.cells + pos) == T_SET_WORD) {
                if (!set_word(p.body, 0, p.outer, pos, body)) return false;
            } else if (conditional_at(p.cells + pos) ? !nested(p.body, 0, p.outer, pos, body)
                                                     : pos == 0 || !expr(p.body, 0, p.outer, pos, false, body)) {
                return false;
            }
        }
        return emit(CS_BODY_END, body) >= 0;
    }

    bool plan(const Cell& code, Node node, i32 head) {
        if (one_conditional(code, node, head)) return true;
        if (p.outer < 3 || p.outer > CALL_CELLS || !g_running_context || series_head(&code) != head) return false;
        expr_start = body_head = head;
        return sequence(head);
    }

    bool one_conditional(const Cell& code, Node node, i32 head) {
        SeriesBuffer* b = buffer_of(node);
        const i32 length = i32((b->tail - b->offset) >> 4);
        p.outer = length - head;
        p.nglobals = p.nlocals = p.nseries = 0;
        p.self = 0;
        sites = 0;
        p.ctx = g_running_context;
        p.body = code;
        expr_start = body_head = head;
        if (p.outer < 3 || p.outer > CALL_CELLS || !g_running_context) return false;
        b->flags |= SB_PLANNED;
        std::memcpy(static_cast<void*>(p.cells), cells_of(b) + head, size_t(p.outer) * sizeof(Cell));
        if (near(code, head) != 0) return false;
        const i32 g = type_of(p.cells) == T_WORD ? global(p.cells) : -1;
        if (g < 0) return false;
        const Cell* fnv = g_global_values_view.cells + g;
        if (type_of(fnv) != T_NATIVE || !is_conditional_entry(fnv->data1)) return false;
        const u32 entry = fnv->data1;
        const i32 blocks = entry == ENTRY_EITHER ? 2 : 1;
        const CallLevel body{CALL_BODY, 0, 0};
        if (emit(CS_COND_OPEN, body) < 0) return false;
        i32 pos = 1;
        if (!condition(pos, p.outer - blocks, body)) return false;
        for (i32 i = 0; i < blocks; ++i)
            if (type_of(p.cells + pos + i) != T_BLOCK) return false;
        const i32 test = emit(CS_COND_TEST, body, 0, i32(entry));
        if (test < 0) return false;
        for (i32 i = 0; i < blocks; ++i) {
            const i32 marker = emit(CS_BRANCH, body, pos + i, 0, 0, 0, 0, head + pos + blocks);
            const i32 in_near = near(p.cells[pos + i], series_head(p.cells + pos + i));
            if (marker < 0 || in_near < 0) return false;
            p.steps[marker].near.now = u8(in_near);
            p.steps[marker].depth = 1;
            if (i == 0) p.steps[test].branch.if_true = u32(marker);
            else p.steps[test].branch.if_false = u32(marker);
            if (!block(pos + i, {u8(marker), 0, 1}) || emit(CS_BRANCH_END, body) < 0) return false;
        }
        if (blocks == 1) {
            p.steps[test].branch.if_false = u32(steps);
            if (emit(CS_NONE_END, body) < 0) return false;
        }
        return true;
    }
};

// The checks of a run entered from outside: the cells, the words' values, the context.
// The cells are compared only when the code epoch moved since they last were: every block the
// plan copies is marked SB_PLANNED, so that no edit of them leaves the epoch where it was.
__attribute__((always_inline)) inline bool call_plan_fits(CallPlan& p, const Cell& code, Node node, i32 head) {
    SeriesBuffer* b = buffer_of(node);
    if (head + p.outer != i32((b->tail - b->offset) >> 4) || g_running_context != p.ctx ||
        !same_cells(&code, &p.body, 1))
        return false;
    if (p.checked != g_code_epoch) {
        if (!same_cells(cells_of(b) + head, p.cells, p.outer)) return false;
        for (i32 i = 0; i < p.nseries; ++i)
            if (!same_series(p.cells + p.series_k[i], p.cells + p.series_a[i], p.series_n[i])) return false;
        p.checked = g_code_epoch;
    }
    const GlobalValuesView view = g_global_values_view;
    for (i32 i = 0; i < p.nglobals; ++i)
        if (p.globals[i] >= view.length || !same_cells(view.cells + p.globals[i], p.values + i, 1)) return false;
    for (i32 i = 0; i < p.nglobals; ++i)
        if ((p.self >> i & 1) && !same_cells(cells_of(buffer_of(view.cells[p.globals[i]].data3)) + FN_BODY, &p.body, 1))
            return false;
    return true;
}

// The locals' kinds, in the window `values`.
__attribute__((always_inline)) inline bool call_plan_locals(const CallPlan& p, const Cell* values) {
    for (i32 i = 0; i < p.nlocals; ++i) {
        const u32 t = type_of(values + (p.locals[i] & ~LOCAL_INTEGER));
        if (p.locals[i] & LOCAL_INTEGER ? t != T_INTEGER : !is_plain_word_value(t)) return false;
    }
    return true;
}

__attribute__((noinline)) Status call_plan_function(const Cell f, const Cell* name, Off values) {
    return run_function_steps<true>(f, name, 0, values);
}

i32 run_call_steps(const CallPlan& p, Node body);

// The steps of the nested conditionals, pick and poke, out of line: inline, they changed how
// the compiler laid out the steps every call plan runs (fib +1.5 %).

// CS_NEST_TEST: the marker step of the block chosen, as run_conditional decides.
__attribute__((noinline)) u32 nested_choice(const CallStep& s) {
    bool truth;
    if (s.cond.entry == ENTRY_EITHER) {
        if (type_of(g_args.base) == T_UNSET) [[unlikely]] raise_error(Err::script_no_return);
        truth = value_true(g_args.base);
    } else {
        truth = value_true(g_args.base) == (s.cond.entry == ENTRY_IF);
    }
    return truth ? s.branch.if_true : s.branch.if_false;
}

// The last argument checked as the general call checks it (check.flags 1: untyped), before
// a step that stands for the entry's call. The runner's own steps check inline.
__attribute__((always_inline)) inline void check_last_argument(const CallStep& s, const Cell* fn) {
    const u32 t = type_of(g_args.top - 1);
    if (s.check.flags & 1 ? t == T_UNSET : !typeset_has(code_cells(cache_cell(fn)->data2) + s.check.argument, t))
        raise_expect(fn, fn + 1, s.check.argument, g_args.top - 1);
}

// CS_POKE, CS_PICK: the last argument checked as the general call checks it, then
// poke_entry's or pick_entry's own case (an integer inside a block; for poke, a block no
// object owns and no plan keeps a copy of, since a write into code would leave the plans'
// copies, this one's among them, stale), the action's frame closed with its value; false
// with nothing done for anything else, which is the action's by the general steps.
__attribute__((noinline)) bool series_step(const CallStep& s, const Cell* fn) {
    check_last_argument(s, fn);
    Cell* const series = g_args.base;
    if (type_of(series) != T_BLOCK || type_of(series + 1) != T_INTEGER) return false;
    if (s.op == CS_PICK) {
        const Cell* element = block_element(series, get_int(series + 1));
        if (!element) return false;
        *series = *element;
    } else {
        if (series_buffer(series)->flags & (SB_OWNED | SB_PLANNED)) return false;
        Cell* element = const_cast<Cell*>(block_element(series, get_int(series + 1)));
        if (!element) return false;
        const Cell v = g_args.top[-1];
        *element = v;
        *series = v;
    }
    stack_unwind();
    return true;
}

// CS_APPEND: the value checked as the general call checks it, then what the action does with a
// block and a value it adds as one cell, or another block whose cells it adds: the cells at
// the tail, the block at its head the answer, the frame closed with it. False with nothing
// done for anything else (another series, a string), a block that could only grow by a
// collection, or one whose writes are not the plans' to make: an owner's handler must hear
// of the change, and code a plan keeps is the general steps' to write (they move the code
// epoch on). A block added to here is no plan's code, so the plans around go on as they
// checked.
__attribute__((noinline)) bool append_call_step(const CallStep& s, const Cell* fn) {
    check_last_argument(s, fn);
    Cell* const series = g_args.base;
    if (type_of(series) != T_BLOCK) return false;
    SeriesBuffer* b = series_buffer(series);
    if (b->flags & (SB_OWNED | SB_PLANNED)) return false;
    // The cells appended: the value, or a block's from its head (another block's: the
    // handler copies a block's own cells aside first). Other series and an empty block are
    // the handler's.
    const Cell* const value = g_args.top - 1;
    const bool spliced = is_cell_series_type(type_of(value));
    u32 count = 1;
    if (spliced) {
        if (type_of(value) != T_BLOCK || series_node(value) == series_node(series)) return false;
        const i32 length = ks_buffer_length(value) - series_clamped_head(value);
        if (length <= 0) return false;
        count = u32(length);
    }
    const u64 used = b->tail - b->offset;
    if (b->offset + used + count * sizeof(Cell) > b->data_end()) [[unlikely]] {
        // Full: grown here as the handler grows it (to twice what it needs), when the current
        // frame has the room, so that no collection renumbers the nodes the plan's cells
        // hold; else the handler's. A refusal hands over the rest of this body and of every
        // caller's (they find no frame of theirs in g_call_plan_ok).
        const u64 size = (used + count * sizeof(Cell)) * 2;
        if (size > 0x7FFFFFF0 || !allocates_without_collection(size)) return false;
        b = expand_series(b, i64(size));
        if (b->offset + used + count * sizeof(Cell) > b->data_end()) return false;
    }
    // One cell copied as one: a copy of a count unknown to the compiler is a library call.
    if (spliced) std::memcpy(at<Cell>(b->tail), cells_of(series_buffer(value)) + series_clamped_head(value), count * sizeof(Cell));
    else *at<Cell>(b->tail) = *value;
    b->tail += count * u32(sizeof(Cell));
    series->data1 = 0;
    stack_unwind();
    return true;
}

// series_position_answer's answer for a block, inline: its call and its test of the other
// series types cost a recursion over blocks a third of each answer.
__attribute__((always_inline)) inline void block_position_answer(u8 kind, const Cell* a, Cell* out) {
    const SeriesBuffer* b = buffer_of(series_node(a));
    position_answer_of(kind, a, i64((b->tail - b->offset) >> 4), out);
}

// CS_ACTION_ANSWER: the argument checked as the general call checks it, then the answer
// pure_answer gives (the action's own for the types it takes), the frame closed with it;
// false with nothing done for any other argument, which is the action's by the general steps.
__attribute__((noinline)) bool answering_action_step(const CallStep& s, const Cell* fn) {
    check_last_argument(s, fn);
    Cell* const value = g_args.base;
    const u8 kind = u8(s.local.slot);
    if (kind >= PURE_NEXT && kind <= PURE_HEAD_Q && type_of(value) == T_BLOCK) block_position_answer(kind, value, value);
    else if (!pure_answer(kind, 0, value, nullptr, value)) return false;
    stack_unwind();
    return true;
}

// CS_ANSWER_LOCAL: the answer of the action at global fn.global on the local fn.locals, pushed
// where its frame would have opened, when the general steps would have answered it with
// nothing seen: the stacks have the room the frame and the argument would take, the native
// stack is above its floor, the local passes the argument's typeset and the answer is
// pure_answer's (series_position_answer's when arith.right_local: its types pass). False
// with nothing done for anything else: the frame, the argument and the answer's step then run
// as they were planned, and raise or hand over there. Nothing but an error could see the
// frame, and no error is met on this way.
__attribute__((noinline)) bool local_answer_step(const CallStep& s) {
    Cell* const slot = g_args.top;
    if (slot + 1 >= g_args.end || g_calls.top >= g_calls.end ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor) [[unlikely]]
        return false;
    const Cell* v = g_running_values + s.fn.locals;
    if (s.arith.right_local) {
        if (type_of(v) == T_BLOCK) [[likely]]
            block_position_answer(s.arith.code, v, slot);
        else if (!series_position_answer(s.arith.code, v, slot))
            return false;
    } else {
        const Cell* fn = g_global_values_view.cells + s.fn.global;
        if (!typeset_has(code_cells(cache_cell(fn)->data2), type_of(v)) ||
            !pure_answer(s.arith.code, 0, v, nullptr, slot))
            return false;
    }
    g_args.top = slot + 1;
    return true;
}

// CS_ANSWER_LOCAL refused: CS_NATIVE_OPEN's frame, its own code (a jump into native_open's
// had the compiler merge other steps' frame openings with it: fib +0.25 %).
__attribute__((noinline, cold)) void answer_frame(const CallPlan& p, const CallStep& s, Cell* pin) {
    check_native_stack();
    pin[0] = g_global_values_view.cells[s.fn.global];
    pin[1] = p.cells[s.cell];
    stack_open_frame(p.cells + s.cell, FH_INTERP_NATIVE);
}

// CS_QUIET_LOCAL: the function at global fn.global called quietly on the local fn.locals, its
// value pushed where its frame would have opened: the call sees the stacks as it would have
// under its frame and argument (the room it asks for is counted from there), and the native
// stack is above its floor. False with nothing done when any of that, or the call, refuses;
// a callee refused for good makes the steps CS_CALL_OPEN's, CS_LOCAL's and CS_CALL's.
__attribute__((noinline)) bool local_quiet_step(const CallPlan& plan, const CallStep& s) {
    Cell* const slot = g_args.top;
    if (slot + 1 >= g_args.end || g_calls.top >= g_calls.end ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor) [[unlikely]]
        return false;
    const Cell* fn = g_global_values_view.cells + s.fn.global;
    g_args.top = slot + 1;
    g_paren_bytes += sizeof(CallFrame);
    const Cell* arg = g_running_values + s.fn.locals;
    const QuietCall r = s.arith.code < CALL_SITES ? quiet_planned_call(plan.sites[s.arith.code], fn, arg, slot)
                                                  : quiet_function_call(fn, arg, slot);
    g_paren_bytes -= sizeof(CallFrame);
    if (r == CALL_DONE) [[likely]]
        return true;
    g_args.top = slot;
    if (callee_ready(*fn, true) == CALL_NEVER) {
        const_cast<CallStep&>(s).op = CS_CALL_OPEN;
        const_cast<CallStep&>((&s)[2]).op = CS_CALL;
    }
    return false;
}

// CS_QUIET_LOCAL of a function that picks from its argument: the element, when the quiet call
// would read it: the room it asks for (counted under the frame and the argument it stands for),
// the native stack above its floor, the local a block holding the index. Null otherwise, and
// the call is made as planned. The call's own run cost six times the read.
__attribute__((always_inline)) inline const Cell* picked_element(const CallStep& s, uintptr_t parens = 0) {
    if (!stacks_hold(g_args.top + 1, quiet_cell_room(1, 0), parens + sizeof(CallFrame) + QUIET_FRAME_ROOM) ||
        reinterpret_cast<uintptr_t>(stack_position()) < t_stack_floor) [[unlikely]]
        return nullptr;
    const Cell* v = g_running_values + s.fn.locals;
    return type_of(v) == T_BLOCK ? block_element_inline(v, s.arith.right_local) : nullptr;
}

// CS_PAREN_PICK: the element pushed, the paren's frame counted with the room the call's read
// asks for (where that room is, the paren's own checks pass too); false with nothing done.
// Out of line: inline, it changed how the compiler laid out the steps every plan runs (fib
// +0.24 %).
__attribute__((noinline)) bool paren_picked(const CallStep& s) {
    const Cell* element = picked_element(s, sizeof(CallFrame));
    if (!element) return false;
    *g_args.top++ = *element;
    return true;
}

// CS_QUIET_LOCAL refused: CS_CALL_OPEN's frame and the local pushed, its own code as
// answer_frame's.
__attribute__((noinline, cold)) void quiet_frame(const CallPlan& p, const CallStep& s, Cell* pin) {
    check_native_stack();
    const Cell* fn = g_global_values_view.cells + s.fn.global;
    pin[0] = *fn;
    pin[1] = p.cells[s.cell];
    const Node ctx = fn->data1;
    const Off values = context_cell(ctx)->data2;
    stack_open_frame(p.cells + s.cell, FH_INTERP_FUNCTION);
    CallFrame* f = g_calls.top - 1;
    f->fn_context = ctx;
    f->fn_values = values;
    stack_push(g_running_values + s.fn.locals);
}

// CS_QUIET_CALL: the function called by its body's plan with nothing left behind (its
// arguments, on its frame, checked by the call), its frame closed with the value; false with
// nothing done when the call is refused, which CS_CALL then makes. A callee refused for good
// (its body has no plan a quiet call may run) makes the step a CS_CALL.
__attribute__((noinline)) bool quiet_callee_step(const CallStep& s, const Cell* fn) {
    Cell value;
    if (quiet_function_call(fn, g_args.base, &value) != CALL_DONE) {
        if (callee_ready(*fn, true) == CALL_NEVER) const_cast<CallStep&>(s).op = CS_CALL;
        return false;
    }
    *g_args.base = value;
    stack_unwind();
    return true;
}

// CS_FIELD, CS_OP_FIELD: the field's slot as object_path_slot finds it, when the local holds
// an object that has the field; else null.
__attribute__((noinline)) const Cell* field_of(const CallStep& s) {
    const Cell* o = g_running_values + s.local.slot;
    if (type_of(o) != T_OBJECT) return nullptr;
    const FieldCacheEntry* field = find_field(object_context(o), s.local.right_slot);
    if (!field) return nullptr;
    SeriesBuffer* vb = buffer_of(field->values);
    if (u32(field->index) >= u32((vb->tail - vb->offset) >> 4)) return nullptr;
    return cells_of(vb) + field->index;
}

// CS_OP_FIELD: as number_operand takes an object path (object_path_number), the operator
// applied; false with nothing done when the field holds no number or the inline arithmetic
// leaves it to the action.
__attribute__((noinline)) bool field_operand(const CallStep& s) {
    const Cell* v = field_of(s);
    return v && (type_of(v) == T_INTEGER || type_of(v) == T_FLOAT) && fast_apply(s.arith.code, g_args.top - 1, v);
}

// CS_RETURN: the argument checked as the native's call checks it, then what throw_return
// does with the target known: the function's frame, under the return's and its
// conditionals' (the frames the step's count names), is the nearest target, and the value
// goes to the body's result with those frames closed. The body's run then ends as at its
// last step. False with nothing done when that frame is no target.
__attribute__((noinline)) bool return_step(const CallStep& s, const Cell* fn) {
    check_last_argument(s, fn);
    CallFrame* const low = g_calls.top - s.fn.locals;
    if (!(low[-1].header & FRAME_RETURN_TARGET)) [[unlikely]]
        return false;
    Cell* const result = at<Cell>(low[1].saved_base);
    *result = g_args.top[-1];
    g_args.base = at<Cell>(low->saved_base);
    g_args.top = result + 1;
    g_calls.top = low;
    return true;
}

// CS_SET_PATH_FIELD: the value at the frame's base written to the field as set_object_field
// writes it; false with nothing done for an unset value, another head, a field the object
// lacks or an object with a change handler, which are set_path_steps'.
__attribute__((noinline)) bool set_field_step(const CallStep& s) {
    const Cell* value = g_args.base;
    const Cell* o = g_running_values + s.local.slot;
    if (type_of(value) == T_UNSET || type_of(o) != T_OBJECT || o->data3) return false;
    const FieldCacheEntry* field = find_field(object_context(o), s.local.right_slot);
    if (!field) return false;
    SeriesBuffer* vb = buffer_of(field->values);
    if (u32(field->index) >= u32((vb->tail - vb->offset) >> 4)) return false;
    write_field(field->words, field->index, cells_of(vb) + field->index, *value);
    return true;
}

// CS_SET_WORD: the value at the frame's base written to the local, as assign_word writes a
// word of the running function; false with nothing done for an unset value (the general steps
// raise the error) or a value the plan's later steps could not read as they were made to (a
// function where they push a plain value, a float where they take an integer); else true with
// the frame closed. Out of line, as the steps below: inline, they changed how the compiler
// laid out the steps every call plan runs (fib +0.8 %).
__attribute__((noinline)) bool set_local_step(const CallStep& s) {
    const Cell* v = g_args.base;
    const u32 t = type_of(v);
    if (t == T_UNSET || (s.check.flags & 2 ? t != T_INTEGER : (s.check.flags & 1) && !is_plain_word_value(t)))
        return false;
    g_running_values[s.local.slot] = *v;
    stack_unwind();
    return true;
}

// CS_SET_WORD_OPEN: the set-word's frame, as eval_set_word opens it.
__attribute__((noinline)) void set_word_frame(const Cell& word) {
    stack_open_frame_at(word.data2, word.data1, FH_INTERP_NATIVE);
}

// CS_ACTION_CALL: as native_call's; an action raises what it raises, and answers no status.
__attribute__((noinline)) void action_call_step(const CallStep& s, const Cell* fn) {
    check_last_argument(s, fn);
    run_action_entry(fn->data1, NONE_REQUESTED.data());
    stack_unwind();
}

// The general steps' set-word after its value (eval_set_word's end).
__attribute__((noinline, cold)) void set_word_after_value(const Cell& word) {
    const Cell* value = g_args.base;
    if (type_of(value) == T_UNSET) raise_error(Err::script_need_value, &word);
    assign_word(&word, value);
    stack_unwind();
}

// The general steps' set-path after its value (set_path_steps' end), out of line here.
__attribute__((noinline, cold)) Status set_path_after_value_cold(const Cell& path, Node code, i32& pos) {
    return set_path_after_value(path, code, pos);
}

// A level's two pins. The depth widened before it is scaled: scaled as an int, each pin's
// address took a sign extension and a shift of its own.
__attribute__((always_inline)) inline Cell* pin_at(Cell* pins, u8 depth) { return pins + 2 * uintptr_t(depth); }

// The general steps from step `at` on (see above): `pins` the executor's, `saved` the Near the
// body's run found, `paren_bytes` the paren depth it found. -1 when the body's value is at
// its result, -2 - s for a status s.
__attribute__((noinline, cold)) i32 call_plan_hand_over(const CallPlan& p, const CallStep* at, Cell* pins, Node body,
                                                       const SavedNear& saved, uintptr_t paren_bytes) {
    u8 level = at->up, arg = at->arg;
    i32 pos = at->pos;
    bool no_infix = false;
    bool fresh = false;  // a reduce's level with no value made yet
    Status s = 0;
    // The block a level's expression is in: its paren's or branch's, else the body.
    const auto node_of = [&](u8 l) {
        while (l != CALL_BODY && (p.steps[l].op == CS_CALL_OPEN || p.steps[l].op == CS_QUIET_LOCAL ||
                                  p.steps[l].op == CS_OP_OPEN ||
                                  p.steps[l].op == CS_NATIVE_OPEN || p.steps[l].op == CS_ANSWER_LOCAL ||
                                  p.steps[l].op == CS_NEST_OPEN ||
                                  p.steps[l].op == CS_BODY_COND_OPEN || p.steps[l].op == CS_SET_PATH_OPEN ||
                                  p.steps[l].op == CS_SET_WORD_OPEN))
            l = p.steps[l].up;
        return l == CALL_BODY ? body : series_node(&pins[2 * p.steps[l].depth]);
    };
    // An exit thrown past the executor takes its parens' depth back, as ParenDepth would.
    try {
    switch (at->op) {
        case CS_CALL:
        case CS_QUIET_CALL:
        case CS_NATIVE_CALL:
        case CS_ACTION_CALL:
            stack_unwind();
            level = p.steps[at->up].up;
            arg = p.steps[at->up].arg;
            no_infix = at->no_infix;
            break;
        case CS_OP_CLOSE: {
            const CallStep& open = p.steps[at->up];
            Cell* op = pins + 2 * open.depth;
            if ((s = call_operator_entry(op, op + 1))) goto status;
            stack_unwind();
            level = open.up;
            arg = open.arg;
            break;
        }
        case CS_POKE:
        case CS_PICK:
        case CS_ACTION_ANSWER:
        case CS_RETURN:
        case CS_SET_PATH_FIELD:
        case CS_SET_WORD:
        case CS_APPEND:
            // Every argument made and checked: the action's entry, from its level.
            level = at->up;
            arg = at->arg;
            no_infix = true;
            break;
        case CS_REDUCE_OPEN:
            // reduce's frames open, no value made: the general steps make them all.
            level = u8(at - p.steps);
            pos = series_head(&pins[2 * at->depth]);
            fresh = true;
            no_infix = true;
            break;
        case CS_REDUCE_ITEM:
            // The value made and on the top, with no room to append it.
            no_infix = true;
            break;
        case CS_PATH:
        case CS_FIELD:
        case CS_PRED_TERM:
        case CS_GLOBAL:
            // The term at pos, not made: the general steps make it and the operators after it.
            if ((s = eval_expr<true>(node_of(level), pos, false, false))) goto status;
            no_infix = true;
            break;
        case CS_PRED: {
            // The conditional's frame open with nothing in it: closed, and the whole body run
            // from its head.
            Cell* start = g_args.base;
            const CallFrame* f = --g_calls.top;
            g_args.base = rt::at<Cell>(f->saved_base);
            g_args.top = start + 1;  // the body's level finds its result below the top
            no_infix = true;
            break;
        }
        default:  // an operator at pos, its left operand on the top
            break;
    }
    // A call opened by the plan (a function's or a native's): the argument just made checked,
    // then plain_arguments from the next one on.
    auto rest_of_arguments = [&](const Cell& fn, const Cell& name, Node& cache, CacheInfo& info) -> Status {
        info = cache_of(&fn, &cache);
        const u32 t = type_of(g_args.top - 1);
        if (info.untyped ? t == T_UNSET : !typeset_has(code_cells(cache) + arg, t))
            raise_expect(&fn, &name, arg, g_args.top - 1);
        return plain_arguments<true>(&fn, cache, info, node_of(level), pos, &name, arg + 1u);
    };
    for (;;) {
        const Node code = node_of(level);
        if (!no_infix) {
            if (const Cell* opv = infix_at(code, pos))
                if ((s = eval_infix<true>(code, pos, g_args.top - 1, opv))) goto status;
        }
        if (level == CALL_BODY) {
            // The body's run_block: its further expressions, if the body grew.
            Cell* result = g_args.top - 1;
            while (pos < code_length(code)) {
                g_eval_cell.data1 = u32(pos);
                g_args.top = result;
                if ((s = eval_expr<true, true>(code, pos, false, false))) goto status;
            }
            saved.restore();
            return -1;
        }
        const CallStep& open = p.steps[level];
        Cell* pin = pins + 2 * open.depth;
        switch (open.op) {
            case CS_CALL_OPEN:
            case CS_QUIET_LOCAL: {
                const Cell fn = pin[0], name = pin[1];
                Node cache;
                CacheInfo info;
                if ((s = rest_of_arguments(fn, name, cache, info))) goto status;
                if (info.locals) push_locals(info.locals);
                if ((s = run_function_steps<true>(fn, &name, 0, (g_calls.top - 1)->fn_values))) goto status;
                stack_unwind();
                no_infix = open.no_infix;
                break;
            }
            case CS_NATIVE_OPEN:
            case CS_ANSWER_LOCAL: {
                const Cell fn = pin[0], name = pin[1];
                Node cache;
                CacheInfo info;
                if ((s = rest_of_arguments(fn, name, cache, info))) goto status;
                if (type_of(&fn) == T_ACTION) run_action_entry(fn.data1, NONE_REQUESTED.data());
                else if ((s = run_native_entry(fn.data1, NONE_REQUESTED.data()))) goto status;
                stack_unwind();
                no_infix = open.no_infix;
                break;
            }
            case CS_REDUCE_OPEN: {
                // reduce_values from the value just made, then reduce_native's end and the
                // native call's.
                Cell* const mark = g_args.base;
                Cell* const made = mark - 1;
                if (!fresh) reduce_append(made, mark);
                fresh = false;
                if ((s = reduce_values_from(code, pos, made, mark))) goto status;
                give_back_room(series_buffer(made));
                *stack_result() = *made;
                stack_unwind();
                no_infix = open.no_infix;
                pos = open.pos;
                break;
            }
            case CS_SET_WORD_OPEN:
                set_word_after_value(pin[0]);
                no_infix = true;
                break;
            case CS_SET_PATH_OPEN: {
                // The value made: the rest of set_path_steps.
                if ((s = set_path_after_value_cold(pin[0], code, pos))) goto status;
                no_infix = true;
                break;
            }
            case CS_NEST_OPEN:
            case CS_BODY_COND_OPEN: {
                // The condition made: the conditional's steps from there (its blocks read as
                // the code has them now), its frame closed.
                const Cell fn = pin[0], name = pin[1];
                if ((s = conditional_after_condition(&fn, code, pos, &name))) goto status;
                stack_unwind();
                no_infix = open.no_infix;
                break;
            }
            case CS_OP_OPEN: {
                // apply_operator's end, then eval_infix's further operators.
                if (!fast_apply(open.arith.code, g_args.base, g_args.base + 1))
                    if ((s = call_operator_entry(pin, pin + 1))) goto status;
                stack_unwind();
                no_infix = false;
                break;
            }
            default: {  // a paren's or a branch's block: its further expressions
                Cell* result = g_args.top - 1;
                while (pos < code_length(code)) {
                    g_eval_cell.data1 = u32(pos);
                    g_args.top = result;
                    if ((s = eval_expr<true>(code, pos, false, false))) goto status;
                }
                g_eval_cell = p.nears[open.near.after];
                if (open.op == CS_PAREN_IN || open.op == CS_PAREN_PICK) {
                    g_args.top = result + 1;
                    g_paren_bytes -= sizeof(CallFrame);
                    no_infix = open.no_infix;
                } else {
                    *g_args.base = *result;
                    g_args.top = result + 1;
                    stack_unwind();
                    no_infix = false;
                }
                pos = open.pos;
                break;
            }
        }
        level = open.up;
        arg = open.arg;
    }
    } catch (...) {
        g_paren_bytes = paren_bytes;
        throw;
    }
status:
    saved.restore();
    g_paren_bytes = paren_bytes;
    return -2 - i32(s);
}

// A call of a function whose body is this plan, its arguments and locals in place and checked
// for the plan: run_function_steps' steps around the plan's run. Its frame is closed right
// after by the call step (or the hand-over), or was unrolled by the exit or error that ended
// the call, so the return mark is left set as the interpreter's own calls leave it. A plain
// struct rather than a capturing lambda: the lambda kept a second copy of the entry.
__attribute__((always_inline)) inline Status call_plan_self(const CallPlan& p, CallFrame* frame, Node body) {
    struct Finish {
        FunctionEntry entry;
        __attribute__((always_inline)) void operator()() const { entry.leave<true>(); }
    };
    const Finish finish{enter_function(frame, frame->fn_context, frame->fn_values)};
    Status s = 0;
    try {
        Cell* result = g_args.top;
        const i32 r = run_call_steps(p, body);
        if (r == -1) {
            *g_args.base = *result;
            g_args.top = result + 1;
        } else {
            s = Status(-2 - r);
        }
    } catch (SystemThrow& t) {
        const bool mine = throw_ends_call(t, frame);
        g_trace.active = false;
        finish();
        if (!mine) throw;
        s = t.code;
    } catch (...) {
        g_trace.active = false;
        finish();
        throw;
    }
    return end_of_call(s, frame, finish);
}

// The steps; -1 when the body's value is at its result, -2 - s for a status s.
// Threaded: each step's code jumps straight to the next step's, through a table without a
// bounds test, so that each step has its own jump to predict (one switch had fib's dozen
// steps share one).
i32 run_call_steps(const CallPlan& p, Node body) {
    const SavedNear saved;
    const uintptr_t paren_bytes = g_paren_bytes;
    Cell pins[2 * CALL_DEPTH];
    g_eval_cell = p.nears[0];
    static const void* const step_code[] = {
        &&lit,       &&local,      &&local_op, &&op_lit,    &&op_local,  &&op_open,    &&op_close,
        &&call_open, &&arg,        &&call,     &&paren_in,  &&paren_out, &&expr,       &&cond_open,
        &&cond_test, &&none_end /* CS_BRANCH: a marker, stepped over */, &&branch_end,
        &&none_end,  &&pred,       &&path,     &&op_path,   &&native_open, &&native_call,
        &&global,    &&reduce_open, &&reduce_item, &&reduce_close, &&nest_open, &&nest_test,
        &&nest_branch, &&nest_end, &&nest_none, &&poke, &&pick, &&field, &&op_field, &&pred,
        &&body_cond_open, &&ret, &&body_end, &&set_path_open, &&set_path_field, &&action_answer,
        &&quiet_call, &&set_word_open, &&set_word, &&append, &&action_call, &&answer_local,
        &&quiet_local, &&paren_pick};
    static_assert(sizeof step_code / sizeof *step_code == CS_PAREN_PICK + 1);
#define KEL_STEP goto* step_code[s->op]
#define KEL_NEXT_STEP goto* step_code[(++s)->op]
    const CallStep* s = p.steps;
    KEL_STEP;
lit:
    stack_push(p.cells + s->cell);
    KEL_NEXT_STEP;
local:
    stack_push(g_running_values + s->local.slot);
    KEL_NEXT_STEP;
local_op: {
    Cell* left = stack_push(g_running_values + s->local.slot);
    if (!fast_apply(s->arith.code, left, s->arith.right_local ? g_running_values + s->local.right_slot : p.cells + s->cell))
        [[unlikely]]
        fatal_no_case();  // two integers, planned so
    KEL_NEXT_STEP;
}
op_lit:
    if (!fast_apply(s->arith.code, g_args.top - 1, p.cells + s->cell)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
op_local: {
    // As number_operand takes a word: a number, or the operator's general steps.
    const Cell* right = g_running_values + s->local.slot;
    if ((type_of(right) != T_INTEGER && type_of(right) != T_FLOAT) || !fast_apply(s->arith.code, g_args.top - 1, right))
        [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
}
op_open: {
    Cell* start = g_args.top - 1;
    // The general steps check any other left operand against the operator's spec before they
    // evaluate the right one.
    if (type_of(start) != T_INTEGER && type_of(start) != T_FLOAT) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = g_global_values_view.cells[s->fn.global];
    pin[1] = p.cells[s->cell];
    g_args.top = start;
    stack_open_frame(p.cells + s->cell, FH_INTERP_NATIVE);
    g_args.top = start + 1;
    KEL_NEXT_STEP;
}
op_close:
    if (!fast_apply(s->arith.code, g_args.base, g_args.base + 1)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_unwind();
    KEL_NEXT_STEP;
call_open: {
    check_native_stack();
    const Cell* fn = g_global_values_view.cells + s->fn.global;
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = *fn;
    pin[1] = p.cells[s->cell];
    const Node ctx = fn->data1;
    const Off values = context_cell(ctx)->data2;
    stack_open_frame(p.cells + s->cell, FH_INTERP_FUNCTION);
    CallFrame* f = g_calls.top - 1;
    f->fn_context = ctx;
    f->fn_values = values;
    KEL_NEXT_STEP;
}
arg:
call: {
    if (s->op == CS_ARG || (s->check.flags & 2)) {
        const u32 t = type_of(g_args.top - 1);
        const Cell* fn = pin_at(pins, s->depth);
        if (s->check.flags & 1 ? t == T_UNSET : !typeset_has(code_cells(cache_cell(fn)->data2) + s->check.argument, t))
            raise_expect(fn, fn + 1, s->check.argument, g_args.top - 1);
        if (s->op == CS_ARG) KEL_NEXT_STEP;
    }
    CallFrame* frame = g_calls.top - 1;
    if (s->fn.locals) push_locals(s->fn.locals);
    g_call_plan_ok = nullptr;
    Status st;
    if ((s->check.flags & 4) && call_plan_locals(p, g_args.base)) st = call_plan_self(p, frame, body);
    else st = call_plan_function(pin_at(pins, s->depth)[0], pin_at(pins, s->depth) + 1, frame->fn_values);
    if (st) {
        saved.restore();
        g_paren_bytes = paren_bytes;
        return -2 - i32(st);
    }
    if (g_call_plan_ok != frame) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_unwind();
    KEL_NEXT_STEP;
}
paren_in:
    check_native_stack();
    enter_paren_depth();
    pin_at(pins, s->depth)[0] = p.cells[s->cell];
    g_eval_cell = p.nears[s->near.now];
    KEL_NEXT_STEP;
paren_out:
    g_eval_cell = p.nears[s->near.now];
    g_paren_bytes -= sizeof(CallFrame);
    KEL_NEXT_STEP;
expr:
    g_eval_cell.data1 = s->expr.position;
    --g_args.top;
    KEL_NEXT_STEP;
cond_open:
    stack_open_frame_at(p.cells[s->cell].data2, p.cells[s->cell].data1, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
cond_test: {
    bool truth;
    if (s->cond.entry == ENTRY_EITHER) {
        if (type_of(g_args.base) == T_UNSET) [[unlikely]] raise_error(Err::script_no_return);
        truth = value_true(g_args.base);
    } else {
        truth = value_true(g_args.base) == (s->cond.entry == ENTRY_IF);
    }
    if (truth) {
        s = p.steps + s->branch.if_true;
    } else {
        s = p.steps + s->branch.if_false;
        if (s->op == CS_NONE_END) {
            set_cell(g_args.base, T_NONE);
            g_args.top = g_args.base + 1;
            KEL_STEP;
        }
    }
    // The branch's block; its marker step is stepped over.
    pins[2] = p.cells[s->cell];
    g_eval_cell = p.nears[s->near.now];
    KEL_NEXT_STEP;
}
pred: {
    // As the routine's call would answer: the element as eval_expr pushes it, the argument's
    // typeset, and room for the call's frame and argument (else the general steps overflow
    // there). A plain local's kind was checked with the locals.
    const Cell* v = g_running_values + s->local.slot;
    if (s->arith.right_local) {
        v = type_of(v) == T_BLOCK ? block_element(v, s->local.right_slot) : nullptr;
        if (!v || !plain_field_value(v, false)) [[unlikely]]
            return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    }
    const u32 t = type_of(v);
    if (g_calls.top >= g_calls.end || g_args.top + 1 >= g_args.end ||
        !typeset_has(code_cells(cache_cell(p.values + s->cell)->data2), t)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    set_cell(g_args.top++, T_LOGIC, t == u32(s->arith.code - 1));
    KEL_NEXT_STEP;
}
path: {
    // As eval_expr takes a block path (object_path_value): an element inside the block that
    // is neither unset nor a function; anything else is the general walk's.
    const Cell* v = g_running_values + s->local.slot;
    v = type_of(v) == T_BLOCK ? block_element(v, s->local.right_slot) : nullptr;
    if (!v || !plain_field_value(v, false)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_push(v);
    KEL_NEXT_STEP;
}
op_path: {
    // As number_operand takes a block path (object_path_number): a number inside the block,
    // or the operator's general steps.
    const Cell* v = g_running_values + s->local.slot;
    v = type_of(v) == T_BLOCK ? block_element(v, s->local.right_slot) : nullptr;
    if (!v || (type_of(v) != T_INTEGER && type_of(v) != T_FLOAT) || !fast_apply(s->arith.code, g_args.top - 1, v))
        [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
}
native_open: {
    check_native_stack();
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = g_global_values_view.cells[s->fn.global];
    pin[1] = p.cells[s->cell];
    stack_open_frame(p.cells + s->cell, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
}
native_call: {
    // The native changes nothing and calls nothing: the plan goes on after it.
    const Cell* fn = pin_at(pins, s->depth);
    const u32 t = type_of(g_args.top - 1);
    if (s->check.flags & 1 ? t == T_UNSET : !typeset_has(code_cells(cache_cell(fn)->data2) + s->check.argument, t))
        raise_expect(fn, fn + 1, s->check.argument, g_args.top - 1);
    if (const Status st = run_native_entry(fn->data1, NONE_REQUESTED.data())) {
        saved.restore();
        g_paren_bytes = paren_bytes;
        return -2 - i32(st);
    }
    stack_unwind();
    KEL_NEXT_STEP;
}
global: {
    const Cell* v = g_global_values_view.cells + s->fn.global;
    if (!is_plain_word_value(type_of(v))) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_push(v);
    KEL_NEXT_STEP;
}
reduce_open: {
    // The native's call as native_open's and native_call's, then reduce_native's block and
    // reduce_values' frame. A collection that moved nodes may have left the plan's cells
    // naming others: the general steps make the values (the pins' nodes stay put).
    check_native_stack();
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = p.cells[s->cell + 1];
    pin[1] = p.cells[s->cell];
    stack_open_frame(p.cells + s->cell, FH_INTERP_NATIVE);
    stack_push(p.cells + s->cell + 1);
    const u32 moves = g_gc_node_moves;
    push_new_block(i32(s->local.slot));
    stack_open_named(g_sym_body, FH_INTERP_NATIVE);
    if (g_gc_node_moves != moves) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
}
reduce_item: {
    // reduce_values' append: into room the block has (it was sized for every value the
    // block's cells can make), else the general steps grow it.
    Cell* const v = g_args.top - 1;
    clear_cell_flag(v);
    SeriesBuffer* room = buffer_of(series_node(g_args.base - 1));
    if (room->tail + sizeof(Cell) > room->data_end()) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    *at<Cell>(room->tail) = *v;
    room->tail += sizeof(Cell);
    g_args.top = g_args.base;
    KEL_NEXT_STEP;
}
reduce_close: {
    stack_unwind();
    Cell* const made = g_args.base + 1;
    give_back_room(series_buffer(made));
    *g_args.base = *made;
    stack_unwind();
    KEL_NEXT_STEP;
}
nest_open: {
    // As eval_conditional_word opens it: the native stack checked (a block's conditional is
    // no function body's own), the frame where the expression's value goes. The native's
    // value and word are kept for a hand-over inside the condition.
    check_native_stack();
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = g_global_values_view.cells[s->fn.global];
    pin[1] = p.cells[s->cell];
    stack_open_frame_at(p.cells[s->cell].data2, p.cells[s->cell].data1, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
}
body_cond_open: {
    Cell* const pin = pin_at(pins, s->depth);
    pin[0] = g_global_values_view.cells[s->fn.global];
    pin[1] = p.cells[s->cell];
    stack_open_frame_at(p.cells[s->cell].data2, p.cells[s->cell].data1, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
}
field: {
    // As eval_expr takes an object path (object_path_value).
    const Cell* v = field_of(*s);
    if (!v || !plain_field_value(v, false)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_push(v);
    KEL_NEXT_STEP;
}
op_field:
    if (!field_operand(*s)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
ret:
    if (!return_step(*s, pin_at(pins, s->depth))) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    goto body_end;
set_path_open:
    pin_at(pins, s->depth)[0] = p.cells[s->cell];
    stack_open_frame(&g_word_set_path, FH_INTERP_NATIVE);
    KEL_NEXT_STEP;
set_path_field:
    if (!set_field_step(*s)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    stack_unwind();
    KEL_NEXT_STEP;
body_end:
    saved.restore();
    g_call_plan_ok = g_calls.top - 1;
    return -1;
nest_test:
    s = p.steps + nested_choice(*s);
    KEL_STEP;
nest_branch:
    pin_at(pins, s->depth)[0] = p.cells[s->cell];
    g_eval_cell = p.nears[s->near.now];
    KEL_NEXT_STEP;
nest_end:
    *g_args.base = g_args.top[-1];
    stack_unwind();
    g_eval_cell = p.nears[s->near.after];
    s = p.steps + s->branch.if_true;
    KEL_STEP;
nest_none:
    set_cell(g_args.base, T_NONE);
    stack_unwind();
    KEL_NEXT_STEP;
poke:
pick:
    if (!series_step(*s, pin_at(pins, s->depth))) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
branch_end:
    *g_args.base = g_args.top[-1];
none_end:
    stack_unwind();
    saved.restore();
    g_call_plan_ok = g_calls.top - 1;
    return -1;
action_answer:
    if (!answering_action_step(*s, pin_at(pins, s->depth))) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
quiet_call:
    if (!quiet_callee_step(*s, pin_at(pins, s->depth))) goto call;
    KEL_NEXT_STEP;
set_word_open:
    pin_at(pins, s->depth)[0] = p.cells[s->cell];
    set_word_frame(p.cells[s->cell]);
    KEL_NEXT_STEP;
set_word:
    if (!set_local_step(*s)) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
append:
    if (!append_call_step(*s, pin_at(pins, s->depth))) [[unlikely]]
        return call_plan_hand_over(p, s, pins, body, saved, paren_bytes);
    KEL_NEXT_STEP;
action_call:
    action_call_step(*s, pin_at(pins, s->depth));
    KEL_NEXT_STEP;
answer_local:
    if (s->arith.right_local && type_of(g_running_values + s->fn.locals) == T_BLOCK && g_args.top + 1 < g_args.end &&
        g_calls.top < g_calls.end && reinterpret_cast<uintptr_t>(stack_position()) >= t_stack_floor) [[likely]] {
        // A block's position, answered here (local_answer_step's, without its call).
        block_position_answer(s->arith.code, g_running_values + s->fn.locals, g_args.top++);
        s += 3;
        KEL_STEP;
    }
    if (!local_answer_step(*s)) [[unlikely]] {
        answer_frame(p, *s, pin_at(pins, s->depth));
        KEL_NEXT_STEP;
    }
    s += 3;
    KEL_STEP;
quiet_local:
    if (s->arith.right_local) {
        if (const Cell* element = picked_element(*s)) {
            *g_args.top++ = *element;
            s += 3;
            KEL_STEP;
        }
    }
    if (!local_quiet_step(p, *s)) [[unlikely]] {
        // The frame and the argument as planned, and the call as CS_CALL makes it.
        quiet_frame(p, *s, pin_at(pins, s->depth));
        s += 2;
        goto call;
    }
    s += 3;
    KEL_STEP;
paren_pick:
    if (paren_picked(s[1])) {
        s += 5;
        KEL_STEP;
    }
    goto paren_in;
#undef KEL_STEP
#undef KEL_NEXT_STEP
}

// A run entered from outside, checked first: -1 or -2 - s as run_call_steps, or head when the
// general steps are to run the body.
__attribute__((noinline)) i32 run_call_plan_entry(BodyEntry& entry, const Cell& code, Node node, i32 head) {
    CallPlan& p = g_call_plans[entry.plan];
    if (!call_plan_fits(p, code, node, head)) {
        entry.key = 0;
        return head;
    }
    if (!call_plan_locals(p, g_running_values)) return head;
    u16& running = g_call_running[entry.plan];
    const uintptr_t paren_bytes = g_paren_bytes;
    ++running;
    ++g_call_plan_entries;
    try {
        const i32 r = run_call_steps(p, node);
        --running;
        return r;
    } catch (...) {
        --running;
        g_paren_bytes = paren_bytes;
        throw;
    }
}

bool call_plan_running(const BodyEntry& entry) { return g_call_running[entry.plan] != 0; }

// A body with no body plan: planned as a call plan when it has that shape.
bool plan_call(BodyEntry& entry, const Cell& code, Node node, i32 head) {
    const u32 i = entry.plan;
    if (g_call_running[i]) return false;
    // Planned aside and copied in when it succeeds: most bodies tried have not the shape,
    // and each attempt in place wrote pages of the table that nothing used (at every start,
    // the console's functions alone touched seventeen).
    CallPlan made;
    CallPlanner planner{made};
    if (!planner.plan(code, node, head)) return false;
    planner.note_set_words();
    buffer_of(node)->flags |= SB_PLANNED;
    made.checked = 0;
    g_call_plans[i] = made;
    entry.key = quiet_key(node, head);
    entry.state = CALL_PLAN;
    return true;
}

}  // namespace interp

u64 call_plan_entries() { return interp::g_call_plan_entries; }

}  // namespace kel::ev
