// The plans' steps and their planner, shared by the set-word and set-path plans
// (set_plans.cpp, quiet_walk.cpp) and the body plans (body_plans.cpp).
#pragma once
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "datatypes/string.h"
#include "evaluator/interpreter_internal.h"
#include "evaluator/pure_natives.h"

namespace kel::ev::interp {

// ---- plans: set-word and set-path values resolved in advance ---------------------------------
//
// The quiet walk reads and dispatches every cell of the value on every use. Once it has
// succeeded, the value's shape is kept as a plan beside the code (in the entry's slot of
// g_plans): a copy of the cells it was made from and a short list of steps with the parens'
// boundaries gone, the operators' codes and the words' bindings resolved. A use checks the
// copy against the code first, with wide compares: the outer block's cells from the set-word
// to the end of its expression (a paren's and a path's cell hold their node and head), and
// the cells of every paren and path, read through their nodes. Identical cells are identical
// bindings and the same meaning, so an edited block, paren or path, a rebinding (bind writes
// the cells) or a block that grew over the expression's end is found there, and the plan is
// dropped and made again from the walk (PLAN_STALE). The steps then read every word's value
// as it stands, and whatever the walk would have refused (a value that is not plain, an op or
// action that is not the planned one, an operator the words no longer make, operands the
// inline arithmetic leaves to the action) answers PLAN_FAIL with nothing changed: the general
// steps run from the start, as after the walk's failure. Plans hold nodes and indexes, never
// buffer pointers or slots (the global context grows, the collector moves buffers), and the
// table is emptied at every collection. Only the untraced steps use them.

constexpr i32 PLAN_CELLS = 16;  // the outer cells, and the parens' and paths' cells, at most
constexpr i32 PLAN_STEPS = 24;
constexpr i32 PLAN_STACK = 8;

// Each step's cell is cells[cell] (see PlanStep); what else it reads is in the view of
// PlanStep named for its kind.
enum PlanOp : u8 {
    PS_LIT,     // push the literal
    PS_GLOBAL,  // push the value of the global word (word.index)
    PS_LOCAL,   // push the value of the word of the running function's context (word.context, word.index)
    PS_WORD,    // push the value of the word, any other binding
    PS_PATH,    // push the field of the `object/field` path (field: its words' copy and cached place)
    PS_TARGET,  // push the set-path's own field (the value begins with it)
    PS_NOT_OP,  // the word ends an expression: its value must not be an op (read as PS_LOCAL's
                // when word.context says so, else as a global's at word.global)
    PS_PAREN,   // the paren still holds the paren.count cells copied from paren.copy on
    PS_DROP,    // a paren's value that is not its last expression's
    // The op word (binary: its value as planned, its global index) with binary.code on its
    // two operands (see Operand); its value pushed. One code per kind of left and right
    // operand, PS_OP + 4 * left + right: each kind's step reads its operands in place,
    // without a test of the kind.
    PS_OP,
    // The action word (binary: its value as planned, its global index) with binary.code on
    // its two operands; binary.flags holds the operand kinds its typesets take.
    // PS_ACTION + 4 * left + right.
    PS_ACTION = PS_OP + 16,
    PS_DONE = PS_ACTION + 16,
    PS_SET,  // a body plan's alone (see below): the value to the set-word (set: its global
             // index, else the running function's context and index, else as
             // write_planned_word), the stack left empty
    PS_CALL,  // not in a body plan: the function word (call: its value as planned, its global
              // index) called on the top call.arity values by its body's plan; call.site names
              // what the plan keeps of that function (Plan::sites)
    // `pick` of a block by an integer (series: the action word's record and global index,
    // the series word read as PS_NOT_OP reads its word): the index on the stack's top
    // replaced by the element. Refused for any other value of either word, series or index
    // type, or an index outside the block.
    PS_PICK,
    // A body plan's alone: `poke` of a block that no object owns, by an integer inside it
    // (series as PS_PICK's); the index and the value on the stack replaced by the value. It
    // writes code (the block may be some plan's), so it moves the code epoch on. Only ever
    // the last step of its expression that can refuse (see PlannerOf::poke_here): a refusal
    // after it would have the general steps poke again.
    PS_POKE,
    // The same two where the series is the value below the index (made by a nested pick,
    // `pick pick m i j`): series_cell unused.
    PS_PICK_OF,
    PS_POKE_OF,
    // A native, action or routine of the pure table (see PureKind; pure: its value as planned,
    // its global index, its argument typesets) on the top pure.arity values, replaced by its
    // answer. Refused for an operand its typesets or the step do not take.
    PS_PURE,
    // A body plan's alone: `if`, `unless` or `either` as a whole expression, its condition on
    // the stack's top (cond: the native word's value as planned and its global index; the
    // blocks are cells[cond.block] and the one after it). A branch to run answers PLAN_BRANCH, the step
    // left at `at` (see run_body_steps); a branch not run leaves none.
    PS_COND,
    // A path's element of a block by an integer (element: the series the head word's value,
    // cells[cell], or with ELEMENT_OF the value on the stack's top; the selector the integer
    // literal or the get-word's value at cells[element.selector]): pushed, or in place of the
    // series. With ELEMENT_PAREN the selector is a paren's value, which the paren's steps
    // pushed (see ELEMENT_PAREN). Refused for any other series, selector or index outside the
    // block, and for an element the general walk would call (a function) or refuse (unset).
    // The path's cells are checked by a PS_PAREN step before it.
    PS_ELEMENT,
    // `all` or `any` with a literal block: the test after each of the block's expressions
    // (logic: the native word's value as planned, checked at the first test; the steps to the
    // block's last test). Stopping as the native stops jumps to after the last test with the
    // native's answer on the stack; going on drops the value. The block's cells, and every
    // paren and path inside it, are checked by PS_PAREN steps before its first expression: a
    // jump skips steps, never a check.
    PS_LOGIC,
    // A body plan's alone: a whole expression no step can make, handed to the general steps at
    // its position (the step's expression's); answers PLAN_GENERAL (see body_after_stop).
    PS_GENERAL,
    // PS_LOCAL and the PS_NOT_OP after it as one step (word_end: the word read, then the word
    // tested): an argument or index that is a local word followed by a word (`pick s i  j: ...`).
    PS_LOCAL_END,
    // PS_PAREN followed by paren.skip more of them: passed over together when the code need
    // not be compared (see PlannerOf::checks_first). A lone check keeps PS_PAREN's one test.
    PS_PARENS,
    // A body plan's alone: the value on the stack to the field of the set-path `object/field:`
    // at cells[cell] (field: its words' copy and cached place, the path's cells checked by a
    // PS_PAREN step before the value's), the stack left empty. Refused for a head that holds
    // no object, a field the object lacks, an object with a change handler or an unset
    // value: the general steps then make the whole expression.
    PS_SET_FIELD,
    // A body plan's alone: the value at stack[0] to the element of the set-path `block/3:`,
    // `m/:i/(j + 1):` at cells[cell] (element: the block the head word's value, or with
    // ELEMENT_OF the one at stack[1] that PS_ELEMENT steps reached; the selector as
    // PS_ELEMENT's, with ELEMENT_PAREN a paren's value above the block; the path's cells
    // checked as PS_SET_FIELD's), the stack left empty. Refused for a block that is no
    // block!, a selector that is no integer, an index outside the block, a block an object
    // owns (its handler must hear of the change) or that a plan keeps a copy of (a write into
    // code would leave this very run's later steps stale), and an unset value.
    PS_SET_ELEMENT,
    // A body plan's alone, as a whole expression: `append` of one value (series: the action
    // word's record and global index, the types its value's typeset takes) to the block below
    // it on the stack, replaced by the block at its head (or dropped, series.drop), as
    // append_entry does it. The last step of its expression that can refuse. Refused for
    // another value of the word, a series that is no block or is owned or code a plan keeps,
    // a value append would splice or its typeset refuses; a block with no room left hands
    // the expression to the general steps (PLAN_GENERAL), which grow it, and the plan goes on.
    PS_APPEND,
    // A body plan's alone: a loop native's call as a whole expression (`while [i < j] [...]`,
    // `until [...]`, `loop n [...]`), its arguments literal blocks, numbers or words holding
    // plain values (loop: the native's entry, record and global index, the arguments; the
    // word is cells[cell], its arguments the cells after it). The call is made where the
    // general steps would make it, its frame and arguments theirs, without their walk to it;
    // the plan goes on after it while nothing it relies on changed (see loop_step). A word
    // not holding that native, or an argument its typeset refuses, makes it a PS_GENERAL.
    PS_LOOP,
    // A body plan's alone: `return` of the value on the stack's top, `exit` or `break` (no
    // refinement) as a whole expression, the value at stack[0] (exit: the native's entry,
    // record and global index, its code). The steps stop there as at a PS_GENERAL, the value
    // kept in g_exit_value, and the way on after a stop starts the exit (plan_exit):
    // the stacks unrolled to the target as the native's call would, with no frame of its own
    // and no call. Refused for another value of the word, no target or a try/all frame in the
    // way (the general steps then make the call and raise the error).
    PS_EXIT,
    // A body plan's alone: `pick` of a string by an integer (series as PS_PICK's): the index on the stack's top
    // replaced by the character. Refused as PS_PICK is, and for an index outside the string.
    PS_PICK_TEXT
};

// Where an operator's or action's operand is read: the stack (the right operand the value
// above the left one), or in place: a literal (cells[right_cell], cells[left_cell]), a
// global word's value (right_index, left_index) or the running function's word's (the words
// cells[right_cell] and cells[left_cell] at right_index and left_index; context for both).
enum Operand : u8 { OPERAND_STACK, OPERAND_LITERAL, OPERAND_GLOBAL, OPERAND_LOCAL };
// In an operator's or action's flags (an action's operand kinds take bits 0-5): the next
// step is a body plan's PS_SET of the running function's word, of the value this step makes.
constexpr u8 SET_FOLLOWS = 0x80;
inline bool is_binary_step(u8 op) { return op >= PS_OP && op < PS_DONE; }
constexpr u32 NO_GLOBAL = ~0u;  // an op or action word bound elsewhere: looked up by its cell

// A word read: PS_GLOBAL's index, PS_LOCAL's context and index, PS_NOT_OP's all three (a
// context of 0: not a local word).
struct WordStep {
    u32 index;
    Node context;
    u32 global;
};
// A word read by a step: the running function's word (context, index), else (context 0) a
// global word's index or NO_GLOBAL, read through its cell.
struct WordRef {
    u32 index;
    Node context;
};
// A field's place as the field cache gives it: good while the object's context is
// `context`, until the next collection (see "Object paths"); `copy` the first of the path's
// two words in the copy, `head` where its head word is read (the copy's cell is the code's).
struct FieldStep {
    Node context;
    Node values;
    u32 index;
    Node words;
    WordRef head;
    u8 copy;
    u8 flags;  // FIELD_TARGET
};
// A body plan's set-path whose value begins with its own field (`b/vx: b/vx - dv`): the
// value's first step (PS_TARGET) reads the field and notes its place, and the PS_SET_FIELD
// step writes there. The steps between change nothing (no word, no object, no allocation:
// see PS_SET_FIELD).
constexpr u8 FIELD_TARGET = 1;
// A body plan's set-word bound to an object's field (a method's `count: count + 1`), written
// as a PS_SET_FIELD step's: no head word (the binding is the copy's, the context the step's),
// the write out of line in set_path_step, so that the runners keep their PS_SET as it was.
constexpr u8 FIELD_WORD = 2;
struct ParenStep {
    u8 copy, count;  // the paren's cells in the copy
    u8 skip;         // PS_PARENS': the checks right after this one, passed over with it
};
struct BinaryStep {
    // The word's value as planned, as two words: an op's header and entry, an action's
    // entry and record.
    u32 value_low, value_high;
    u32 global;                   // the word's global index, NO_GLOBAL for any other binding
    u32 right_index, left_index;  // operands read in place: their words' indexes
    Node context;                 // the running function's context of local operands
    u8 code;                      // the inline arithmetic's or comparison's code
    u8 flags;                     // an action's operand kinds, SET_FOLLOWS
    u8 right_cell, left_cell;     // operands read in place: their cells
};
// The set-word's global index, else the running function's context and its index. A
// set-word's plan keeps its word's global index here too (Plan::target).
struct SetStep {
    u32 global;
    Node context;
    u32 index;
};
struct SeriesStep {
    Node record;          // the action's record as planned (its entry is the step's)
    u32 global;           // the action word's global index, NO_GLOBAL for any other binding
    // Poke's: the types its value's typeset takes, bit t for type t (all below 64), read from
    // the record's cache when planned: the cache is written once, and the step checks the record.
    u32 value_types_low, value_types_high;
    Node series_context;  // the series word: the running function's context and its index
    u32 series_index;     // there, else (context 0) its global index (as global_index gives it)
    u8 series_cell;       // the series word's cell
    bool drop;            // poke's: its value is dropped (a whole expression before the last)
};
// The bits of a typeset's types, as SeriesStep keeps them.
inline u64 typeset_bits(const Cell* ts) {
    static_assert(TYPE_ROWS <= 64, "a type's bit fits a u64");
    u64 bits = 0;
    for (u32 t = 0; t < u32(TYPE_ROWS); ++t)
        if (typeset_has(ts, t)) bits |= u64(1) << t;
    return bits;
}
struct CallOfStep {
    u32 fn_header;  // the function's value as planned: its header, context and record
    Node fn_context;
    u32 global;  // the word's global index
    Node record;
    // The word's context and index when it is the running function's word (an argument
    // holding a function value: `f item`), read from its window while that function runs;
    // context 0 otherwise.
    Node context;
    u16 index;
    u8 site;  // Plan::sites' index, NO_SITE's low byte
    u8 arity;
    // A body plan's refusals here handed over since the plan was made (see CALL_HAND_OVERS).
    mutable u8 hand_overs;
    // No step before this one may move the code epoch on (a poke, an append, a conditional, a
    // handed-over expression...): at a refusal here, the epoch is still the run's.
    bool epoch_kept;
};
// A pure native's, action's or routine's step: the word's value as planned (its type, its
// first word and its record), its global index, its argument typesets, what it computes.
struct PureStep {
    u32 value_type, value_data1;
    Node record;
    u32 global;
    Node typesets;
    u8 kind, type, arity;
};
struct CondStep {
    u32 entry;  // the native's entry (ENTRY_IF, 1 for unless, ENTRY_EITHER)
    Node record;
    u32 global;
    u8 block;  // the first block's cell
    bool general;  // a block no plan made when this one was: the cost rule counts it (worth_handing_over)
    bool loops;    // every such block runs by a plan of its own whose only hand-overs are loops
    u8 next;       // a body plan's: the first step of the expression after the conditional's
};
// PS_LOCAL_END's two words: the running function's word pushed (index, context; the step's
// cell) and the word after it tested as PS_NOT_OP tests its word (end_cell and the rest).
struct WordEndStep {
    u32 index;
    Node context;
    u32 end_index;
    Node end_context;
    u32 end_global;
    u8 end_cell;
};
struct ElementStep {
    WordRef head;      // the head word, cells[cell] (unused with ELEMENT_OF)
    WordRef selector;  // a get-word selector's binding
    u8 selector_cell;  // the selector: an integer, a get-word or a paren
    u8 flags;          // ELEMENT_OF, ELEMENT_GET, ELEMENT_PAREN
};
constexpr u8 ELEMENT_OF = 1, ELEMENT_GET = 2;
// A paren selector (`m/(i - 1)/:j`): the series on the stack (a first selector's head word
// pushed by a step of its own), the paren's steps push its value above it, and the
// PS_ELEMENT step after them, with ELEMENT_OF so that the runner's case leaves the stack as
// it is, writes the element over the series; a PS_DROP then leaves it on top. The runners
// and element_step's usual path keep their code: the step reads the paren's value where a
// series is read and the paren's cell where a selector is, and that refusal alone looks
// further (paren_element).
constexpr u8 ELEMENT_PAREN = 4;
constexpr i32 PATH_CELLS = 4;  // a block path's head and selectors, at most
struct LogicStep {
    u32 entry;  // the native's entry (all's or any's)
    Node record;
    u32 global;
    u8 skip;    // steps to the block's last test (0 at the last)
    u8 flags;   // LOGIC_FIRST, LOGIC_LAST, LOGIC_CHOICE, LOGIC_JUMP
    u8 region;  // the block's number while the plan is made
};
// A conditional whose value is used inside an expression (`s + either block? x [f x] [x]`)
// is PS_LOGIC steps too, so that the runners keep their code (a case of its own cost the
// mixed runner 2 %): LOGIC_CHOICE (entry: if's, unless's or either's) on the condition, then
// the first block's steps, a LOGIC_JUMP, a PS_DROP and the second block's steps. The choice
// goes on into the first block with the condition dropped, or jumps to the second block's
// drop, or past an if's or unless's block not run with its none in the condition's place;
// the first block's end jumps past the second's. A jump lands on the step before where the
// run goes on, the conditional's last one for the last jump: no later step may take that one
// for its operand or fold it into itself (PlannerOf::fence). The skips are the planner's
// (PlannerOf::choose), not hoist_checks'.
constexpr u8 LOGIC_FIRST = 1, LOGIC_LAST = 2, LOGIC_CHOICE = 4, LOGIC_JUMP = 8;
struct LoopStep {
    u32 entry;  // the native's entry (while's, until's, loop's, forever's, repeat's, foreach's)
    Node record;
    u32 global;
    u8 args;    // its arguments, the cells after the word
    u8 words;   // bit a: argument a is a word, its value pushed (else the cell itself)
    u8 last;    // the expression is the block's last
    // while's: the plan's kept condition test (BodyPlan::loop_conditions), else NO_LOOP_CONDITION
    u8 condition;
};
constexpr u8 NO_LOOP_CONDITION = 0xff;
constexpr u32 ENTRY_WHILE = dt::native_slot("while") - 1, ENTRY_UNTIL = dt::native_slot("until") - 1,
              ENTRY_LOOP = dt::native_slot("loop") - 1, ENTRY_FOREVER = dt::native_slot("forever") - 1,
              ENTRY_REPEAT = dt::native_slot("repeat") - 1, ENTRY_FOREACH = dt::native_slot("foreach") - 1;
inline bool is_loop_step_entry(u32 entry) {
    return entry == ENTRY_WHILE || entry == ENTRY_UNTIL || entry == ENTRY_LOOP || entry == ENTRY_FOREVER ||
           entry == ENTRY_REPEAT || entry == ENTRY_FOREACH;
}
struct ExitStep {
    u32 entry;  // the native's entry (return's, exit's, break's)
    Node record;
    u32 global;
    u32 code;  // CODE_RETURN, CODE_EXIT, CODE_BREAK
};
constexpr u32 ENTRY_RETURN = dt::native_slot("return") - 1, ENTRY_EXIT = dt::native_slot("exit") - 1,
              ENTRY_BREAK = dt::native_slot("break") - 1;
constexpr u32 ENTRY_ANY = dt::native_slot("any") - 1, ENTRY_ALL = dt::native_slot("all") - 1;
// A plan's step: its code, its cell (the literal, word, path, paren or set-word it reads is
// cells[cell]), and what its kind reads besides, in the view named for the kind.
struct PlanStep {
    u8 op;
    u8 cell;
    union {
        WordStep word;
        WordEndStep word_end;
        FieldStep field;
        ParenStep paren;
        BinaryStep binary;
        SetStep set;
        CallOfStep call;
        SeriesStep series;
        PureStep pure;
        CondStep cond;
        ElementStep element;
        LogicStep logic;
        LoopStep loop;
        ExitStep exit;
    };
};
static_assert(sizeof(PlanStep) == 32, "a plan step stays two to a cache line");

template <i32 Cells, i32 Steps>
struct PlanOf {
    static constexpr i32 CELLS = Cells, STEPS = Steps;
    Cell cells[2 * Cells];  // from the set-word on, then from Cells the parens' and paths'
    PlanStep steps[Steps];
    PlanStep target;  // a set-path's field (its field view), a set-word's global index (its set view)
    i32 outer;        // cells copied from the set-word on
    i32 span;         // the set-word's and its expression's cells
    bool to_end;      // the expression ends the block: the block must not have grown
    bool calls;       // a set-word's plan with PS_CALL steps (run by run_call_plan)
    // The code epoch at the last run that found the code as the copy holds it (0: none
    // since it was made): a run at the same epoch skips the compares.
    mutable u64 checked;
    u8 loop_body;     // how the plan runs as a loop's whole body (LoopBody)
    // The most argument cells (from the expression's own slot) and call frames (the
    // set-word's, the parens', the operators' and calls') that the general steps would take
    // for the value: see plan_room.
    u32 room_cell_bytes;
    u32 room_frame_bytes;
};
// A set-word's plan keeps what it needs of the functions it calls: a PS_CALL step's site names
// its site, NO_SITE when there was no room or the record did not allow the call.
constexpr u32 PLAN_SITES = 4;
constexpr u32 NO_SITE = ~0u;
struct Plan : PlanOf<PLAN_CELLS, PLAN_STEPS> {
    CalleeSite sites[PLAN_SITES];
};
extern Plan g_plans[QUIET_MISSES];

// A set-word's or set-path's plan that ends its block can run as a loop's whole body: by
// which instance (see run_body_plan).
enum LoopBody : u8 { LOOP_NONE, LOOP_SET_WORD, LOOP_SET_PATH, LOOP_CALLS };

// PLAN_ROOM: the stacks lack the room the general steps would take (see plan_room), which
// then run and report the overflow where they always do; the entry stays as it is.
// PLAN_BRANCH: a body plan's conditional chose a block to run (see run_body_steps).
// PLAN_GENERAL: a body plan reached an expression the general steps make (PS_GENERAL).
// PLAN_STOPPED: a loop's step ran its loop and the steps stopped there (see loop_step).
enum PlanResult { PLAN_DONE, PLAN_FAIL, PLAN_STALE, PLAN_ROOM, PLAN_BRANCH, PLAN_GENERAL, PLAN_STOPPED, PLAN_RESULTS };

// Whether the stacks hold the room that the general steps would take for a value: `cells`
// argument cells from `top` on (their pushes), `frames` call frames above the call stack's
// top and the parens already counted (the set-word's or set-path's frame, an operator's
// frame for its right operand, an action's, and the parens' depth count). The plans and the
// walk skip all of these: without this test, a value at the stacks' very end would be made
// where the general steps report an overflow, and a later step would report it elsewhere.
// The figures are bounds (an operand computed in place is counted as pushed): short of them
// the general steps run, whatever they then meet.
// Both in bytes, as the paren count is.
__attribute__((always_inline)) inline bool stacks_hold(const Cell* top, uintptr_t cell_bytes, uintptr_t frame_bytes) {
    return reinterpret_cast<uintptr_t>(top) + cell_bytes < reinterpret_cast<uintptr_t>(g_args.end) &&
           reinterpret_cast<uintptr_t>(g_calls.top) + g_paren_bytes + frame_bytes <= reinterpret_cast<uintptr_t>(g_calls.end);
}
template <class P>
__attribute__((always_inline)) inline bool plan_room(const P& p, const Cell* top) {
    return stacks_hold(top, p.room_cell_bytes, p.room_frame_bytes);
}
// The same for a walk without a plan, at its bound.
inline bool walk_has_room() {
    return stacks_hold(g_args.top, QUIET_ROOM * sizeof(Cell), QUIET_ROOM * sizeof(CallFrame));
}

// Whether n cells are byte for byte the same, 16 bytes at a time.
// Two at a time, the last cell on its own (n is at least 1).
__attribute__((always_inline)) inline __m128i cell_diff(const Cell* a, const Cell* b) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}
__attribute__((always_inline)) inline bool same_cells(const Cell* a, const Cell* b, i32 n) {
    const i32 last = n - 1;
    // An even count known here (a path's two cells) has its last cell in its last pair.
    __m128i diff = __builtin_constant_p(n) && n % 2 == 0 ? _mm_setzero_si128() : cell_diff(a + last, b + last);
    for (i32 i = 0; i < last; i += 2) diff = _mm_or_si128(diff, _mm_or_si128(cell_diff(a + i, b + i), cell_diff(a + i + 1, b + i + 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

// Whether the series a cell of the copy names (a paren or a path) still holds the n cells
// copied from it, from its head to its end.
__attribute__((always_inline)) inline bool same_series(const Cell* series, const Cell* copy, i32 n) {
    SeriesBuffer* b = buffer_of(series_node(series));
    i32 head = series_head(series);
    return head >= 0 && head + n == i32((b->tail - b->offset) >> 4) && same_cells(cells_of(b) + head, copy, n);
}

// The head word's slot as word_slot gives it, the running function's and global words read
// without the call (the path's cells are the code's, checked: the binding is the one planned).
template <class P>
__attribute__((always_inline)) inline const Cell* path_head_slot(const P& p, const FieldStep& f) {
    const WordRef head = f.head;
    if (head.context) {
        if (g_running_context == head.context) return g_running_values + head.index;
    } else {
        const GlobalValuesView view = g_global_values_view;
        if (head.index < view.length) [[likely]] return view.cells + head.index;
    }
    return word_slot(p.cells + f.copy);
}
// The slot of the field that a checked `object/field` path names (its words
// cells[s.field.copy] and the one after it), from the cached place while the object is the same, else from the field
// cache; null when the head holds no object or the object lacks the field.
// `Direct`: the head word read by path_head_slot. The body plans' steps keep word_slot's call:
// the reads inline there cost their runners registers (bodies' and matrix_multiply's rounds
// ran more instructions).
template <class P, bool Direct = true>
__attribute__((always_inline)) inline Cell* plan_field(const P& p, const PlanStep& s, const Cell*& obj,
                                                       Node& words, i32& index) {
    obj = Direct ? path_head_slot(p, s.field) : word_slot(p.cells + s.field.copy);
    if (!obj || type_of(obj) != T_OBJECT) return nullptr;
    Node values;
    if (object_context(obj) == s.field.context) {
        values = s.field.values;
        index = i32(s.field.index);
        words = s.field.words;
    } else {
        const FieldCacheEntry* field = find_field(object_context(obj), word_symbol(p.cells + s.field.copy + 1));
        if (!field) return nullptr;
        values = field->values;
        index = field->index;
        words = field->words;
    }
    SeriesBuffer* vb = buffer_of(values);
    if (u32(index) >= u32((vb->tail - vb->offset) >> 4)) return nullptr;
    return cells_of(vb) + index;
}

// Operand kinds an arithmetic action's argument takes inline: the bits of its typeset that
// the inline arithmetic can use.
// Always inlined: left out of line, an action's plan step called it twice, with spills.
__attribute__((always_inline)) inline u32 operand_kind(u32 t) {
    return t == T_INTEGER ? 1 : t == T_FLOAT ? 2 : t == T_MONEY ? 4 : 0;
}

// ---- natives that answer without effects ----
//
// A native, action or routine that changes nothing, calls nothing, allocates nothing and
// cannot fail once its operands passed the types the step takes can be a plan step (PS_PURE)
// and the walk's: `even? x`, `none? t`, `not done`, `max a b`. They are known by their entries
// here, the way the arithmetic actions are; a word's value is checked against the one
// planned (its record holds its spec) and every operand against the spec's typesets, and an
// operand the step does not answer for (a float's even?, an integer's absolute at the
// integers' end, a block's length past its tail) refuses: the general steps call it.
enum PureKind : u8 {
    PURE_NONE,
    PURE_TYPE,  // a type predicate routine (type: the type it tests)
    PURE_NOT,
    PURE_ZERO,
    PURE_POSITIVE,
    PURE_NEGATIVE,
    PURE_EVEN,
    PURE_ODD,
    PURE_ABSOLUTE,
    PURE_LENGTH,
    PURE_MIN,
    PURE_MAX,
    // A block's or string's position moved or tested (`next`, `back`, `tail?`, `head?`): the
    // recursions and walks over a series by its positions.
    PURE_NEXT,
    PURE_BACK,
    PURE_TAIL_Q,
    PURE_HEAD_Q,
    // Last, past pure_answer's table of cases (see there).
    PURE_SQUARE_ROOT,
    PURE_TO  // `to integer! x`, `to float! x` of a number (the first operand: a datatype or an example)
};
struct PureFunction {
    u8 kind, type, arity;
};
// A native's entry is its slot less one.
static_assert(dt::native_slot("if") == ENTRY_IF + 1 && dt::native_slot("either") == ENTRY_EITHER + 1);
// What the value of a word computes as a step, kind PURE_NONE when nothing.
inline PureFunction pure_function(const Cell* v) {
    switch (type_of(v)) {
        case T_NATIVE:
            switch (v->data1 + 1) {
                case dt::native_slot("not"): return {PURE_NOT, 0, 1};
                case dt::native_slot("zero?"): return {PURE_ZERO, 0, 1};
                case dt::native_slot("positive?"): return {PURE_POSITIVE, 0, 1};
                case dt::native_slot("negative?"): return {PURE_NEGATIVE, 0, 1};
                case dt::native_slot("min"): return {PURE_MIN, 0, 2};
                case dt::native_slot("max"): return {PURE_MAX, 0, 2};
                case dt::native_slot("square-root"): return {PURE_SQUARE_ROOT, 0, 1};
                default: return {};
            }
        case T_ACTION:
            switch (v->data1 + 1) {
                case A_EVEN_Q: return {PURE_EVEN, 0, 1};
                case A_ODD_Q: return {PURE_ODD, 0, 1};
                case A_ABSOLUTE: return {PURE_ABSOLUTE, 0, 1};
                case A_LENGTH_Q: return {PURE_LENGTH, 0, 1};
                case A_TO: return {PURE_TO, 0, 2};
                case A_NEXT: return {PURE_NEXT, 0, 1};
                case A_BACK: return {PURE_BACK, 0, 1};
                case A_TAIL_Q: return {PURE_TAIL_Q, 0, 1};
                case A_HEAD_Q: return {PURE_HEAD_Q, 0, 1};
                default: return {};
            }
        case T_ROUTINE: {
            const Cell* rec = cells_of(buffer_of(v->data3));
            if (type_of(rec + FN_CODE) != T_INTEGER || type_of(rec + FN_OWNER) != T_INTEGER ||
                get_int(rec + FN_OWNER) != i32(T_LOGIC) || !g_routine_entry)
                return {};
            const i32 type = type_predicate_of(g_routine_entry(get_int(rec + FN_CODE)));
            return type < 0 ? PureFunction{} : PureFunction{PURE_TYPE, u8(type), 1};
        }
        default: return {};
    }
}
// The spec's typesets of such a function when its call checks nothing else (a built cache of
// `arity` evaluated arguments), else 0.
inline Node pure_typesets(const Cell* fn, u32 arity) {
    const Cell* cache = cache_cell(fn);
    if (type_of(cache) != T_BLOCK || (cache->data3 & (CACHE_BUILT | 0xFF)) != (CACHE_BUILT | arity) ||
        !(cache->header & CACHE_PLAIN))
        return 0;
    return cache->data2;
}
// Whether each of `arity` operands passes its typeset of `typesets` (pure_typesets').
__attribute__((always_inline)) inline bool pure_operands_pass(Node typesets, const Cell* args, u32 arity) {
    const Cell* ts = code_cells(typesets);
    for (u32 i = 0; i < arity; ++i)
        if (!typeset_has(ts + i, type_of(args + i))) return false;
    return true;
}
// square-root's answer: the native's float of an integer or a float (NaN below zero, as it
// answers); false for any other type.
__attribute__((noinline)) inline bool square_root_answer(const Cell* a, Cell* out) {
    const u32 t = type_of(a);
    if (t != T_INTEGER && t != T_FLOAT) return false;
    const double d = std::sqrt(t == T_INTEGER ? double(get_int(a)) : get_float(a));
    set_cell(out, T_FLOAT);
    set_float_payload(out, d);
    return true;
}
// to's answer for a number made an integer or a float (`to integer! (lo + hi) / 2`), as the
// two types' to handlers make them: the type named by a datatype or of an example value. A
// float out of the integers' range, NaN, and any other type or value are the action's (its
// error, or a value that allocates).
__attribute__((noinline)) inline bool to_answer(const Cell* a, const Cell* b, Cell* out) {
    const u32 type = type_of(a) == T_DATATYPE ? a->data1 : u32(type_of(a));
    const u32 t = type_of(b);
    if (type == T_INTEGER) {
        if (t == T_INTEGER) {
            *out = *b;
            return true;
        }
        if (t != T_FLOAT && t != T_PERCENT) return false;
        const double d = get_float(b);
        if (!(d <= 2147483647.0 && d >= -2147483648.0)) return false;
        set_cell(out, T_INTEGER, 0, u32(i32(std::trunc(d))));
        return true;
    }
    if (type != T_FLOAT || (t != T_INTEGER && t != T_FLOAT)) return false;
    const double d = t == T_INTEGER ? double(get_int(b)) : get_float(b);
    set_cell(out, T_FLOAT);
    set_float_payload(out, d);
    return true;
}
// The answer of a series position kind (PURE_NEXT and after) on a block or a string, as the
// series actions make it: next and back move the position by one while it stays within the
// series (a position past the tail stays where it is), tail? and head? test it. False for
// any other type, whose handlers are other types' own.
// The answer itself, the series' length given: inline in the call plans' block answers too.
__attribute__((always_inline)) inline void position_answer_of(u8 kind, const Cell* a, i64 total, Cell* out) {
    const i64 head = series_head(a);
    switch (kind) {
        case PURE_NEXT:
        case PURE_BACK: {
            const i64 at = kind == PURE_NEXT ? head + 1 : head - 1;
            Cell c = *a;
            if (kind == PURE_NEXT ? at >= 0 && at <= total : head > 0) c.data1 = u32(i32(at));
            *out = c;
            return;
        }
        case PURE_TAIL_Q: set_cell(out, T_LOGIC, head >= total); return;
        default: set_cell(out, T_LOGIC, head == 0); return;
    }
}
__attribute__((noinline)) inline bool series_position_answer(u8 kind, const Cell* a, Cell* out) {
    const u32 t = type_of(a);
    if (t != T_BLOCK && t != T_STRING) return false;
    position_answer_of(kind, a, series_length(series_node(a)), out);
    return true;
}
// The answer of `kind` (type: PURE_TYPE's) on a (and b) into *out (which may be a); false,
// nothing written, when the native would answer otherwise than here or fail.
__attribute__((always_inline)) inline bool pure_answer(u8 kind, u8 type, const Cell* a, const Cell* b, Cell* out) {
    const u32 t = type_of(a);
    if (t == T_UNSET) return false;
    switch (kind) {
        case PURE_TYPE: set_cell(out, T_LOGIC, t == type); return true;
        case PURE_NOT: set_cell(out, T_LOGIC, !value_true(a)); return true;
        case PURE_ZERO:
        case PURE_POSITIVE:
        case PURE_NEGATIVE: {
            // NaN is neither: as the natives compare.
            const double d = t == T_INTEGER ? double(get_int(a)) : t == T_FLOAT ? get_float(a) : -0.0;
            if (t != T_INTEGER && t != T_FLOAT) return false;
            set_cell(out, T_LOGIC, kind == PURE_ZERO ? d == 0.0 : kind == PURE_POSITIVE ? d > 0.0 : d < 0.0);
            return true;
        }
        case PURE_EVEN:
        case PURE_ODD:
            if (t != T_INTEGER) return false;
            set_cell(out, T_LOGIC, ((a->data2 & 1) == 0) == (kind == PURE_EVEN));
            return true;
        case PURE_ABSOLUTE: {
            Cell c = *a;
            if (t == T_INTEGER) {
                if (get_int(a) == INT32_MIN) return false;  // the action's overflow error
                c.data2 = u32(get_int(a) < 0 ? -get_int(a) : get_int(a));
            } else if (t == T_FLOAT) {
                c.data3 &= 0x7FFFFFFFu;
            } else {
                return false;
            }
            *out = c;
            return true;
        }
        case PURE_LENGTH: {
            // A string's buffer holds its characters in one width: its units are characters.
            if (t != T_BLOCK && t != T_STRING) return false;
            const i32 head = series_head(a);
            const SeriesBuffer* buffer = series_buffer(a);
            const i32 total = i32((buffer->tail - buffer->offset) >> unit_shift(buffer->unit()));
            if (head < 0 || head > total) return false;
            set_cell(out, T_INTEGER, 0, u32(total - head));
            return true;
        }
        case PURE_MIN:
        case PURE_MAX: {
            // Integers alone: the other operand wins only when strictly greater (max) or lesser.
            if (t != T_INTEGER || type_of(b) != T_INTEGER) return false;
            const bool other = kind == PURE_MAX ? get_int(b) > get_int(a) : get_int(b) < get_int(a);
            *out = other ? *b : *a;
            return true;
        }
        // PURE_SQUARE_ROOT and PURE_TO past the switch's table: a case of its own made the
        // other kinds' steps longer (collatz's even? +2.6 %), and a kind inside the table's
        // range that goes to its default takes an extra jump (to +2 instructions a step).
        case PURE_NEXT:
        case PURE_BACK:
        case PURE_TAIL_Q:
        case PURE_HEAD_Q: return series_position_answer(kind, a, out);
        default: return kind == PURE_SQUARE_ROOT ? square_root_answer(a, out) : to_answer(a, b, out);
    }
}
// The value of an op or action word: from the global context at index `index` (the global
// context grows: its values are read through the current view), else through its cell.
// What a plan reads where a word has no slot: an unset value, which no step takes (the
// steps then need no test for a missing slot beside their tests of the value).
constexpr Cell NO_SLOT = {T_UNSET, 0, 0, 0};
__attribute__((always_inline)) inline const Cell* slot_or_none(const Cell* slot) { return slot ? slot : &NO_SLOT; }
__attribute__((always_inline)) inline const Cell* plan_global(u32 index, const Cell* word) {
    const GlobalValuesView view = g_global_values_view;
    if (index < view.length) [[likely]] return view.cells + index;
    return index == NO_GLOBAL ? slot_or_none(word_slot(word)) : &NO_SLOT;
}

// A PS_PURE step on its arity's operands from args: the word's value and the operands
// checked, the answer into args[0]; false when anything is not as planned.
template <class P>
__attribute__((noinline)) bool pure_step(const P& p, const PlanStep& s, Cell* args) {
    const PureStep& q = s.pure;
    const Cell* fn = plan_global(q.global, p.cells + s.cell);
    if (type_of(fn) != q.value_type || fn->data1 != q.value_data1 || fn->data3 != q.record) return false;
    if (!pure_operands_pass(q.typesets, args, q.arity)) return false;
    return pure_answer(q.kind, q.type, args, args + 1, args);
}

// A PS_COND step on its condition: PLAN_BRANCH when a block is to run, PLAN_DONE when none
// is (the conditional's none at *condition), PLAN_FAIL when the word's value is not as
// planned or the general steps would raise. Out of line, as PS_PURE's: the steps' switch
// is inlined into every loop's runner, whose registers they would take.
template <class P>
__attribute__((noinline)) PlanResult cond_step(const P& p, const PlanStep& s, Cell* condition) {
    const CondStep& c = s.cond;
    const Cell* fn = plan_global(c.global, p.cells + s.cell);
    if (type_of(fn) != T_NATIVE || fn->data1 != c.entry || fn->data3 != c.record) return PLAN_FAIL;
    // As run_conditional decides: either refuses an unset condition (the general steps raise
    // the error), if and unless answer none for a block not run.
    if (c.entry == ENTRY_EITHER) {
        if (type_of(condition) == T_UNSET) return PLAN_FAIL;
    } else if (value_true(condition) != (c.entry == ENTRY_IF)) {
        set_cell(condition, T_NONE);
        return PLAN_DONE;
    }
    return PLAN_BRANCH;
}

// A conditional's choice or jump as a PS_LOGIC step (see LOGIC_CHOICE), on the condition *v:
// 1 to jump by the step's skip, 0 to go on (the condition dropped), -1 when PS_COND's step
// would refuse.
// Decided here as cond_step decides, not through it: the step's copy and the call cost a
// choice half of what it spent.
template <class P>
__attribute__((noinline)) i32 choice_step(const P& p, const PlanStep& s, Cell* v) {
    const LogicStep& l = s.logic;
    if (l.flags & LOGIC_JUMP) return 1;
    const Cell* fn = plan_global(l.global, p.cells + s.cell);
    if (type_of(fn) != T_NATIVE || fn->data1 != l.entry || fn->data3 != l.record) return -1;
    // Either refuses an unset condition (the general steps raise the error).
    if (l.entry == ENTRY_EITHER) return type_of(v) == T_UNSET ? -1 : !value_true(v);
    if (value_true(v) == (l.entry == ENTRY_IF)) return 0;
    set_cell(v, T_NONE);
    return 1;
}

// A word a step reads (see WordRef): the running function's word in its window, else the
// global word at its index, else through its cell.
template <class P>
__attribute__((always_inline)) inline const Cell* plan_word(const P& p, u8 cell, const WordRef& w) {
    if (w.context) return g_running_context == w.context ? g_running_values + w.index : slot_or_none(word_slot(p.cells + cell));
    return plan_global(w.index, p.cells + cell);
}

// The element a block path's read reaches from `series` by `index`, or null when the general
// walk would do anything but read it: a series that is no block, a selector that is no
// integer (a paren's float, string or word is a search there), an index outside the block,
// an element that is a function (called by the walk) or unset. Out of line and no template:
// more places that inline block_element had the compiler call it from the runners' picks.
__attribute__((noinline)) inline const Cell* path_element(const Cell* series, const Cell* index) {
    if (type_of(series) != T_BLOCK || type_of(index) != T_INTEGER) return nullptr;
    const Cell* element = block_element(series, get_int(index));
    return element && is_plain_word_value(type_of(element)) ? element : nullptr;
}

// A PS_ELEMENT step's refusal by its usual path (element_step's plan and step, the series
// and selector as it read them): for a step with ELEMENT_PAREN (`series` the paren's value on the stack's
// top, the series below it), the element, written over the series too; else null, as when
// path_element refuses. No interprocedural changes: with fewer arguments, or others, the
// compiler moved element_step's values into other registers on its usual path, an
// instruction or two a step (search_tree +0.2 to +0.4 %).
template <class P>
__attribute__((noipa)) const Cell* paren_element(const P&, const PlanStep& s, const Cell* series, const Cell*) {
    if (!(s.element.flags & ELEMENT_PAREN)) return nullptr;
    Cell* top = const_cast<Cell*>(series);  // the runner's stack
    // path_element's tests, read in place: its call was a third of the step.
    if (type_of(top - 1) != T_BLOCK || type_of(top) != T_INTEGER) return nullptr;
    const Cell* element = block_element_inline(top - 1, get_int(top));
    if (!element || !is_plain_word_value(type_of(element))) return nullptr;
    top[-1] = *element;
    return element;
}

// A PS_ELEMENT step's element (the series at stack[top] with ELEMENT_OF), or null when the
// general walk would do anything but read it (see path_element). Out of line, as PS_PURE's.
// A paren selector's step fails the first test and is answered by paren_element.
template <class P>
__attribute__((noinline)) const Cell* element_step(const P& p, const PlanStep& s, const Cell* stack, i32 top) {
    const ElementStep& e = s.element;
    const Cell* series = (e.flags & ELEMENT_OF) ? stack + top : plan_word(p, s.cell, e.head);
    const Cell* index = (e.flags & ELEMENT_GET) ? plan_word(p, e.selector_cell, e.selector) : p.cells + e.selector_cell;
    // Unlikely: the read then follows the tests, as it did before paren_element (a jump
    // more otherwise).
    if (type_of(series) != T_BLOCK || type_of(index) != T_INTEGER) [[unlikely]]
        return paren_element(p, s, series, index);
    const Cell* element = block_element(series, get_int(index));
    return element && is_plain_word_value(type_of(element)) ? element : nullptr;
}

// The element a path read on blocks reaches (`tree/1`, `v/:i`, `m/2/3`: `els`, its n cells
// from its head, a word holding a block, then integers or get-words holding them, each
// inside the block it selects from), when the general walk would only read it; null
// otherwise. The walk takes it, and the planner follows a path with it as its steps will.
inline const Cell* block_path_element(const Cell* els, i32 n) {
    if (type_of(els) != T_WORD) return nullptr;
    const Cell* at = word_slot(els);
    for (i32 i = 1; i < n; ++i) {
        const Cell* sel = els + i;
        const Cell* index = type_of(sel) == T_INTEGER ? sel : type_of(sel) == T_GET_WORD ? word_slot(sel) : nullptr;
        if (!at || type_of(at) != T_BLOCK || !index || type_of(index) != T_INTEGER) return nullptr;
        at = block_element(at, get_int(index));
    }
    return at && is_plain_word_value(type_of(at)) ? at : nullptr;
}

// A PS_LOGIC test of the value *v an expression of `all`'s or `any`'s block made: 1 when the
// native stops there (its answer left at *v: all's none at a false value, any's true value),
// 0 when it goes on (or, at the last test, answers *v, any's none for a false one), -1 when
// the word's value is not as planned or the value is unset (the general steps decide).
template <class P>
__attribute__((noinline)) i32 logic_step(const P& p, const PlanStep& s, Cell* v) {
    const LogicStep& l = s.logic;
    if (l.flags & (LOGIC_FIRST | LOGIC_CHOICE | LOGIC_JUMP)) {
        if (l.flags & (LOGIC_CHOICE | LOGIC_JUMP)) [[unlikely]]
            return choice_step(p, s, v);
        const Cell* fn = plan_global(l.global, p.cells + s.cell);
        if (type_of(fn) != T_NATIVE || fn->data1 != l.entry || fn->data3 != l.record) return -1;
    }
    if (type_of(v) == T_UNSET) return -1;
    const bool truth = value_true(v);
    if (l.entry == ENTRY_ALL) {
        if (truth) return 0;
        set_cell(v, T_NONE);
        return 1;
    }
    if (truth) return 1;
    if (l.flags & LOGIC_LAST) set_cell(v, T_NONE);
    return 0;
}

// A set-word's slot as a plan keeps it: a global word's index (the global context grows: the
// index is read into its current view at each write), NO_GLOBAL for any other binding.
inline u32 global_index(const Cell* w) {
    const Node ctx = word_context(w);
    return !ctx || ctx == g_global_context ? u32(word_index(w)) : NO_GLOBAL;
}

// A planned set-word's write: the global slot, else where assign_word_direct writes; false,
// nothing written, for the rest (the general steps then take the word).
__attribute__((always_inline)) inline bool write_planned_word(u32 global, const Cell* w, const Cell& value) {
    const GlobalValuesView view = g_global_values_view;
    if (global < view.length) {
        view.cells[global] = value;
        return true;
    }
    return assign_word_direct(w, &value);
}

// A cell's header and first payload word, as one number.
__attribute__((always_inline)) inline u64 head_words(const Cell* c) {
    u64 w;
    std::memcpy(&w, c, sizeof w);
    return w;
}

// An operand read in place (cells[cell], index `index`, the running function's context v);
// NO_SLOT when a global word's slot is gone or a local word has none. No type test: only
// numbers, money, pairs and tuples pass the inline arithmetic, and they are plain values.
template <Operand Kind, class P>
__attribute__((always_inline)) inline const Cell* plan_operand(const P& p, const PlanStep& s, u8 cell, u32 index) {
    if constexpr (Kind == OPERAND_LITERAL) return p.cells + cell;
    if constexpr (Kind == OPERAND_GLOBAL) {
        const GlobalValuesView view = g_global_values_view;
        return index < view.length ? view.cells + index : &NO_SLOT;
    }
    return g_running_context == s.binary.context ? g_running_values + index : slot_or_none(word_slot(p.cells + cell));
}

// An operator's or action's step (PS_OP or PS_ACTION + 4 * Left + Right): the word's value
// checked, the operands read, the answer on the stack's top; false when anything is not as
// planned or the inline arithmetic leaves the operands to the call.
// A float divided by a float or an integer (MATH_DIVIDE), or its remainder by one
// (MATH_REMAINDER: `(remainder a 97) < (remainder b 97)` over floats), once the inline
// arithmetic refused it: out of line, so that the steps' inlined arithmetic keeps its registers.
__attribute__((noinline, cold)) inline bool float_quotient_step(i32 code, const Cell* left, const Cell* right, Cell* out) {
    if (type_of(left) != T_FLOAT) return false;
    if (code == MATH_DIVIDE) return fast_float_quotient(left, right, out);
    return code == MATH_REMAINDER && fast_float_remainder(left, right, out);
}

// `Quotient`: a float's quotient is computed too (float_quotient_step), so that bodies such
// as `1.0 / (i + j)` run by their plans: in the instances of plans that call or hand over and
// of quiet calls. The others keep the inline arithmetic's refusal as it was: a plain body plan
// refused at a quotient is run by the former from then on (see refusal_state).
// `FloatPairs`: as fast_math_into's (the mixed runner's steps alone: in the quiet calls'
// instance the block cost the integer calls).
// `Fixed`: the word's value is known to be as planned (see plan_words_hold).
template <Operand Left, Operand Right, bool Action, bool Quotient, bool FloatPairs, class P, bool Fixed = false>
__attribute__((always_inline)) inline bool binary_step(const P& p, const PlanStep& s, Cell* stack, i32& top) {
    // Never planned: a left operand is read in place only when the right one is too.
    if constexpr (Left != OPERAND_STACK && Right == OPERAND_STACK) return false;
    const BinaryStep& b = s.binary;
    if constexpr (!Fixed) {
        const Cell* fn = plan_global(b.global, p.cells + s.cell);
        if constexpr (Action) {
            if (type_of(fn) != T_ACTION || fn->data1 != b.value_low || fn->data3 != b.value_high) return false;
        } else {
            if (head_words(fn) != (u64(b.value_high) << 32 | b.value_low)) return false;
        }
    }
    const Cell* right;
    if constexpr (Right == OPERAND_STACK) {
        right = stack + top;
        --top;
    } else {
        right = plan_operand<Right>(p, s, b.right_cell, b.right_index);
    }
    // A left operand on the stack takes the answer in place: with a separate place for the
    // answer, the loops' plans kept their stack's height in memory.
    Cell* out = nullptr;
    const Cell* left;
    if constexpr (Left == OPERAND_STACK) {
        left = stack + top;
    } else {
        left = plan_operand<Left>(p, s, b.left_cell, b.left_index);
        out = stack + ++top;
    }
    if constexpr (Left == OPERAND_STACK) out = stack + top;
    if constexpr (Action) {
        if (!(operand_kind(type_of(left)) & b.flags) || !((operand_kind(type_of(right)) << 3) & b.flags)) return false;
        if constexpr (Left == OPERAND_STACK) {
            if (fast_math_into<FloatPairs>(b.code, stack + top, right, stack + top)) return true;
        } else if (fast_math_into<FloatPairs>(b.code, left, right, out)) {
            return true;
        }
    } else {
        if constexpr (Left == OPERAND_STACK) {
            if (fast_apply<true, FloatPairs>(b.code, stack + top, right)) return true;
        } else if (fast_apply_into<true, FloatPairs>(b.code, left, right, out)) {
            return true;
        }
    }
    if constexpr (Quotient) return float_quotient_step(b.code, left, right, out);
    return false;
}

// The element a PS_PICK or PS_POKE step reads or writes: the action word still holding the
// record planned, the series word a block (for poke, one that no object owns, whose handlers
// must hear of the change), the index an integer inside it; else null. The typesets of the
// record were checked when the plan was made (a block and an integer pass them).
// `of`: the series made by the steps (PS_PICK_OF, PS_POKE_OF), else read from its word.
// `planned`: for poke, whether the block is code a plan keeps a copy of (SB_PLANNED).
// `Fixed`: the action word's value is known to be as planned (see plan_words_hold).
template <bool Poke, class P, bool Fixed = false>
__attribute__((always_inline)) inline Cell* plan_element(const P& p, const PlanStep& s, const Cell* index,
                                                         const Cell* of = nullptr, bool* planned = nullptr) {
    const SeriesStep& q = s.series;
    if constexpr (!Fixed) {
        const Cell* fn = plan_global(q.global, p.cells + s.cell);
        if (type_of(fn) != T_ACTION || fn->data1 != u32(Poke ? A_POKE : A_PICK) - 1 || fn->data3 != q.record)
            return nullptr;
    }
    const Cell* series = of                                                            ? of
                         : !q.series_context ? plan_global(q.series_index, p.cells + q.series_cell)
                         : g_running_context == q.series_context ? g_running_values + q.series_index
                                                                 : slot_or_none(word_slot(p.cells + q.series_cell));
    if (type_of(series) != T_BLOCK || type_of(index) != T_INTEGER) return nullptr;
    if constexpr (Poke) {
        const u32 flags = buffer_of(series_node(series))->flags;
        if (flags & SB_OWNED) return nullptr;
        *planned = flags & SB_PLANNED;
    }
    return const_cast<Cell*>(block_element_inline(series, get_int(index)));
}

// A PS_POKE step (Of: PS_POKE_OF, the series below the index): false with nothing written
// when the general steps must poke.
template <bool Of, class P, bool Fixed = false>
__attribute__((always_inline)) inline bool poke_step(const P& p, const PlanStep& s, Cell* stack, i32& top) {
    bool planned;
    Cell* element = plan_element<true, P, Fixed>(p, s, stack + top - 1, Of ? stack + top - 2 : nullptr, &planned);
    const u64 takes = u64(s.series.value_types_high) << 32 | s.series.value_types_low;
    // Code a plan was made from (maybe this very body, whose later steps would run stale):
    // the general steps write it and go on from there.
    if (!element || planned || !((takes >> (type_of(stack + top) & 63)) & 1)) return false;
    const Cell value = whole_cell(stack[top]);
    *element = value;
    top -= Of ? 2 : 1;
    if (s.series.drop) --top;
    else stack[top] = value;
    return true;
}

// A PS_PICK_TEXT step: the character at the index into `out`, as the action answers it;
// false for anything else, an index outside the string among them (the action's none). Out
// of line, as a step of its own: a test in PS_PICK's case cost the block's picks registers.
template <class P>
__attribute__((noinline)) bool plan_text_element(const P& p, const PlanStep& s, const Cell* index, Cell* out) {
    const SeriesStep& q = s.series;
    const Cell* fn = plan_global(q.global, p.cells + s.cell);
    if (type_of(fn) != T_ACTION || fn->data1 != u32(A_PICK) - 1 || fn->data3 != q.record) return false;
    const Cell* series = !q.series_context ? plan_global(q.series_index, p.cells + q.series_cell)
                         : g_running_context == q.series_context ? g_running_values + q.series_index
                                                                 : slot_or_none(word_slot(p.cells + q.series_cell));
    if (type_of(series) != T_STRING || type_of(index) != T_INTEGER || series_head(series) < 0) return false;
    u32 cp;
    if (!string_char_in(series, get_int(index), &cp)) return false;
    set_cell(out, T_CHAR, 0, cp);
    return true;
}

// A PS_SET_FIELD or PS_SET_ELEMENT step, the value at stack[0], the path's cells checked by
// a PS_PAREN step before: true once written, else false with nothing written (see PlanOp).
// Out of line, as PS_PURE's: inline, its look-up took registers from every body's steps.
template <class P>
__attribute__((noinline)) bool set_path_step(const P& p, const PlanStep& s, const Cell* stack) {
    if (type_of(stack) == T_UNSET) return false;
    if (s.op == PS_SET_FIELD && (s.field.flags & FIELD_WORD)) {
        // As set_word_in_context writes it; an object given a change handler since the plan
        // was made hears the set through the general steps.
        const Cell* c = context_cell(s.field.context);
        const Cell* owner = c + 1;
        if (is_object_type(type_of(owner)) && owner->data3) return false;
        SeriesBuffer* vb = buffer_of(c->data2);
        if (s.field.index >= u32((vb->tail - vb->offset) >> 4)) return false;
        write_field(hashtable_of(c->data1)->block, i32(s.field.index), cells_of(vb) + s.field.index, whole_cell(stack[0]));
        return true;
    }
    if (s.op == PS_SET_FIELD) {
        const Cell* obj;
        Node words;
        i32 index;
        Cell* slot = plan_field<P, false>(p, s, obj, words, index);
        if (!slot || obj->data3) return false;
        write_field(words, index, slot, whole_cell(stack[0]));
        return true;
    }
    const ElementStep& e = s.element;
    // Without ELEMENT_OF the path is `word/selector`: the head's cell is before the selector's.
    const Cell* block = (e.flags & ELEMENT_OF) ? stack + 1 : plan_word(p, u8(e.selector_cell - 1), e.head);
    const Cell* index = (e.flags & ELEMENT_PAREN)  ? stack + 1 + (e.flags & ELEMENT_OF)
                        : (e.flags & ELEMENT_GET) ? plan_word(p, e.selector_cell, e.selector)
                                                  : p.cells + e.selector_cell;
    if (type_of(block) != T_BLOCK || (series_buffer(block)->flags & (SB_OWNED | SB_PLANNED)) ||
        type_of(index) != T_INTEGER)
        return false;
    Cell* element = const_cast<Cell*>(block_element(block, get_int(index)));
    if (!element) return false;
    *element = whole_cell(stack[0]);
    return true;
}

// A body plan's PS_SET `set` of the running function's word, done by the operator's or
// action's step that made its value (which is a number, a logic value, money, a pair or a
// tuple: never unset), so that the set's own step is skipped; false when the running
// context is another (the set's step then writes as it always does).
__attribute__((always_inline)) inline bool set_local_now(const PlanStep& set, Cell* stack, i32& top) {
    if (g_running_context != set.set.context) return false;
    g_running_values[set.set.index] = whole_cell(stack[0]);
    top = -1;
    return true;
}

// A body's set-path's own field as its value's first step found it (PS_TARGET), for the
// expression's PS_SET_FIELD. Written before it is read: a run starts at an expression's first
// step, and PS_TARGET is the first of its value's steps. Not a local of the runner: set at
// every run's entry, it cost every plan that calls.
struct SetTarget {
    Cell* slot;
    const Cell* obj;
    Node words;
    i32 index;
};
inline SetTarget g_set_target;
// A PS_EXIT step's value (return's), kept for plan_exit past its runner's frame.
inline Cell g_exit_value;

// A PS_LOOP step (body_plans.cpp): PLAN_DONE when it ran the loop and the plan goes on after
// it (the loop's value at stack[0] when it is the block's), PLAN_GENERAL when nothing was
// done (the general steps make the expression, as a PS_GENERAL's), PLAN_STOPPED when the
// loop ran and the steps stop there: the answer for body_by_plan in g_loop_answer, or
// LOOP_RESUME when the code epoch moved meanwhile and the code is still as the copy holds it
// (the steps after it then go on out of line, comparing their parens and paths: see
// body_after_stop).
constexpr i32 LOOP_RESUME = INT32_MIN + 1;
struct BodyPlan;
PlanResult loop_step(const BodyPlan& p, const PlanStep& s, Cell* stack);
extern i32 g_loop_answer;

// The steps after the copy was found the same; the value into stack[0] (PLAN_STACK cells).
// `field` is a set-path's own slot (PS_TARGET), null for a set-word.
// Body: a body plan's steps (with PS_SET); `at` is then left at the step that answered.
// `checked`: the code is known to be as the copy holds it (the series compares are skipped).
// `from`, `top`: a body plan's steps go on from the step after a conditional's (see
// run_body_steps), with the branch's value at stack[top].
// `Paths`: the plan may hold PS_ELEMENT and PS_LOGIC steps (a set-path's never does: their
// out-of-line calls cost its loops' runner, objects' `o/x: o/x + o/y`, registers).
// `Quotient`: a float's quotient is computed by the steps too (see binary_step).
// `Writes`: the plan may hold set-paths' writes (a quiet callee's never does).
// `Fixed`: the words of its operators', actions', picks' and pokes' steps are known to hold
// the values planned (see FixedWords): their steps skip the test.
// A PS_APPEND step, the series at args[0] and the value at args[1]: PLAN_DONE with the block
// at its head in args[0], else the refusal with nothing written (see PlanOp). Out of line,
// as PS_PURE's.
template <class P>
__attribute__((noinline)) PlanResult append_step(const P& p, const PlanStep& s, Cell* args) {
    const SeriesStep& q = s.series;
    const Cell* fn = plan_global(q.global, p.cells + s.cell);
    if (type_of(fn) != T_ACTION || fn->data1 != u32(A_APPEND) - 1 || fn->data3 != q.record) return PLAN_FAIL;
    const u32 t = type_of(args + 1);
    const u64 takes = u64(q.value_types_high) << 32 | q.value_types_low;
    // A block's cells are spliced by the general steps.
    if (type_of(args) != T_BLOCK || !((takes >> (t & 63)) & 1) || is_cell_series_type(t)) return PLAN_FAIL;
    SeriesBuffer* b = series_buffer(args);
    // An owner's handler must hear of the change; code a plan keeps is the general steps' to
    // write (they move the code epoch on).
    if (b->flags & (SB_OWNED | SB_PLANNED)) return PLAN_FAIL;
    if (b->tail + sizeof(Cell) > b->data_end()) return PLAN_GENERAL;
    *at<Cell>(b->tail) = whole_cell(args[1]);
    b->tail += sizeof(Cell);
    args[0].data1 = 0;
    return PLAN_DONE;
}

// Whether any of the steps may move the code epoch on when run (see CallOfStep::epoch_kept).
inline bool steps_may_edit(const PlanStep* steps, i32 n) {
    for (i32 i = 0; i < n; ++i)
        switch (steps[i].op) {
            case PS_POKE: case PS_POKE_OF: case PS_APPEND: case PS_SET_ELEMENT: case PS_SET_FIELD:
            case PS_COND: case PS_GENERAL: case PS_LOOP: case PS_EXIT:
                return true;
            default:
                break;
        }
    return false;
}

// The words whose values a plan's operators', actions', picks' and pokes' steps test at every
// step (see binary_step, plan_element), kept once each when the plan is made, so that rounds
// running nothing but the plan's steps (no call, hand-over, collection or tracer) can test
// them once when they start: in such rounds nothing but the plan's own set-words can rebind
// a global word. `count` 0: the rounds keep the steps' tests (a word bound elsewhere than
// the global context, more words than kept here, or one the plan's set-words write).
struct FixedWords {
    static constexpr u8 WORDS = 6;
    struct Word {
        u32 global;
        u32 low, high;  // an op's header and entry (its head_words), an action's entry and record
        bool op;
    };
    Word words[WORDS];
    u8 count;
    u64 globals;  // their indexes' low bits (bit i & 63), for a quick test of a set's word
    // Made from the plan's steps.
    void make(const PlanStep* steps) {
        count = 0;
        globals = 0;
        for (const PlanStep* s = steps; s->op != PS_DONE; ++s) {
            Word w;
            if (is_binary_step(s->op)) {
                w = {s->binary.global, s->binary.value_low, s->binary.value_high, s->op < PS_ACTION};
            } else if (s->op == PS_PICK || s->op == PS_PICK_OF || s->op == PS_POKE || s->op == PS_POKE_OF) {
                const bool poke = s->op == PS_POKE || s->op == PS_POKE_OF;
                w = {s->series.global, u32(poke ? A_POKE : A_PICK) - 1, s->series.record, false};
            } else {
                continue;
            }
            if (w.global == NO_GLOBAL) return refuse();
            bool known = false;
            for (u8 k = 0; k < count; ++k) {
                if (words[k].global != w.global) continue;
                // The same word planned as two values: the steps' own tests decide.
                if (words[k].low != w.low || words[k].high != w.high || words[k].op != w.op) return refuse();
                known = true;
            }
            if (known) continue;
            if (count == WORDS) return refuse();
            words[count++] = w;
        }
        for (const PlanStep* s = steps; s->op != PS_DONE; ++s)
            if (s->op == PS_SET)
                for (u8 k = 0; k < count; ++k)
                    if (words[k].global == s->set.global) return refuse();
        for (u8 k = 0; k < count; ++k) globals |= u64(1) << (words[k].global & 63);
    }
    void refuse() { count = globals = 0; }
    // Whether every word holds the value planned now.
    bool hold() const {
        const GlobalValuesView view = g_global_values_view;
        for (u8 k = 0; k < count; ++k) {
            const Word& w = words[k];
            if (w.global >= view.length) return false;
            const Cell* fn = view.cells + w.global;
            if (w.op ? head_words(fn) != (u64(w.high) << 32 | w.low)
                     : type_of(fn) != T_ACTION || fn->data1 != w.low || fn->data3 != w.high)
                return false;
        }
        return true;
    }
};

template <class P, bool Body = false, bool Calls = false, bool Paths = true, bool Quotient = false, bool Writes = true,
          bool Fixed = false>
__attribute__((always_inline)) inline PlanResult run_plan_steps(const P& p, const Cell* field, Cell* stack,
                                                                const PlanStep** at, bool checked,
                                                                const PlanStep* from = nullptr, i32 top = -1) {
    const PlanStep* s = Body && from ? from : p.steps;
    // Stored once, on the way out.
    struct Last {
        const PlanStep** at;
        const PlanStep*& s;
        __attribute__((always_inline)) ~Last() {
            if (Body) *at = s;
        }
    } last{at, s};
    for (;; ++s) {
        switch (s->op) {
            case PS_LIT:
                stack[++top] = p.cells[s->cell];
                break;
            case PS_GLOBAL: {
                const GlobalValuesView view = g_global_values_view;
                if (s->word.index >= view.length) return PLAN_FAIL;
                const Cell* v = view.cells + s->word.index;
                if (!is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_LOCAL:
            case PS_WORD: {
                const Cell* v = s->op == PS_LOCAL && g_running_context == s->word.context
                                    ? g_running_values + s->word.index
                                    : word_slot(p.cells + s->cell);
                if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_LOCAL_END: {
                const WordEndStep& w = s->word_end;
                const Node running = g_running_context;
                const Cell* v = running == w.context ? g_running_values + w.index : word_slot(p.cells + s->cell);
                if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                const Cell* end = w.end_context && running == w.end_context
                                      ? g_running_values + w.end_index
                                      : plan_global(w.end_global, p.cells + w.end_cell);
                if (type_of(end) == T_OP) return PLAN_STALE;
                stack[++top] = *v;
                break;
            }
            case PS_PATH: {
                if (!checked && !same_series(p.cells + s->cell, p.cells + s->field.copy, 2)) return PLAN_STALE;
                const Cell* obj;
                Node words;
                i32 index;
                const Cell* v = plan_field<P, !Body>(p, *s, obj, words, index);
                // Stricter than the walk's test (an op in a field fails too): a failure only
                // sends the value to the general steps.
                if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                stack[++top] = *v;
                break;
            }
            case PS_TARGET:
                if (!checked && !same_series(p.cells + s->cell, p.cells + s->field.copy, 2)) return PLAN_STALE;
                if constexpr (Body && Writes) {
                    // A body plan's: read as PS_PATH reads, the place noted for the
                    // expression's PS_SET_FIELD. Only the runner of plans that write has them
                    // (the others' case is left as it was: a change there cost the quiet calls).
                    const Cell* obj;
                    Node words;
                    i32 index;
                    Cell* v = plan_field<P, false>(p, *s, obj, words, index);
                    if (!v || !is_plain_word_value(type_of(v))) return PLAN_FAIL;
                    g_set_target = {v, obj, words, index};
                    stack[++top] = *v;
                    break;
                }
                if (!is_plain_word_value(type_of(field))) return PLAN_FAIL;
                stack[++top] = *field;
                break;
#define KEL_PLAN_BINARY(L, R)                                                              \
    case PS_OP + 4 * (L) + (R):                                                            \
        if (!binary_step<Operand(L), Operand(R), false, Quotient, Body && Calls, P, Fixed>(p, *s, stack, top)) return PLAN_FAIL; \
        if (Body && (s->binary.flags & SET_FOLLOWS) && set_local_now(s[1], stack, top)) ++s; \
        break;                                                                             \
    case PS_ACTION + 4 * (L) + (R):                                                        \
        if (!binary_step<Operand(L), Operand(R), true, Quotient, Body && Calls, P, Fixed>(p, *s, stack, top)) return PLAN_FAIL;  \
        if (Body && (s->binary.flags & SET_FOLLOWS) && set_local_now(s[1], stack, top)) ++s; \
        break;
#define KEL_PLAN_BINARY_ROW(L) KEL_PLAN_BINARY(L, 0) KEL_PLAN_BINARY(L, 1) KEL_PLAN_BINARY(L, 2) KEL_PLAN_BINARY(L, 3)
            KEL_PLAN_BINARY_ROW(OPERAND_STACK)
            KEL_PLAN_BINARY_ROW(OPERAND_LITERAL)
            KEL_PLAN_BINARY_ROW(OPERAND_GLOBAL)
            KEL_PLAN_BINARY_ROW(OPERAND_LOCAL)
#undef KEL_PLAN_BINARY_ROW
#undef KEL_PLAN_BINARY
            case PS_NOT_OP: {
                const WordStep& w = s->word;
                const Cell* v = w.context && g_running_context == w.context ? g_running_values + w.index
                                                                            : plan_global(w.global, p.cells + s->cell);
                if (type_of(v) == T_OP) return PLAN_STALE;
                break;
            }
            case PS_PARENS:
                if (checked) {
                    s += s->paren.skip;
                    break;
                }
                [[fallthrough]];
            case PS_PAREN:
                if (!checked && !same_series(p.cells + s->cell, p.cells + s->paren.copy, s->paren.count))
                    return PLAN_STALE;
                break;
            case PS_DROP:
                --top;
                break;
            case PS_CALL:
                // Only the plans run by run_call_plan have PS_CALL steps: the others make no
                // call, and keep the layout they had before there were any.
                if constexpr (Calls) {
                    const CallOfStep& c = s->call;
                    const Cell* fn = c.context && g_running_context == c.context
                                         ? g_running_values + c.index
                                         : plan_global(c.global, p.cells + s->cell);
                    // Another function (a call site that calls several in turn) is taken when
                    // it takes as many arguments as the plan made: the rest is
                    // quiet_function_call's to check. The one planned is called as kept.
                    // A refusal here a body plan's runner may hand over (see CALL_HAND_OVERS).
                    u32 site = c.site;
                    if (head_words(fn) != (u64(c.fn_context) << 32 | c.fn_header) || fn->data3 != c.record)
                        [[unlikely]] {
                        if (type_of(fn) != T_FUNCTION || quiet_arity(fn) != i32(c.arity)) return PLAN_FAIL;
                        site = NO_SITE;
                    }
                    top -= c.arity;
                    Cell* args = stack + top + 1;
                    const QuietCall r = site < PLAN_SITES ? quiet_planned_call(p.sites[site], fn, args, args)
                                                          : quiet_function_call(fn, args, args);
                    if (r != CALL_DONE) return PLAN_FAIL;
                    ++top;
                    break;
                }
                return PLAN_FAIL;
            case PS_PICK: {
                const Cell* element = plan_element<false, P, Fixed>(p, *s, stack + top);
                if (!element) return PLAN_FAIL;
                stack[top] = *element;
                break;
            }
            case PS_PICK_OF: {
                const Cell* element = plan_element<false, P, Fixed>(p, *s, stack + top, stack + top - 1);
                if (!element) return PLAN_FAIL;
                stack[--top] = *element;
                break;
            }
            case PS_PICK_TEXT:
                // A body plan's alone: a case in the set-word plans' runner cost their steps.
                if constexpr (Body) {
                    if (!plan_text_element(p, *s, stack + top, stack + top)) return PLAN_FAIL;
                    break;
                }
                return PLAN_FAIL;
            // Each its own case: the series' place and the stack's height are then constants.
            case PS_POKE:
                if constexpr (Body) {
                    if (!poke_step<false, P, Fixed>(p, *s, stack, top)) return PLAN_FAIL;
                    break;
                }
                return PLAN_FAIL;
            case PS_POKE_OF:
                if constexpr (Body) {
                    if (!poke_step<true, P, Fixed>(p, *s, stack, top)) return PLAN_FAIL;
                    break;
                }
                return PLAN_FAIL;
            case PS_PURE: {
                const i32 first = top + 1 - s->pure.arity;
                if (!pure_step(p, *s, stack + first)) return PLAN_FAIL;
                top = first;
                break;
            }
            case PS_GENERAL:
                // Only body plans run by run_mixed_steps have them (see PLAN_MIXED).
                if constexpr (Body && Calls) return PLAN_GENERAL;
                return PLAN_FAIL;
            case PS_EXIT:
                // The same; the runner's frame is gone when the exit starts (see plan_exit).
                if constexpr (Body && Calls) {
                    g_exit_value = whole_cell(stack[0]);
                    return PLAN_GENERAL;
                }
                return PLAN_FAIL;
            case PS_COND:
                if constexpr (Body) {
                    const PlanResult r = cond_step(p, *s, stack + top);
                    if (r != PLAN_DONE) return r;
                    break;
                }
                return PLAN_FAIL;
            case PS_ELEMENT: {
                if constexpr (!Paths) return PLAN_FAIL;
                const Cell* element = element_step(p, *s, stack, top);
                if (!element) return PLAN_FAIL;
                top += !(s->element.flags & ELEMENT_OF);
                stack[top] = *element;
                break;
            }
            case PS_LOGIC: {
                if constexpr (!Paths) return PLAN_FAIL;
                const i32 r = logic_step(p, *s, stack + top);
                if (r < 0) return PLAN_FAIL;
                if (r) s += s->logic.skip;
                else if (!(s->logic.flags & LOGIC_LAST)) --top;
                break;
            }
            case PS_SET_FIELD:
                if constexpr (Body && Writes) {
                    // Where the value's first step found the field: the head word, the object
                    // and its values are as that step left them (see FIELD_TARGET).
                    if (s->field.flags & FIELD_TARGET) {
                        const SetTarget& target = g_set_target;
                        if (type_of(stack) == T_UNSET || target.obj->data3) return PLAN_FAIL;
                        write_field(target.words, target.index, target.slot, whole_cell(stack[0]));
                        top = -1;
                        break;
                    }
                }
                [[fallthrough]];
            case PS_SET_ELEMENT:
                if constexpr (Body && Writes) {
                    if (!set_path_step(p, *s, stack)) return PLAN_FAIL;
                    top = -1;
                    break;
                }
                return PLAN_FAIL;
            case PS_APPEND:
                // Only body plans run by run_mixed_steps have them (see PLAN_MIXED).
                if constexpr (Body && Calls && Writes) {
                    const PlanResult r = append_step(p, *s, stack + top - 1);
                    if (r != PLAN_DONE) return r;
                    top -= s->series.drop ? 2 : 1;
                    break;
                }
                return PLAN_FAIL;
            case PS_LOOP:
                // Only body plans run by run_mixed_steps have them, as PS_GENERAL.
                if constexpr (Body && Calls) {
                    const PlanResult r = loop_step(p, *s, stack);
                    if (r != PLAN_DONE) [[unlikely]]
                        return r;
                    // The loop's value is at stack[0] when it is the block's.
                    top = i32(s->loop.last) - 1;
                    break;
                }
                return PLAN_FAIL;
            case PS_SET:
                // A body plan's alone.
                if constexpr (Body) {
                    if (type_of(stack) == T_UNSET) return PLAN_FAIL;
                    const Cell value = whole_cell(stack[0]);
                    if (s->set.context && g_running_context == s->set.context)
                        g_running_values[s->set.index] = value;
                    else if (!write_planned_word(s->set.global, p.cells + s->cell, value))
                        return PLAN_FAIL;
                    top = -1;
                    break;
                }
                return PLAN_FAIL;
            case PS_DONE:
                // A body's last value may be unset (an unset cell in the code is pushed as it
                // stands); a set-word's is refused.
                if constexpr (Body) return PLAN_DONE;
                return type_of(stack) == T_UNSET ? PLAN_FAIL : PLAN_DONE;
            default:
                // Every code a plan holds has its case: no bounds test before the jump.
                __builtin_unreachable();
        }
    }
}

// Whether the code still holds the plan's outer cells at pos.
template <class P>
__attribute__((always_inline)) inline bool plan_fits(const P& p, Node code, i32 pos) {
    SeriesBuffer* b = buffer_of(code);
    const i32 length = i32((b->tail - b->offset) >> 4);
    return (p.to_end ? pos + p.outer == length : pos + p.outer <= length) && same_cells(cells_of(b) + pos, p.cells, p.outer);
}
// The same, known at once when the plan's last full check was at this epoch (`checked` says
// so: the steps then skip their parens' and paths' compares too). A run that succeeds notes
// the epoch: plans move none, so it is still the one the run checked at.
template <class P>
__attribute__((always_inline)) inline bool plan_current(const P& p, Node code, i32 pos, bool& checked) {
    checked = p.checked == g_code_epoch;
    return checked || plan_fits(p, code, pos);
}

// ---- making a plan ----

// Conditionals open at once in a body plan's blocks (a block's conditional whose blocks hold
// one...): deeper ones are the general steps'.
constexpr i32 BRANCH_DEPTH = 4;
// Whether a conditional's block (a block cell) could be run by a body plan of its own, as it
// stands: an empty block can (its value is unset); one that holds a conditional can when
// that conditional's blocks can, BRANCH_DEPTH levels down at most.
bool branch_plannable(const Cell& block);
// Whether a block branch_plannable refused runs by a plan of its own when chosen (as a loop's
// round does, see run_branch): its expressions all made by steps but loop natives' calls
// (PS_LOOP), and its plan worth its hand-overs. Such a block costs its conditional the
// look-up of that plan, not a hand-over to the general steps.
bool branch_loops_planned(const Cell& block);
// Whether a block or paren (its cell) holds a word whose value is a function, itself or in a
// paren up to `depth` levels down, that no body plan calls as a step: one whose body has no
// ready plan that calls nothing (callee_ready's answer for the first such word, CALL_DONE
// when there is none). A body whose conditional's block calls such a function (`either none?
// t/1 [1] [1 + check t/2]`) is tried again every so many calls, and this answers before the
// block's planner runs; a block calling a library's small function (`[append cur last cur]`)
// is planned with its call as a step.
// Out of line: the planner's frame, which a call plan's run from make_body_plan keeps under a
// recursion, stays as it was (binary trees' collections scan it).
QuietCall calls_function(const Cell& block, i32 depth);
// Where the whole expression at cells[pos] ends as the values stand, into pos (a body plan's
// PS_GENERAL step goes on from there): false when it cannot be told, `unready` set when a
// function met has no argument cache yet (its first call builds it). A guess that the run
// belies costs the plan the rest of the block, never a wrong answer (see body_after_stop).
bool expression_end(const Cell* cells, i32 length, i32& pos, bool& unready);
// Whether a body plan may call the function `fn` as a step (PS_CALL): CALL_DONE when its body
// runs wholly by a ready plan that calls nothing, CALL_LATER when that may come (its first
// calls make it), CALL_NEVER when it cannot.
QuietCall callee_ready(const Cell& fn, bool misses_later = false);

// Mirrors the quiet walk's steps over the code as it stands (after a walk that succeeded),
// recording them; false when the value has no plan's shape (too many cells or steps, a word
// or a value the walk would now refuse).
template <class P>
struct PlannerOf {
    P& p;
    const Cell* target = nullptr;  // a set-path's own path, for PS_TARGET
    i32 steps = 0;
    i32 inner = P::CELLS;  // the next free cell for the parens' and paths' cells
    u32 sites = 0;         // the call sites kept (Plan's)
    i32 height = 0;          // values on the plan's stack
    bool calls = true;       // a function's call may be a step (not in a body plan)
    // A body plan's expression that is no set-word's value may be a `poke` as a whole (the
    // next term read takes it: nothing nested in it may poke). Its steps are then the last
    // of the expression that can refuse: a refusal after the write would have the general
    // steps make the expression again, poking twice and reading what the first poke wrote.
    bool poke_here = false;
    bool poked = false;  // the expression's term was such a poke: nothing follows it
    // A body plan's whole expression may be `if`, `unless` or `either` with literal blocks
    // (PS_COND), each block one whose own body plan could be made, or any block when the
    // plan may hand over (general); not inside such a block.
    bool conditionals = true;
    // A function body's whole-expression conditional whose blocks the steps make alone (no
    // call, no hand-over) is planned as a value (choose) rather than a PS_COND: the plan then
    // runs the chosen block inline and, calling nothing, may be a quiet callee (`at: func [g i
    // j] [either any [...] [0.0] [pick pick g i j]]` called from a stencil's arithmetic).
    bool value_conditionals = false;
    // The whole expression's conditional (by its cell) to make as a value when its expression
    // is planned again (set by conditional, which then fails), and the one that failed so.
    i32 value_try = -1, value_refused = -1;
    // The conditional at value_try is made with blocks of one expression each that may write
    // (a set-word, a poke, an append: `if flips > most [most: flips]`), not blocks of values;
    // its condition and blocks may call callees (see value_conditional).
    bool effect_try = false;
    // A body plan's expression that no step can make may be handed to the general steps
    // (PS_GENERAL), and its calls of functions may be steps (PS_CALL of a callee_ready one).
    bool general = false;
    // A conditional's block planned to see whether it could have a plan of its own
    // (branch_plannable): its calls of callee_ready functions may be steps, as in the body
    // plan it would have (made with `general`).
    bool callees = false;
    bool unready = false;  // an expression was handed over for want of a cache or a callee's plan
    bool handed_only = false;  // every expression was handed over: no plan (see plan_body)
    // Where the general steps would be: the argument slot (from the value's own) that the
    // current operand lands in, and the call frames open; the most of each (see plan_room).
    i32 slot = 0, frames = 0;
    i32 most_cells = 0, most_frames = 0;

    // `all`/`any` blocks being planned (nested), and the blocks numbered so far.
    i32 logic_depth = 0;
    u8 regions = 0;
    // The steps before this one are no later step's to fold into itself or change (an operand
    // read in place, a test made one with a read, a drop taken by a poke, a set done by the
    // operator): a conditional inside an expression ends there, and its first block's jump
    // lands on its second block's last step, which must stay what it was.
    i32 fence = 0;

    void reach(i32 cells = 1) {
        most_cells = std::max(most_cells, slot + cells);
        most_frames = std::max(most_frames, frames);
    }
    void keep_room() {
        p.room_cell_bytes = u32(most_cells) * sizeof(Cell);
        p.room_frame_bytes = u32(most_frames) * sizeof(CallFrame);
    }

    // A step of code `op` at cells[k], its kind's view set when it has one.
    static PlanStep step(u8 op, i32 k) {
        PlanStep s{};
        s.op = op;
        s.cell = u8(k);
        return s;
    }
    template <class View>
    static PlanStep step(u8 op, i32 k, const View& view) {
        PlanStep s = step(op, k);
        if constexpr (std::is_same_v<View, WordStep>) s.word = view;
        if constexpr (std::is_same_v<View, WordEndStep>) s.word_end = view;
        if constexpr (std::is_same_v<View, FieldStep>) s.field = view;
        if constexpr (std::is_same_v<View, ParenStep>) s.paren = view;
        if constexpr (std::is_same_v<View, BinaryStep>) s.binary = view;
        if constexpr (std::is_same_v<View, SetStep>) s.set = view;
        if constexpr (std::is_same_v<View, CallOfStep>) s.call = view;
        if constexpr (std::is_same_v<View, SeriesStep>) s.series = view;
        if constexpr (std::is_same_v<View, PureStep>) s.pure = view;
        if constexpr (std::is_same_v<View, CondStep>) s.cond = view;
        if constexpr (std::is_same_v<View, ElementStep>) s.element = view;
        if constexpr (std::is_same_v<View, LogicStep>) s.logic = view;
        if constexpr (std::is_same_v<View, LoopStep>) s.loop = view;
        if constexpr (std::is_same_v<View, ExitStep>) s.exit = view;
        return s;
    }

    bool emit(const PlanStep& step) {
        // A word tested as ending the term before it (PS_NOT_OP) and read at once by this
        // step: the read refuses an op value as the test does, with nothing done between.
        if (steps > fence && step.op <= PS_WORD && step.op != PS_LIT) {
            PlanStep& before = p.steps[steps - 1];
            if (before.op == PS_NOT_OP && before.cell == step.cell) --steps;
            // The same for a test made one with the read before it: the read is left alone.
            if (before.op == PS_LOCAL_END && before.word_end.end_cell == step.cell)
                before = PlannerOf::step(PS_LOCAL, before.cell, WordStep{before.word_end.index, before.word_end.context, 0});
        }
        // A poke's value dropped: by the poke's step.
        if (step.op == PS_DROP && steps > fence &&
            (p.steps[steps - 1].op == PS_POKE || p.steps[steps - 1].op == PS_POKE_OF || p.steps[steps - 1].op == PS_APPEND)) {
            p.steps[steps - 1].series.drop = true;
            --height;
            return true;
        }
        if (steps >= P::STEPS - 1) return false;
        p.steps[steps++] = step;
        const u8 op = step.op;
        if (op <= PS_TARGET) ++height;
        else if (is_binary_step(op) || op == PS_DROP || op == PS_POKE || op == PS_PICK_OF || op == PS_APPEND) --height;
        else if (op == PS_POKE_OF) height -= 2;
        else if (op == PS_PURE) height -= step.pure.arity - 1;
        else if (op == PS_ELEMENT && !(step.element.flags & ELEMENT_OF)) ++height;
        else if (op == PS_LOGIC && !(step.logic.flags & LOGIC_LAST)) --height;
        return height <= PLAN_STACK;
    }

    // An operator or action step. An operand made by one step of its own, a literal or a global
    // or local word, is read in place instead of pushed: the right one when that step is the
    // last, the left one too when it is the step before (the right one then read in place).
    bool emit_apply(u8 op, i32 k, i32 code, i32 kinds, u32 x, u32 y, const Cell* word, i32 right_from) {
        const Node ctx = word_context(word);
        const u32 global = !ctx || ctx == g_global_context ? u32(word_index(word)) : NO_GLOBAL;
        Operand left = OPERAND_STACK, right = OPERAND_STACK;
        u8 right_cell = 0, left_cell = 0;
        u32 right_index = 0, left_index = 0;
        Node context = 0;
        if (steps == right_from + 1 && right_from >= fence && (right = in_place(p.steps[right_from])) != OPERAND_STACK) {
            right_cell = p.steps[right_from].cell;
            right_index = p.steps[right_from].word.index;
            context = p.steps[right_from].word.context;
            steps = right_from;
            --height;
            const i32 left_from = right_from - 1;
            if (left_from >= fence && (left = in_place(p.steps[left_from])) != OPERAND_STACK &&
                (left != OPERAND_LOCAL || right != OPERAND_LOCAL || p.steps[left_from].word.context == context)) {
                left_cell = p.steps[left_from].cell;
                left_index = p.steps[left_from].word.index;
                if (left == OPERAND_LOCAL) context = p.steps[left_from].word.context;
                steps = left_from;
                --height;
            } else {
                left = OPERAND_STACK;
            }
        }
        if (!emit(step(op, k, BinaryStep{x, y, global, right_index, left_index, context, u8(code), u8(kinds),
                                         right_cell, left_cell})))
            return false;
        PlanStep& s = p.steps[steps - 1];
        s.op = u8(op + 4 * left + right);
        // Nothing was pushed for an operand read in place.
        if (right != OPERAND_STACK) ++height;
        if (left != OPERAND_STACK) ++height;
        return true;
    }
    // How a pushing step's value can be read in place, or OPERAND_STACK.
    static Operand in_place(const PlanStep& s) {
        return s.op == PS_LIT ? OPERAND_LITERAL : s.op == PS_GLOBAL ? OPERAND_GLOBAL : s.op == PS_LOCAL ? OPERAND_LOCAL
                                                                                                          : OPERAND_STACK;
    }

    // The site of a function a PS_CALL step calls (see Plan), or NO_SITE.
    u32 keep_site(const Cell& fn) {
        if constexpr (requires { p.sites; }) {
            if (sites >= PLAN_SITES || (fn.header & (FN_TRACE | FN_NO_TRACE)) || read_callee(&fn, p.sites[sites]))
                return NO_SITE;
            return u32(sites++);
        }
        return NO_SITE;
    }

    // Copies a paren's or a path's n cells from `head` of buffer b; their first copy's index,
    // or -1. The buffer is marked as code a plan keeps (SB_PLANNED).
    i32 copy_series(SeriesBuffer* b, i32 head, i32 n) {
        if (inner + n > 2 * P::CELLS) return -1;
        b->flags |= SB_PLANNED;
        std::memcpy(static_cast<void*>(p.cells + inner), cells_of(b) + head, size_t(n) * sizeof(Cell));
        inner += n;
        return inner - n;
    }

    // A path's cells when it is `object/field` with its field found; its place into *s.
    bool path_step(const Cell* path, i32 k, PlanStep& s) {
        const Cell* obj;
        const FieldCacheEntry* field;
        const Cell* slot = object_path_slot(path, obj, field);
        // A method's call (`rng/next-value 3`) is no field's read: PS_PATH would refuse it at
        // every run.
        if (!slot || is_callable(type_of(slot))) return false;
        i32 a = copy_series(buffer_of(series_node(path)), series_head(path), 2);
        if (a < 0) return false;
        s = step(PS_PATH, k,
                 FieldStep{object_context(obj), field->values, u32(field->index), field->words,
                           word_ref(cells_of(buffer_of(series_node(path))) + series_head(path)), u8(a), 0});
        return true;
    }

    // A word's binding as a step reads it (see WordRef).
    static WordRef word_ref(const Cell* w) {
        const Node ctx = word_context(w);
        if (ctx && ctx == g_running_context && word_index(w) >= 0) return {u32(word_index(w)), ctx};
        return {global_index(w), 0};
    }

    // A path read on a block at cells[k] (`tree/1`, `v/:i`, `m/(i - 1)/:j`): the head a word
    // holding a block, each selector an integer, a get-word holding one or a paren whose
    // value the steps make, inside the block it selects from, the element no function (see
    // PS_ELEMENT). A check of the path's cells, then a step per selector (after its paren's
    // steps). Anything else is no plan's.
    bool block_path(const Cell* path, i32 k, i32 depth) {
        SeriesBuffer* pb = buffer_of(series_node(path));
        const i32 head = series_head(path);
        const i32 n = i32((pb->tail - pb->offset) >> 4) - head;
        if (head < 0 || n < 2 || n > PATH_CELLS) return false;
        const Cell* els = cells_of(pb) + head;
        // Followed as the steps will follow it: a path the steps would refuse has no plan.
        if (!block_path_followed(els, n, false)) return false;
        const i32 a = copy_series(pb, head, n);
        if (a < 0 || !emit(step(PS_PAREN, k, ParenStep{u8(a), u8(n), 0}))) return false;
        // The general walk of a two-cell path pushes the path; a longer one, its walk's
        // parent, containers and selector, and pick's push.
        reach(n == 2 ? 1 : 6);
        return element_steps(els, n, 1, n, a, depth);
    }

    // Whether a path on blocks (`els`, its n cells from its head word) is followed by the
    // steps as the values now stand, as block_path_element follows it, up to its first paren
    // selector (whose value the steps alone make), which must select from a block. `set`: the
    // last selector writes (see set_path_expression): its block must be one the step writes.
    static bool block_path_followed(const Cell* els, i32 n, bool set) {
        if (type_of(els) != T_WORD) return false;
        const Cell* at = word_slot(els);
        for (i32 i = 1; i < n; ++i) {
            const Cell* sel = els + i;
            const u32 t = type_of(sel);
            if (!at || type_of(at) != T_BLOCK) return false;
            if (t == T_PAREN) return true;
            const Cell* index = t == T_INTEGER ? sel : t == T_GET_WORD ? word_slot(sel) : nullptr;
            if (!index) return false;
            // A write over a function or unset is planned at the next try, if ever.
            if (set && i == n - 1 && (series_buffer(at)->flags & (SB_OWNED | SB_PLANNED))) return false;
            at = path_element(at, index);
        }
        return at != nullptr;
    }

    // A PS_ELEMENT step for each of a block path's selectors from `from` to before `to`
    // (`els` its n cells from its head word, copied at a); a paren selector's as
    // ELEMENT_PAREN has them, the head word read first when it is the first selector.
    bool element_steps(const Cell* els, i32 n, i32 from, i32 to, i32 a, i32 depth) {
        for (i32 i = from; i < to; ++i) {
            u8 flags = i > 1 ? ELEMENT_OF : 0;
            if (i == 1 && type_of(els + 1) == T_PAREN) {
                i32 at = 0;
                if (!term(els, n, at, a, depth)) return false;
            }
            if (!selector_steps(els, n, i, a, depth, flags)) return false;
            if (flags & ELEMENT_PAREN) flags |= ELEMENT_OF;
            const WordRef selector = (flags & ELEMENT_GET) ? word_ref(els + i) : WordRef{};
            if (!emit(step(PS_ELEMENT, a, ElementStep{word_ref(els), selector, u8(a + i), flags}))) return false;
            if ((flags & ELEMENT_PAREN) && !emit(step(PS_DROP, a))) return false;
        }
        return true;
    }

    // The selector els[i] of a block path copied at a: its flag into `flags` (ELEMENT_GET,
    // ELEMENT_PAREN) and a paren's steps. An integer needs none; anything else refuses (a word
    // selects by a search on a block).
    bool selector_steps(const Cell* els, i32 n, i32 i, i32 a, i32 depth, u8& flags) {
        const u32 t = type_of(els + i);
        if (t == T_INTEGER) return true;
        if (t == T_GET_WORD) {
            flags |= ELEMENT_GET;
            return true;
        }
        if (t != T_PAREN) return false;
        flags |= ELEMENT_PAREN;
        // The general walk evaluates the paren above its path, block, container, selector
        // and the selector's cell, in a frame of its own.
        slot += 5, ++frames;
        i32 at = i;
        const bool made = term(els, n, at, a, depth + 1);
        slot -= 5, --frames;
        return made;
    }

    // `all` or `any` at pos with a literal block (see PS_LOGIC): a check of the block's cells,
    // each expression's steps and its test. The spec must take the block as it stands.
    bool logic(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val) {
        const Node typesets = pure_typesets(val, 1);
        if (!typesets || !typeset_has(code_cells(typesets), T_BLOCK)) return false;
        if (pos + 1 >= length || type_of(cells + pos + 1) != T_BLOCK) return false;
        const i32 k = base + pos;
        const Cell fn = *val;
        const Cell word = cells[pos];
        SeriesBuffer* b = buffer_of(series_node(cells + pos + 1));
        const i32 head = series_head(cells + pos + 1);
        const i32 inner_length = i32((b->tail - b->offset) >> 4);
        // An empty block answers none: left to the native.
        if (head < 0 || head >= inner_length) return false;
        const Cell* in = cells_of(b);
        const i32 begin = steps;
        const i32 a = copy_series(b, head, inner_length - head);
        if (a < 0 || !emit(step(PS_PAREN, k + 1, ParenStep{u8(a), u8(inner_length - head), 0}))) return false;
        pos += 2;
        // A word after the block ends the argument: an op there would take the block.
        if (pos < length && type_of(cells + pos) == T_WORD && !not_op(cells, pos, base)) return false;
        // The call's frame and each expression's (eval_next's); the block at the slot, all's
        // last value above it, each expression's above that.
        frames += 2, slot += 2;
        const u8 region = regions++;
        ++logic_depth;
        for (i32 i = head, first = 1;; first = 0) {
            if (!expr(in, inner_length, i, a - head, depth + 1)) return false;
            const bool last = i >= inner_length;
            const u8 flags = u8((first ? LOGIC_FIRST : 0) | (last ? LOGIC_LAST : 0));
            if (!emit(step(PS_LOGIC, k, LogicStep{fn.data1, fn.data3, global_index(&word), 0, flags, region})))
                return false;
            if (last) break;
        }
        frames -= 2, slot -= 2;
        return --logic_depth > 0 || hoist_checks(begin);
    }

    // The outermost `all`/`any` block's steps from `begin`: its checks (the parens' and
    // paths' compares, PS_PATH's and PS_TARGET's as PS_PAREN steps besides) moved before its
    // first expression, since a test's jump skips steps; then each test's jump counted.
    bool hoist_checks(i32 begin) {
        PlanStep moved[P::STEPS];
        const i32 room = P::STEPS - 1 - begin;
        i32 n = 0;
        for (i32 i = begin; i < steps; ++i) {
            const PlanStep& s = p.steps[i];
            if (s.op != PS_PAREN && s.op != PS_PATH && s.op != PS_TARGET) continue;
            if (n >= room) return false;
            moved[n++] = s.op == PS_PAREN ? s : step(PS_PAREN, s.cell, ParenStep{s.field.copy, 2, 0});
        }
        for (i32 i = begin; i < steps; ++i)
            if (p.steps[i].op != PS_PAREN) {
                if (n >= room) return false;
                moved[n++] = p.steps[i];
            }
        std::copy(moved, moved + n, p.steps + begin);
        steps = begin + n;
        // A conditional's end inside the block moved with its steps.
        if (fence > begin) fence = steps;
        for (i32 i = begin; i < steps; ++i) {
            PlanStep& s = p.steps[i];
            if (s.op != PS_LOGIC || (s.logic.flags & (LOGIC_CHOICE | LOGIC_JUMP))) continue;
            for (i32 j = i + 1; j < steps; ++j)
                if (p.steps[j].op == PS_LOGIC && p.steps[j].logic.region == s.logic.region) s.logic.skip = u8(j - i);
        }
        return true;
    }

    // `cells` are the block's or paren's, `base` the copy index of its first cell.
    bool expr(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        if (pos >= length || !term(cells, length, pos, base, depth)) return false;
        // A poke's last argument took every operator after it, and its steps tested the word
        // that ends it: nothing may follow the poke's step (see poke_here).
        return poked || operators(cells, length, pos, base, depth);
    }

    // Whether the word at cells[cell] was tested as an end already, with nothing but reads
    // since: `t: pick s i  poke ...` tests `poke` as ending the index, and the pick's term
    // ends at the same word. The reads (picks, elements, arithmetic) write no word, and no
    // jump or resumption lands between them (those land after a conditional, a logic step or
    // at an expression's start). Out of line: inlined, it took not_op out of its callers,
    // which cost every plan's making.
    __attribute__((noinline)) bool tested_as_end(u8 cell) const {
        for (i32 k = steps - 1; k >= fence; --k) {
            const PlanStep& s = p.steps[k];
            if (s.op == PS_LOCAL_END) return s.word_end.end_cell == cell;
            if (s.op == PS_NOT_OP) return s.cell == cell;
            if (s.op != PS_PICK && s.op != PS_PICK_OF && s.op != PS_PICK_TEXT && s.op != PS_ELEMENT &&
                !is_binary_step(s.op))
                return false;
        }
        return false;
    }

    // The word at cells[pos] ends an expression: its value must not be an op when the steps
    // run (and is none now).
    bool not_op(const Cell* cells, i32 pos, i32 base) {
        const Cell* next = cells + pos;
        const Cell* v = word_slot(next);
        if (v && type_of(v) == T_OP) return false;
        // The running function's words and global words are read where the steps read
        // them (a local's context is tested at each run, as PS_LOCAL's).
        const Node ctx = word_context(next);
        const bool local = ctx && ctx == g_running_context && word_index(next) >= 0;
        const WordStep end{local ? u32(word_index(next)) : 0, local ? ctx : 0, global_index(next)};
        if (tested_as_end(u8(base + pos))) return true;
        // Right after a local word's read (an argument, an index): one step does both.
        if (steps > fence && p.steps[steps - 1].op == PS_LOCAL) {
            PlanStep& read = p.steps[steps - 1];
            read = step(PS_LOCAL_END, read.cell,
                        WordEndStep{read.word.index, read.word.context, end.index, end.context, end.global, u8(base + pos)});
            return true;
        }
        return emit(step(PS_NOT_OP, base + pos, end));
    }

    // `pick series index`, or (poke) `poke series index value`, at pos: the series a word
    // holding a block, the arguments' steps, then the action's (see PS_PICK, PS_POKE).
    bool series_action(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val, bool poke) {
        const Cell* cache = series_action_cache(val, poke ? 3 : 2);
        const i32 k = base + pos;
        const Cell* w = cells + pos + 1;
        if (!cache || pos + 2 >= length || type_of(w) != T_WORD) return false;
        const Cell* series = word_slot(w);
        if (!series) return false;
        const Cell fn = *val;
        const Cell action_word = cells[pos];
        // The call's frame; the series at the slot, the index and value after it.
        ++frames;
        reach();
        // The series made by a nested pick (`pick pick m i j`): its steps push it, and its
        // index's steps tested the word that ends it.
        const bool of = type_of(series) == T_ACTION && series->data1 == u32(A_PICK) - 1;
        if (of) {
            ++pos;
            if (!term(cells, length, pos, base, depth + 1)) return false;
        } else {
            // A string's pick is a body plan's step too (PS_PICK_TEXT); its poke is not.
            if (type_of(series) != T_BLOCK && (poke || type_of(series) != T_STRING || !std::is_same_v<P, BodyPlan>))
                return false;
            if (type_of(cells + pos + 2) == T_WORD && !not_op(cells, pos + 2, base)) return false;
            pos += 2;
        }
        if (pos >= length) return false;
        ++slot;
        if (!expr(cells, length, pos, base, depth + 1)) return false;
        if (poke) {
            ++slot;
            if (!expr(cells, length, pos, base, depth + 1)) return false;
            --slot;
        }
        --slot, --frames;
        const Node ctx = word_context(w);
        const bool local = ctx && ctx == g_running_context && word_index(w) >= 0;
        const u8 op = poke                          ? (of ? PS_POKE_OF : PS_POKE)
                      : of                          ? PS_PICK_OF
                      : type_of(series) == T_STRING ? PS_PICK_TEXT
                                                    : PS_PICK;
        const u64 value_types = poke ? typeset_bits(code_cells(cache->data2) + 2) : 0;
        if (!emit(step(op, k,
                       SeriesStep{fn.data3, global_index(&action_word), u32(value_types), u32(value_types >> 32),
                                  local ? ctx : 0, local ? u32(word_index(w)) : global_index(w), u8(k + 1), false})))
            return false;
        poked = poke;
        return true;
    }

    // `append series value` at pos as a whole expression (see PS_APPEND): its arguments'
    // steps, then its own, the last of the expression that can refuse. A series word holding
    // anything but a block now is left to the general steps.
    bool append(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val) {
        const Cell* cache = series_action_cache(val, 2);
        if (!cache || pos + 2 >= length) return false;
        if (type_of(cells + pos + 1) == T_WORD) {
            const Cell* series = word_slot(cells + pos + 1);
            if (!series || type_of(series) != T_BLOCK) return false;
        }
        const i32 k = base + pos;
        const Cell fn = *val;
        const Cell word = cells[pos];
        ++pos;
        // The call's frame; the series at the slot, the value after it.
        ++frames;
        for (i32 a = 0; a < 2; ++a, ++slot)
            if (!expr(cells, length, pos, base, depth + 1)) return false;
        slot -= 2;
        --frames;
        const u64 value_types = typeset_bits(code_cells(cache->data2) + 1);
        if (!emit(step(PS_APPEND, k,
                       SeriesStep{fn.data3, global_index(&word), u32(value_types), u32(value_types >> 32), 0, 0, 0,
                                  false})))
            return false;
        poked = true;
        return true;
    }

    // A pure native's, action's or routine's call at pos (see PS_PURE): its arguments' steps,
    // then its own.
    bool pure(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val, PureFunction pf) {
        const Node typesets = pure_typesets(val, pf.arity);
        if (!typesets) {
            // Its first call builds the cache: the body is planned again then.
            const Cell* cache = cache_cell(val);
            if (type_of(cache) != T_BLOCK || !(cache->data3 & CACHE_BUILT)) unready = true;
            return false;
        }
        const i32 k = base + pos;
        const Cell fn = *val;
        const Cell word = cells[pos];
        ++pos;
        // The call's frame; its arguments at the slot and after it.
        ++frames;
        for (i32 a = 0; a < pf.arity; ++a, ++slot)
            if (!expr(cells, length, pos, base, depth + 1)) return false;
        slot -= pf.arity;
        --frames;
        return emit(step(PS_PURE, k,
                         PureStep{type_of(&fn), fn.data1, fn.data3, global_index(&word), typesets, pf.kind, pf.type,
                                  pf.arity}));
    }

    // The conditional's word at pos and its condition's steps, in the conditional's frame (left
    // open, the condition at the slot): how many blocks follow, 0 when the condition refuses.
    i32 condition(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val) {
        const i32 blocks = val->data1 == ENTRY_EITHER ? 2 : 1;
        ++pos;
        ++frames;
        return expr(cells, length, pos, base, depth + 1) ? blocks : 0;
    }

    // `if`, `unless` or `either` at pos as a whole expression (see PS_COND): the condition's
    // steps, a test of the word after the blocks (before the step: nothing may refuse after
    // it), then the step.
    bool conditional(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val) {
        const i32 k = base + pos;
        const Cell fn = *val;
        const Cell word = cells[pos];
        const i32 blocks = condition(cells, length, pos, base, depth, val);
        if (!blocks) return false;
        --frames;
        if (pos + blocks > length) return false;
        for (i32 i = 0; i < blocks; ++i) {
            if (type_of(cells + pos + i) != T_BLOCK) return false;
            if (const QuietCall call = calls_function(cells[pos + i], 1); call != CALL_DONE) {
                // A callee whose first calls may make its plan: the body is planned again at
                // its next use.
                if (call == CALL_LATER) unready = true;
                return false;
            }
        }
        if constexpr (requires { p.expr_at; })
            if (value_conditionals && k != value_refused && depth < QUIET_DEPTH) {
                bool values = true;
                for (i32 i = 0; i < blocks && values; ++i) values = value_block(cells[pos + i], 2);
                // The expression is planned again from its start, the conditional as a value
                // (see body).
                if (values) {
                    value_try = k;
                    return false;
                }
            }
        // A whole expression's conditional whose blocks are one expression each, writing at
        // most at its end, is made the same way, inline (see effect_block): its block then runs
        // without a plan of its own, a table look-up and a way back into these steps.
        if constexpr (requires { p.expr_at; })
            if (k != value_refused && depth == 0 && height == 1) {
                bool effects = true;
                for (i32 i = 0; i < blocks && effects; ++i) effects = effect_block(cells[pos + i]);
                if (effects) {
                    value_try = k;
                    effect_try = true;
                    return false;
                }
            }
        // A block no plan makes (`[n: n + 1  while [...] [...]]`) runs by the general steps
        // from the step (branch_hand_over), as a planned block does from where its plan stops:
        // the condition is still the steps', which the conditional's native would not be.
        bool general_block = false, loop_blocks = true;
        for (i32 i = 0; i < blocks; ++i)
            if (!branch_plannable(cells[pos + i])) {
                if (!general) return false;
                general_block = true;
                loop_blocks = loop_blocks && branch_loops_planned(cells[pos + i]);
            }
        const i32 block = base + pos;
        pos += blocks;
        if (pos < length && type_of(cells + pos) == T_WORD && !not_op(cells, pos, base)) return false;
        poked = true;
        return emit(step(PS_COND, k, CondStep{fn.data1, fn.data3, global_index(&word), u8(block), general_block,
                                                  general_block && loop_blocks, 0}));
    }

    // `if`, `unless` or `either` at pos with literal blocks, inside an expression (`s + either
    // block? x [sum x] [x]`, a set-word's value; see LOGIC_CHOICE): the condition's steps, the
    // test of the word after the blocks (an op there would take the last block as its left
    // operand), the blocks' checks (moved before the choice: a jump skips steps, never a
    // check), the choice, each block's steps and the jumps. A block the steps cannot make is,
    // in a plan that may hand over, one PS_GENERAL: chosen, the whole expression goes to the
    // general steps, nothing in it having changed anything.
    __attribute__((noinline)) bool choose(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val) {
        const i32 k = base + pos;
        const Cell fn = *val;
        const Cell word = cells[pos];
        const i32 blocks = condition(cells, length, pos, base, depth, val);
        if (!blocks) return false;
        if (pos + blocks > length) return false;
        for (i32 i = 0; i < blocks; ++i)
            if (type_of(cells + pos + i) != T_BLOCK) return false;
        const i32 after = pos + blocks;
        if (after < length && type_of(cells + after) == T_WORD && !not_op(cells, after, base)) return false;
        const u8 region = regions++;
        const i32 begin = steps, below = height - 1;
        const auto logic_step_of = [&](u8 flags) {
            return step(PS_LOGIC, k, LogicStep{fn.data1, fn.data3, global_index(&word), 0, flags, region});
        };
        if (!emit(logic_step_of(LOGIC_CHOICE))) return false;
        height = below;
        // The block run in the conditional's frame, its values above the condition.
        ++frames, ++slot;
        for (i32 i = 0; i < blocks; ++i) {
            if (i > 0) {
                // The second block's steps begin by dropping the condition jumped with.
                if (!emit(logic_step_of(LOGIC_JUMP))) return false;
                height = below + 1;
                if (!emit(step(PS_DROP, k))) return false;
            }
            if (!choice(cells[pos + i], base + pos + i, k, depth)) return false;
        }
        height = below + 1;
        frames -= 2, --slot;
        pos = after;
        if (!hoist_checks(begin)) return false;
        // Each jump lands on the step before the next block's first, the last one on the
        // conditional's last step: the runner goes on after it.
        i32 at[3] = {-1, -1, -1}, n = 0;
        for (i32 i = begin; i < steps; ++i)
            if (p.steps[i].op == PS_LOGIC && p.steps[i].logic.region == region && n < 2) at[n++] = i;
        at[n] = steps - 1;
        if (n != blocks || at[n] - at[0] > 255 || at[n] <= at[n - 1]) return false;
        for (i32 i = 0; i < n; ++i) p.steps[at[i]].logic.skip = u8(at[i + 1] - at[i]);
        fence = steps;
        return height <= PLAN_STACK;
    }
    // Whether a word's value is one the steps of a value conditional's block may take:
    // plain, an operator, a native or action the steps compute.
    static bool value_word(const Cell* v) {
        if (!v) return false;
        const u32 vt = type_of(v);
        if (is_plain_word_value(vt) || (vt == T_OP && fast_operator_code(v) >= 0)) return true;
        if (vt == T_NATIVE)
            return is_conditional_entry(v->data1) || v->data1 == ENTRY_ALL || v->data1 == ENTRY_ANY ||
                   pure_function(v).kind != PURE_NONE;
        i32 code;
        return vt == T_ACTION &&
               (v->data1 == u32(A_PICK) - 1 || pure_function(v).kind != PURE_NONE || inline_action_cache(v, code));
    }
    // Whether a conditional's block may be made by steps alone as a value (see
    // value_conditionals), as far as a look at its cells and words' values tells (the blocks
    // and parens in it too, `depth` levels down). A block that passes and still fails costs a
    // second plan of its expression.
    // A block's cells, its length and head, into the arguments: false when it is empty from
    // its head.
    static bool block_span(const Cell& block, const Cell*& cells, i32& length, i32& head) {
        SeriesBuffer* b = buffer_of(series_node(&block));
        length = i32((b->tail - b->offset) >> 4);
        cells = cells_of(b);
        head = series_head(&block);
        return head >= 0 && head < length;
    }
    static bool value_block(const Cell& block, i32 depth) {
        const Cell* cells;
        i32 length, head;
        if (!block_span(block, cells, length, head)) return false;
        for (i32 i = head; i < length; ++i) {
            const u32 t = type_of(cells + i);
            if (t == T_WORD ? !value_word(word_slot(cells + i))
                            : t == T_BLOCK || t == T_PAREN ? depth <= 0 || !value_block(cells[i], depth - 1)
                                                           : t != T_PATH && !is_plain_value(t))
                return false;
        }
        return true;
    }
    // Whether a whole expression's conditional's block may be one expression that writes at
    // its end (see effect_try), as a look at its cells tells: a set-word at its head alone,
    // words holding plain values, operators, the natives and actions the steps compute,
    // functions, poke and append; blocks and parens of values. One that passes and still
    // fails (two expressions, a pick of a string) costs a second plan of its expression.
    static bool effect_block(const Cell& block) {
        const Cell* cells;
        i32 length, head;
        if (!block_span(block, cells, length, head)) return false;
        for (i32 i = head; i < length; ++i) {
            const u32 t = type_of(cells + i);
            if (t == T_SET_WORD) {
                if (i != head) return false;
            } else if (t == T_WORD) {
                // A function: conditional has found it a callee that runs by its plan.
                const Cell* v = word_slot(cells + i);
                if (!value_word(v) && !(v && type_of(v) == T_FUNCTION) &&
                    !(v && type_of(v) == T_ACTION && (v->data1 == u32(A_POKE) - 1 || v->data1 == u32(A_APPEND) - 1)))
                    return false;
            } else if (t == T_BLOCK || t == T_PAREN ? !value_block(cells[i], 1) : t != T_PATH && !is_plain_value(t)) {
                return false;
            }
        }
        return true;
    }
    // The conditional at k made as a value (value_try): choose with no hand-over in its
    // blocks; a failure marks it (value_refused) for the next try. A value conditional calls
    // nothing (a function body's, so that its plan stays a quiet callee). An effect one, in
    // a plan that may call, may call callees that run by their plans (`if f item [append out
    // item]`, `either less? x pivot [...] [...]`): such a call writes its window alone, so a
    // refusal before the block's write has the general steps call it again with nothing seen.
    bool value_conditional(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth, const Cell* val, i32 k) {
        const bool was_general = general, was_may_call = calls, was_callees = callees;
        calls = effect_try && calls && (general || callees);
        callees = calls;
        general = false;
        const bool made = choose(cells, length, pos, base, depth, val);
        general = was_general, calls = was_may_call, callees = was_callees;
        effect_try = false;
        if (!made) value_refused = k;
        return made;
    }

    // A block's one expression that may write at its end (see effect_try), its steps after the
    // block's check: a set-word's value and the set, then the word read again, so that the
    // block leaves its value as a block of values does (the set empties the steps' stack); or
    // a value, a poke or an append as a whole expression. Nothing after the write can refuse:
    // a value a set-word's step takes is one the read takes (the steps make plain values
    // only), and the jumps after it never refuse. A refusal before it has done nothing, and
    // the general steps make the whole conditional again.
    bool effect_expression(const Cell* cells, i32 length, i32 head, i32 base, i32 depth) {
        const i32 below = height;
        if (below != 0) return false;  // a set empties the stack to its bottom
        i32 pos = head;
        const i32 set = type_of(cells + pos) == T_SET_WORD ? pos++ : -1;
        if (pos >= length) return false;
        if (set >= 0) ++frames;  // the set-word's frame
        poke_here = set < 0;
        poked = false;
        const bool made = expr(cells, length, pos, base, depth + 1);
        if (set >= 0) --frames;
        if (!made || pos != length || height != below + 1) return false;
        if (set < 0) return true;
        const Cell* w = cells + set;
        const Node ctx = word_context(w);
        const Node local = ctx == g_running_context && word_index(w) >= 0 ? ctx : 0;
        const u32 global = global_index(w);
        if (!local && global == NO_GLOBAL) return false;
        if (!emit(step(PS_SET, base + set, SetStep{global, local, u32(word_index(w))}))) return false;
        height = below;
        return local ? emit(step(PS_LOCAL, base + set, WordStep{u32(word_index(w)), local, 0}))
                     : emit(step(PS_GLOBAL, base + set, WordStep{global, 0, 0}));
    }

    // A block of a conditional inside an expression (its cell cells[kc] of the plan's cells; k the conditional's): its
    // cells checked, its expressions' steps, the last value left. One the steps cannot make
    // is a PS_GENERAL where the plan may hand over.
    bool choice(const Cell& block, i32 kc, i32 k, i32 depth) {
        SeriesBuffer* b = buffer_of(series_node(&block));
        const i32 head = series_head(&block);
        const i32 length = i32((b->tail - b->offset) >> 4);
        // An empty block's unset is the general steps'.
        if (head < 0 || head >= length) return false;
        const i32 first = steps, was_height = height, was_inner = inner, was_logic_depth = logic_depth;
        const u32 was_sites = sites;
        const bool was_calls = p.calls;
        const i32 a = copy_series(b, head, length - head);
        bool made = a >= 0 && emit(step(PS_PAREN, kc, ParenStep{u8(a), u8(length - head), 0}));
        // Conditionals inside the block's expression are values again.
        if (effect_try) {
            effect_try = false;
            made = made && effect_expression(cells_of(b), length, head, a - head, depth);
            effect_try = true;
            return made;
        }
        for (i32 i = head; made;) {
            if (!expr(cells_of(b), length, i, a - head, depth + 1)) made = false;
            else if (i >= length) break;
            else if (!emit(step(PS_DROP, k))) made = false;
        }
        if (made) return true;
        if (!general) return false;
        steps = first, height = was_height, inner = was_inner, logic_depth = was_logic_depth;
        fence = std::min(fence, steps);
        sites = was_sites, p.calls = was_calls;
        PlanStep hand = step(PS_GENERAL, k);
        hand.cond.general = true;
        if (!emit(hand)) return false;
        ++height;
        return height <= PLAN_STACK;
    }

    bool operators(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        while (pos < length) {
            const Cell* next = cells + pos;
            if (type_of(next) != T_WORD) return true;
            const Cell* opv = word_slot(next);
            if (!opv || type_of(opv) != T_OP) return not_op(cells, pos, base);
            i32 fast = fast_operator_code(opv);
            if (fast < 0 || pos + 1 >= length) return false;
            const i32 k = base + pos;
            const Cell op = *opv;
            const Cell word = *next;
            ++pos;
            const i32 right_from = steps;
            ++slot, ++frames;
            const bool right = term(cells, length, pos, base, depth);
            --slot, --frames;
            if (!right || !emit_apply(PS_OP, k, fast, 0, op.header, op.data1, &word, right_from)) return false;
        }
        return true;
    }

    bool term(const Cell* cells, i32 length, i32& pos, i32 base, i32 depth) {
        const bool may_poke = poke_here;
        poke_here = false;
        const Cell* v = cells + pos;
        const i32 k = base + pos;
        u32 t = type_of(v);
        // A get-word (`to integer! :value`) holding a plain value is read as its word is, by
        // the same step, which refuses any other value (a function's, unset) at each run.
        if (t == T_WORD || t == T_GET_WORD) {
            const Cell* val = word_slot(v);
            if (!val) return false;
            if (is_plain_word_value(type_of(val))) {
                ++pos;
                reach();
                Node ctx = word_context(v);
                if (!ctx || ctx == g_global_context)
                    return emit(step(PS_GLOBAL, k, WordStep{u32(word_index(v)), 0, 0}));
                if (ctx == g_running_context)
                    return emit(step(PS_LOCAL, k, WordStep{u32(word_index(v)), ctx, 0}));
                return emit(step(PS_WORD, k));
            }
            if (t == T_GET_WORD) return false;
            if (type_of(val) == T_FUNCTION && calls && depth < QUIET_DEPTH) {
                // The walk took this call: its spec is simple, its arguments evaluated alone.
                const Cell fn = *val;
                const Cell word = *v;
                // In a body plan, only a callee that runs by a plan of its own (the set-word
                // plans come after a walk that made the call).
                if (general || callees) {
                    const QuietCall ready = callee_ready(fn);
                    if (ready == CALL_LATER) unready = true;
                    if (ready != CALL_DONE) return false;
                }
                const i32 main = quiet_arity(&fn);
                if (main < 0) return false;
                ++pos;
                for (i32 a = 0; a < main; ++a)
                    if (!expr(cells, length, pos, base, depth + 1)) return false;
                const Node ctx = word_context(&word);
                const bool local =
                    ctx && ctx != g_global_context && ctx == g_running_context && word_index(&word) <= 0xFFFF;
                if (!emit(step(PS_CALL, k,
                               CallOfStep{fn.header, fn.data1, global_index(&word), fn.data3, local ? ctx : 0,
                                          u16(local ? word_index(&word) : 0), 0, u8(main), 0,
                                          !steps_may_edit(p.steps, steps)})))
                    return false;
                if constexpr (requires { p.sites; }) p.steps[steps - 1].call.site = keep_site(fn);
                p.calls = true;
                height += 1 - main;
                return height <= PLAN_STACK;
            }
            if (type_of(val) == T_NATIVE && is_conditional_entry(val->data1) && may_poke && conditionals) {
                if constexpr (requires { p.expr_at; })
                    if (value_try == k && value_refused != k) return value_conditional(cells, length, pos, base, depth, val, k);
                return conditional(cells, length, pos, base, depth, val);
            }
            if constexpr (requires { p.expr_at; })
                if (type_of(val) == T_NATIVE && is_conditional_entry(val->data1) && !may_poke && depth < QUIET_DEPTH)
                    return choose(cells, length, pos, base, depth, val);
            if (type_of(val) == T_NATIVE && (val->data1 == ENTRY_ALL || val->data1 == ENTRY_ANY) &&
                depth < QUIET_DEPTH)
                return logic(cells, length, pos, base, depth, val);
            if (const PureFunction pf = pure_function(val); pf.kind != PURE_NONE && depth < QUIET_DEPTH)
                return pure(cells, length, pos, base, depth, val, pf);
            if (type_of(val) != T_ACTION || depth >= QUIET_DEPTH) return false;
            if (val->data1 == u32(A_PICK) - 1 || (may_poke && val->data1 == u32(A_POKE) - 1))
                return series_action(cells, length, pos, base, depth, val, val->data1 == u32(A_POKE) - 1);
            if (may_poke && val->data1 == u32(A_APPEND) - 1) return append(cells, length, pos, base, depth, val);
            i32 code;
            const Cell* cache = inline_action_cache(val, code);
            if (!cache) {
                // Its first call, by the general steps, builds the cache: plan again then. In a
                // paren (`(remainder a/id 23) - 11`), expression_end does not see the call.
                if (code >= 0 && !(cache_cell(val)->data3 & CACHE_BUILT)) unready = true;
                return false;
            }
            // A record's cache is written once, when it is built: the typesets hold while the
            // action's value is the same record, which the step checks.
            const Cell* ts = code_cells(cache->data2);
            u32 kinds[2] = {0, 0};
            for (i32 i = 0; i < 2; ++i)
                for (u32 type : {T_INTEGER, T_FLOAT, T_MONEY})
                    if (typeset_has(ts + i, type)) kinds[i] |= operand_kind(type);
            const Cell fn = *val;
            const Cell word = *v;
            ++pos;
            // The call's frame; its arguments at the slot and the one after it.
            ++frames;
            if (!expr(cells, length, pos, base, depth + 1)) return false;
            const i32 right_from = steps;
            ++slot;
            const bool second = expr(cells, length, pos, base, depth + 1);
            --slot, --frames;
            return second && emit_apply(PS_ACTION, k, code, i32(kinds[0] | (kinds[1] << 3)), fn.data1, fn.data3,
                                        &word, right_from);
        }
        if (is_plain_value(t)) {
            ++pos;
            reach();
            return emit(step(PS_LIT, k));
        }
        if (t == T_PAREN) {
            if (depth >= QUIET_DEPTH) return false;
            // The paren's depth count, as a frame.
            ++frames;
            SeriesBuffer* b = buffer_of(series_node(v));
            i32 head = series_head(v);
            const i32 inner_length = i32((b->tail - b->offset) >> 4);
            if (head < 0 || head >= inner_length) return false;
            const Cell* in = cells_of(b);
            i32 a = copy_series(b, head, inner_length - head);
            if (a < 0 || !emit(step(PS_PAREN, k, ParenStep{u8(a), u8(inner_length - head), 0}))) return false;
            // The paren's expressions run to its end; the last one's value is the paren's.
            i32 i = head;
            for (;;) {
                if (!expr(in, inner_length, i, a - head, depth + 1)) return false;
                if (i >= inner_length) break;
                if (!emit(step(PS_DROP, k))) return false;
            }
            --frames;
            ++pos;
            return true;
        }
        if (t == T_PATH) {
            PlanStep s;
            if (!path_step(v, k, s)) {
                if (!block_path(v, k, depth)) return not_yet_set(v);
                ++pos;
                return true;
            }
            ++pos;
            reach();
            // The set-path's own field is found before the steps run: read from there.
            if (target && same_field_path(v, target)) s.op = PS_TARGET;
            return emit(s);
        }
        return false;
    }

    // A plan that writes no code and runs nothing that may (no poke, conditional or
    // handed-over expression; a callee's plan writes none) has its parens' and paths' compares
    // (PS_PAREN) put before its other steps: nothing between them and where they stood can
    // change the code, and a run that need not compare (at the code epoch of its last full
    // check) passes over them all in one step (PS_PARENS, made of every run of such steps,
    // here or not). A refusal there has done nothing: a body plan's answer is its first
    // expression's position. Inside all/any blocks there are none (hoist_checks), so no
    // test's jump changes.
    void checks_first() {
        i32 n = 0;
        bool writes = false;
        for (i32 i = 0; i < steps; ++i) {
            const u8 op = p.steps[i].op;
            writes |= op == PS_POKE || op == PS_POKE_OF || op == PS_COND || op == PS_GENERAL || op == PS_SET_ELEMENT ||
                      op == PS_APPEND || op == PS_LOOP;
            n += op == PS_PAREN;
        }
        if (!writes && n > 0 && n < steps) parens_first(n);
        if constexpr (requires { p.expr_at; })
            if (writes && n > 1) {
                for (i32 i = 0, j; i < steps; i = j) {
                    for (j = i + 1; j < steps && p.expr_at[j] == p.expr_at[i];) ++j;
                    checks_at_start(i, j);
                }
                checks_by_stretch();
            }
        for (i32 i = steps - 1, after = 0; i >= 0; --i) {
            if (p.steps[i].op != PS_PAREN) {
                after = 0;
                continue;
            }
            p.steps[i].op = after ? PS_PARENS : PS_PAREN;
            p.steps[i].paren.skip = u8(after++);
        }
    }
    // In a plan that writes, the compares (PS_PAREN) of the expression whose steps are first
    // to last put at its start, up to its first test or choice (whose jumps' skips stay as
    // counted; the blocks' compares are before them already: hoist_checks, choose): the steps
    // before them change no code, and a run starts at an expression's first step, so each is
    // still made before anything relies on it. They are then passed over in one step
    // (PS_PARENS) where the code need not be compared: a path's and its parens' were a
    // dispatch each.
    void checks_at_start(i32 first, i32 last) {
        i32 end = first;
        bool other = false, late = false;
        for (; end < last && p.steps[end].op != PS_LOGIC; ++end) {
            if (p.steps[end].op != PS_PAREN) other = true;
            else late |= other;
        }
        if (!late) return;  // none after another step
        parens_to_front(first, end);
    }
    // A step after which the code may differ from the copy (a conditional's block, a call
    // that may be handed over, an expression handed over, a loop), or that jumps: a stretch of
    // compares ends there. The steps' own writes refuse code a plan keeps (a poke's, an
    // append's, a set-path's: SB_PLANNED, an object's handler), and an append handed over
    // for want of room writes that same block.
    static bool ends_stretch(u8 op) {
        return op == PS_COND || op == PS_GENERAL || op == PS_LOOP || op == PS_EXIT || op == PS_CALL || op == PS_LOGIC;
    }
    // In a plan that writes, the compares of the expressions from one that begins a stretch
    // (the first, or the one after an expression with a step that ends one) up to that step
    // put at the stretch's start, as the first expression's (a stale copy found there has
    // done nothing of it): no step between changes the code, and a run stops only at such a
    // step and goes on at the next expression's first step, a stretch's start. A round's `nx: x + m/1  ny:
    // y + m/2  if all [...] [...]` passes over its three in one step.
    void checks_by_stretch() {
        for (i32 i = 0; i < steps;) {
            i32 end = i;
            while (end < steps && !ends_stretch(p.steps[end].op)) ++end;
            gather_checks(i, end);
            if (end >= steps) return;
            // The stretch after begins with the next expression.
            const i32 at = p.expr_at[end];
            for (i = end + 1; i < steps && p.expr_at[i] == at;) ++i;
        }
    }
    // parens_to_front for steps first to end - 1 of several expressions: the compares, moved,
    // become the first one's.
    void gather_checks(i32 first, i32 end) {
        i32 n = 0;
        bool late = false;
        for (i32 i = first; i < end; ++i) {
            if (p.steps[i].op != PS_PAREN) continue;
            late |= i != first + n;
            ++n;
        }
        if (!late) return;
        i32 at[P::STEPS];
        for (i32 i = first, j = first + n; i < end; ++i)
            if (p.steps[i].op != PS_PAREN) at[j++] = p.expr_at[i];
        for (i32 i = first; i < first + n; ++i) at[i] = p.expr_at[first];
        std::copy(at + first, at + end, p.expr_at + first);
        parens_to_front(first, end);
    }
    // The compares among the steps first to end - 1 put before the others, each kind in its
    // order.
    void parens_to_front(i32 first, i32 end) {
        PlanStep moved[P::STEPS];
        i32 k = 0;
        for (i32 i = first; i < end; ++i)
            if (p.steps[i].op == PS_PAREN) moved[k++] = p.steps[i];
        for (i32 i = first; i < end; ++i)
            if (p.steps[i].op != PS_PAREN) moved[k++] = p.steps[i];
        std::copy(moved, moved + k, p.steps + first);
    }
    void parens_first(i32 n) {
        if constexpr (requires { p.expr_at; }) {
            i32 at[P::STEPS];
            for (i32 i = 0, j = n; i < steps; ++i)
                if (p.steps[i].op != PS_PAREN) at[j++] = p.expr_at[i];
            for (i32 i = 0; i < n; ++i) at[i] = p.expr_at[0];
            std::copy(at, at + steps, p.expr_at);
        }
        parens_to_front(0, steps);
    }

    // The value after the set-word or set-path at pos, in the code's cells.
    bool value(const Cell* cells, i32 length, i32 pos) {
        p.calls = false;
        p.checked = 0;
        i32 end = pos + 1;
        frames = 1;  // the set-word's or set-path's frame
        if (!expr(cells, length, end, -pos, 0) || height != 1) return false;
        keep_room();
        // The cell after the expression is copied too: its type, or the op-less word checked
        // above, is what ended the expression.
        p.to_end = end >= length;
        p.loop_body = !p.to_end                              ? LOOP_NONE
                      : type_of(cells + pos) != T_SET_WORD ? LOOP_SET_PATH
                      : p.calls                            ? LOOP_CALLS
                                                           : LOOP_SET_WORD;
        p.span = end - pos;
        p.outer = p.to_end ? end - pos : end - pos + 1;
        if (p.outer > P::CELLS) return false;
        std::memcpy(static_cast<void*>(p.cells), cells + pos, size_t(p.outer) * sizeof(Cell));
        p.steps[steps] = step(PS_DONE, 0);
        checks_first();
        if (type_of(cells + pos) == T_SET_WORD) p.target.set.global = global_index(cells + pos);
        return true;
    }

    // The set-path at pos (`target`) and its value: the path must be an object's field with
    // no change handler.
    bool set_path(const Cell* cells, i32 length, i32 pos) {
        const Cell* obj;
        const FieldCacheEntry* field;
        if (!object_path_slot(target, obj, field) || obj->data3) return false;
        // A value with a call keeps the walk (only set-words' plans run calls); one with a
        // block path or an all/any block too (see run_plan_steps' Paths).
        if (!path_step(target, 0, p.target) || !value(cells, length, pos) || p.calls) return false;
        for (const PlanStep* s = p.steps; s->op != PS_DONE; ++s)
            if (s->op == PS_ELEMENT || s->op == PS_LOGIC) return false;
        return true;
    }

    // A block's expressions from head to its end, each a set-word and its value or a value
    // alone, as the walk would make them (a body plan, see below).
    // `general`: an expression no step can make is handed over (PS_GENERAL); at least one
    // must be made by steps.
    bool body(const Cell* cells, i32 length, i32 head) {
        // Without `general`, a body plan calls nothing: a function run by its plan runs no other.
        calls = general || callees;
        p.calls = false;
        p.checked = 0;
        const i32 n = length - head;
        if (n <= 0 || n > P::CELLS) return false;
        i32 pos = head;
        bool by_steps = false;
        while (pos < length) {
            const i32 begin = pos, first = steps;
            // What a refused expression's steps may have taken, given back before it is handed over
            // (an all/any block left open by the refusal too: the next one's checks and skips
            // would wait for its end, and its jumps go nowhere).
            const i32 was_inner = inner, was_most_cells = most_cells, was_most_frames = most_frames,
                      was_logic_depth = logic_depth;
            const u32 was_sites = sites;
            const bool was_calls = p.calls;
            const auto give_back = [&] {
                steps = first, height = 0, pos = begin, fence = std::min(fence, first);
                inner = was_inner, most_cells = was_most_cells, most_frames = was_most_frames;
                sites = was_sites, p.calls = was_calls, logic_depth = was_logic_depth;
            };
            bool made = body_expression(cells, length, pos, head, first);
            // A conditional whose blocks look like values: made as one, else as before.
            if (!made && value_try == begin - head) {
                give_back();
                made = body_expression(cells, length, pos, head, first);
                if (!made) {
                    give_back();
                    made = body_expression(cells, length, pos, head, first);
                }
                value_try = -1;
                effect_try = false;
            }
            if (!made) {
                if (!general) return false;
                give_back();
                if (!expression_end(cells, length, pos, unready)) return false;
                if (!emit(loop_call(cells, length, begin, pos, head))) return false;
            } else {
                by_steps = true;
            }
            height = 0;
            for (i32 i = first; i < steps; ++i) p.expr_at[i] = begin;
        }
        if (!by_steps) {
            handed_only = true;
            return false;
        }
        p.expr_at[steps] = length;
        keep_room();
        std::memcpy(static_cast<void*>(p.cells), cells + head, size_t(n) * sizeof(Cell));
        p.outer = p.span = n;
        p.to_end = true;
        p.steps[steps] = step(PS_DONE, 0);
        checks_first();
        return true;
    }

    // The step of an expression handed over (begin to end): PS_LOOP for a call of a loop
    // native whose arguments are all literals its spec takes, or words holding plain values
    // before a literal (no operator can follow them), with no operator after the last; else
    // PS_GENERAL. Its spec's cache must be built, of evaluated and lit-word arguments alone
    // (repeat's and foreach's word): a lit-word argument's cell is pushed as it stands, which
    // is what the general steps fetch for any cell but a paren, get-word or get-path.
    PlanStep loop_call(const Cell* cells, i32 length, i32 begin, i32 end, i32 head) {
        const PlanStep general = step(PS_GENERAL, begin - head);
        const Cell* word = cells + begin;
        const Cell* fn = type_of(word) == T_WORD ? word_slot(word) : nullptr;
        if (!fn || type_of(fn) != T_NATIVE || !is_loop_step_entry(fn->data1)) return general;
        const Cell* cc = cache_cell(fn);
        if (type_of(cc) != T_BLOCK || !(cc->data3 & CACHE_BUILT)) return general;
        const CacheInfo info = unpack(cc);
        const i32 args = i32(info.main);
        if (info.untyped || args < 1 || args > 3 || end != begin + 1 + args) return general;
        // Entry a is argument a: no get-word argument or return type among them.
        const Cell* types = code_cells(cc->data2);
        for (i32 a = 0; a < args; ++a)
            if (arg_kind(types + a) != ARG_EVAL && arg_kind(types + a) != ARG_LIT) return general;
        u8 words = 0;
        for (i32 a = 0; a < args; ++a) {
            const Cell* arg = cells + begin + 1 + a;
            const u32 t = type_of(arg);
            if (arg_kind(types + a) == ARG_LIT) {
                if (t == T_PAREN || t == T_GET_WORD || t == T_GET_PATH || !typeset_has(types + a, t)) return general;
            } else if (t == T_WORD) {
                const Cell* v = word_slot(arg);
                if (a + 1 == args || type_of(arg + 1) == T_WORD || !v || !is_plain_word_value(type_of(v)))
                    return general;
                words |= u8(1 << a);
            } else if (!is_plain_value(t) || !typeset_has(code_cells(cc->data2) + a, t)) {
                return general;
            }
        }
        return step(PS_LOOP, begin - head,
                    LoopStep{fn->data1, fn->data3, global_index(word), u8(args), words, end >= length, NO_LOOP_CONDITION});
    }

    // False; a path whose head word holds none or nothing yet (a local that an expression of
    // this body or a round before it sets: `b: pick bodies j  b/x`) makes the planner
    // unready, so that the body is planned again at its next use, when the word may hold
    // what the later runs find there.
    bool not_yet_set(const Cell* path) {
        SeriesBuffer* pb = buffer_of(series_node(path));
        const i32 at = series_head(path);
        if (at < 0 || at >= i32((pb->tail - pb->offset) >> 4) || type_of(cells_of(pb) + at) != T_WORD) return false;
        const Cell* head = word_slot(cells_of(pb) + at);
        if (head && (type_of(head) == T_NONE || type_of(head) == T_UNSET)) unready = true;
        return false;
    }

    // Whether two `word/word` paths' cells name the same field: head words of one binding,
    // field words of one symbol (the field cache's key).
    static bool same_field(const Cell* a, const Cell* b) {
        return word_context(a) == word_context(b) && word_index(a) == word_index(b) && word_symbol(a + 1) == word_symbol(b + 1);
    }

    // Whether a set-word writes an object's field that a PS_SET_FIELD step can write (see
    // FIELD_WORD): an object's own values, no change handler as the values stand.
    static bool object_field_word(const Cell* w) {
        const Node ctx = word_context(w);
        if (!ctx || word_index(w) < 0) return false;
        const Cell* c = context_cell(ctx);
        if (((c->header & CTX_KIND_MASK) >> CTX_KIND_SHIFT) != CTX_OBJECT || (c->header & CTX_ON_STACK)) return false;
        const Cell* owner = c + 1;
        return !(is_object_type(type_of(owner)) && owner->data3) && u32(word_index(w)) < u32(code_length(c->data2));
    }

    // A body's set-path at pos and its value (`b/vx: b/vx - dv`, `p/1: p/1 + d`, `m/:i/:j:
    // best`): the value's steps, the blocks above it that a deeper path reaches, then the
    // write (PS_SET_FIELD, PS_SET_ELEMENT), the last step of the expression: the steps before
    // it change nothing, so a refusal at the write leaves the whole expression to the general
    // steps, which make the value before they look at the path. The path is `word/word`
    // naming a field of an object with no change handler, or a path on blocks of up to
    // PATH_CELLS cells whose selectors a block path's read takes, ending inside a block! no
    // object owns, as the values stand.
    bool set_path_expression(const Cell* cells, i32 length, i32& pos, i32 head) {
        const Cell* path = cells + pos;
        const i32 k = pos - head;
        SeriesBuffer* pb = buffer_of(series_node(path));
        const i32 at = series_head(path);
        const i32 n = i32((pb->tail - pb->offset) >> 4) - at;
        if (at < 0 || n < 2 || n > PATH_CELLS) return false;
        const Cell* els = cells_of(pb) + at;
        if (type_of(els) != T_WORD) return false;
        PlanStep set;
        if (type_of(els + 1) == T_WORD) {
            if (n != 2) return false;
            const Cell* obj;
            const FieldCacheEntry* field;
            if (!object_path_slot(path, obj, field)) return not_yet_set(path);
            if (obj->data3) return false;
            const i32 a = copy_series(pb, at, 2);
            if (a < 0) return false;
            set = step(PS_SET_FIELD, k,
                       FieldStep{object_context(obj), field->values, u32(field->index), field->words, word_ref(els), u8(a), 0});
        } else {
            const Cell* block = word_slot(els);
            if (!block || type_of(block) != T_BLOCK) return not_yet_set(path);
            if (!block_path_followed(els, n, true)) return false;
            const i32 a = copy_series(pb, at, n);
            if (a < 0) return false;
            set = step(PS_SET_ELEMENT, k, ElementStep{word_ref(els), WordRef{}, u8(a + n - 1), u8(n > 2 ? ELEMENT_OF : 0)});
            if (type_of(els + n - 1) == T_GET_WORD) {
                set.element.selector = word_ref(els + n - 1);
                set.element.flags |= ELEMENT_GET;
            }
        }
        // The path's cells compared as a paren's are (a set step is the last of its
        // expression: nothing may refuse after its write).
        const u8 path_copy = u8(set.op == PS_SET_FIELD ? set.field.copy : set.element.selector_cell - (n - 1));
        if (!emit(step(PS_PAREN, k, ParenStep{path_copy, u8(n), 0}))) return false;
        ++pos;
        // The set-path's frame; past the value, the general walk's cells for the path and the
        // poke it makes on a block (as a block path's read counts them), in a frame more.
        frames = 2;
        reach(6);
        frames = 1;
        poke_here = false;
        poked = false;
        const i32 value = steps;

        if (!expr(cells, length, pos, -head, 0) || height != 1) return false;
        // A deeper path's blocks (and a paren's index) above the value, as the walk reaches
        // them after making the value.
        if (set.op == PS_SET_ELEMENT) {
            const Cell* copy = p.cells + path_copy;
            u8 flags = set.element.flags;
            ++slot;  // the value, at the set-path frame's slot
            const bool made = element_steps(copy, n, 1, n - 1, path_copy, 0) && selector_steps(copy, n, n - 1, path_copy, 0, flags);
            --slot;
            if (!made) return false;
            set.element.flags = flags;
        }
        // A value that begins with the set-path's own field (the head word of the same
        // binding, the field word of the same symbol, as the copies hold them; a head at a
        // line's start differs in its header alone) reads it for the write too.
        if (set.op == PS_SET_FIELD && p.steps[value].op == PS_PATH &&
            same_field(p.cells + p.steps[value].field.copy, p.cells + set.field.copy)) {
            p.steps[value].op = PS_TARGET;
            set.field.flags |= FIELD_TARGET;
        }
        return emit(set);
    }

    // `return value`, `exit` or `break` at pos as a whole expression (see PS_EXIT): the value's
    // steps inside the native's frame, then the step, the last of the expression.
    bool exit_expression(const Cell* cells, i32 length, i32& pos, i32 head, const Cell fn) {
        const i32 k = pos - head;
        const Cell word = cells[pos++];
        frames = 1;  // the native's frame; its argument at the slot
        poke_here = false;
        poked = false;
        if (fn.data1 == ENTRY_RETURN) {
            if (!expr(cells, length, pos, -head, 0) || height != 1) return false;
        } else {
            reach();
        }
        const u32 code = fn.data1 == ENTRY_RETURN ? CODE_RETURN : fn.data1 == ENTRY_EXIT ? CODE_EXIT : CODE_BREAK;
        return emit(step(PS_EXIT, k, ExitStep{fn.data1, fn.data3, global_index(&word), code}));
    }

    // The expression at pos of a body from head by steps (its first step `first`), pos moved
    // past it; false when it has no plan's shape.
    bool body_expression(const Cell* cells, i32 length, i32& pos, i32 head, i32 first) {
        if (type_of(cells + pos) == T_SET_PATH) return set_path_expression(cells, length, pos, head);
        if (type_of(cells + pos) == T_WORD) {
            const Cell* v = word_slot(cells + pos);
            if (v && type_of(v) == T_NATIVE &&
                (v->data1 == ENTRY_RETURN || v->data1 == ENTRY_EXIT || v->data1 == ENTRY_BREAK))
                return exit_expression(cells, length, pos, head, *v);
        }
        {
            const i32 set = type_of(cells + pos) == T_SET_WORD ? pos++ : -1;
            frames = set < 0 ? 0 : 1;  // a set-word's frame
            poke_here = set < 0;
            poked = false;
            if (!expr(cells, length, pos, -head, 0) || height != 1) return false;
            if (set < 0) {
                // A value before the last one is dropped.
                if (pos < length && !emit(step(PS_DROP, 0))) return false;
            } else {
                // The running function's words are written straight to its window.
                const Cell* w = cells + set;
                const Node local = word_context(w) == g_running_context && word_index(w) >= 0 ? g_running_context : 0;
                if (!local && global_index(w) == NO_GLOBAL && object_field_word(w)) {
                    const Node ctx = word_context(w);
                    return emit(step(PS_SET_FIELD, set - head,
                                     FieldStep{ctx, context_cell(ctx)->data2, u32(word_index(w)), 0, WordRef{}, 0, FIELD_WORD}));
                }
                if (!emit(step(PS_SET, set - head, SetStep{global_index(w), local, u32(word_index(w))})))
                    return false;
                // An expression whose last step is an operator's or action's ends with it:
                // that step writes the local itself. A word ending the expression is tested
                // before it instead of after (neither step changes anything: a refusal by
                // either sends the expression to the general steps all the same).
                const i32 last = steps - 2;
                if (local && last > first && last > fence && p.steps[last].op == PS_NOT_OP &&
                    is_binary_step(p.steps[last - 1].op))
                    std::swap(p.steps[last], p.steps[last - 1]);
                if (local && last >= first && last >= fence && is_binary_step(p.steps[last].op))
                    p.steps[last].binary.flags |= SET_FOLLOWS;
            }
        }
        return true;
    }
};
using Planner = PlannerOf<Plan>;

// What a quiet call needs of a function's record, into `site`: CALL_DONE when the call may go
// on, else why it is refused.
__attribute__((always_inline)) inline QuietCall read_callee(const Cell* fn, CalleeSite& site) {
    const Cell* cc = cache_cell(fn);
    if (!simple_call_cache(cc)) return CALL_LATER;
    const CacheInfo info = unpack(cc);
    if (info.main > QUIET_CALL_ARGS) return CALL_NEVER;
    const Cell body = cells_of(buffer_of(fn->data3))[FN_BODY];
    if (type_of(&body) != T_BLOCK) return CALL_NEVER;
    const Node node = series_node(&body);
    i32 head = series_head(&body);
    if (head < 0) head = 0;
    // An empty body has no plan (its call answers unset).
    if (head >= code_length(node)) return CALL_NEVER;
    site = {quiet_key(node, head), body_set_index(node, head), node, head, cc->data2, info.main, info.locals,
            info.untyped, 0, nullptr, 0};
    return CALL_DONE;
}

// The set-path at pos and its value by a plan: the field found first (a value made by a plan
// changes nothing), set in place and the value pushed, as eval_set_path_expr does. An object
// with a change handler, or anything else the general steps take, answers PLAN_FAIL.
__attribute__((always_inline)) inline PlanResult set_path_plan_steps(const Plan& p, Node code, i32& pos) {
    bool checked;
    if (!plan_current(p, code, pos, checked) || (!checked && !same_series(p.cells, p.cells + p.target.field.copy, 2)))
        return PLAN_STALE;
    if (!plan_room(p, g_args.top)) return PLAN_ROOM;
    const Cell* obj;
    Node words;
    i32 index;
    Cell* slot = plan_field(p, p.target, obj, words, index);
    if (!slot || obj->data3) return PLAN_FAIL;
    Cell stack[PLAN_STACK];
    PlanResult r = run_plan_steps<Plan, false, false, false>(p, slot, stack, nullptr, checked);
    if (r != PLAN_DONE) return r;
    p.checked = g_code_epoch;
    const Cell value = whole_cell(stack[0]);
    write_field(words, index, slot, value);
    *stack_push_slot() = value;
    pos += p.span;
    return PLAN_DONE;
}

// The set-word and set-path steps by a plan or the walk, across the files that share them.
__attribute__((noinline)) PlanResult run_set_path_plan(const Plan& p, Node code, i32& pos);
__attribute__((noinline)) bool quiet_set_word(Node code, i32& pos);

}  // namespace kel::ev::interp
