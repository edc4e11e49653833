// Action dispatch and the comparison entry points.
#include "datatypes/dispatch.h"

#include <cstdio>
#include <cstdlib>

#include "datatypes/builtin_numbers.h"
#include "datatypes/port.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/stack.h"

namespace kel::dt {

using namespace rt;

// Natives and actions sit in flat tables filled at start-up, while typed calls go through the
// per-type action table, with action_lookup as the path when that table has no handler. Slots and
// ids count from 1, so number n lives at index n - 1. The tables have constant initialisers, so
// they are ready before a NativeRegistrar in another file runs, and a null entry marks a free
// slot.
NativeEntry g_natives_table[NATIVES_CAPACITY] = {};
u32 g_natives_count = 1;
ActionEntry g_actions_table[ACTION_COUNT] = {};

// Fills slots in sequence from the running count and drops entries past the capacity. No name is
// recorded here, so native_without_entry still reports a slot filled only this way.
void natives_register(u32 count, const NativeEntry* entries) {
    for (u32 i = 0; i < count && g_natives_count <= NATIVES_CAPACITY; ++i) g_natives_table[g_natives_count++ - 1] = entries[i];
}

namespace {

// The name each slot's entry registered with.
const char* g_native_entry_names[NATIVES_CAPACITY] = {};

// The action ids the per-type tables are built on, with the words library/actions.kel binds
// them to: the build stops when the file gives one of them another id or defines another.
struct ActionName {
    ActionId id;
    std::string_view name;
};
constexpr ActionName ACTION_NAMES[] = {
    {A_MAKE, "make"}, {A_RANDOM, "random"}, {A_REFLECT, "reflect"}, {A_TO, "to"}, {A_FORM, "form"},
    {A_MOLD, "mold"}, {A_ABSOLUTE, "absolute"}, {A_ADD, "add"}, {A_DIVIDE, "divide"},
    {A_MULTIPLY, "multiply"}, {A_NEGATE, "negate"}, {A_POWER, "power"}, {A_REMAINDER, "remainder"},
    {A_ROUND, "round"}, {A_SUBTRACT, "subtract"}, {A_EVEN_Q, "even?"}, {A_ODD_Q, "odd?"},
    {A_AND_T, "and~"}, {A_COMPLEMENT, "complement"}, {A_OR_T, "or~"}, {A_XOR_T, "xor~"},
    {A_APPEND, "append"}, {A_AT, "at"}, {A_BACK, "back"}, {A_CHANGE, "change"}, {A_CLEAR, "clear"},
    {A_COPY, "copy"}, {A_FIND, "find"}, {A_HEAD, "head"}, {A_HEAD_Q, "head?"}, {A_INDEX_Q, "index?"},
    {A_INSERT, "insert"}, {A_LENGTH_Q, "length?"}, {A_MOVE, "move"}, {A_NEXT, "next"}, {A_PICK, "pick"},
    {A_POKE, "poke"}, {A_PUT, "put"}, {A_REMOVE, "remove"}, {A_REVERSE, "reverse"},
    {A_SELECT, "select"}, {A_SORT, "sort"}, {A_SKIP, "skip"}, {A_SWAP, "swap"}, {A_TAIL, "tail"},
    {A_TAIL_Q, "tail?"}, {A_TAKE, "take"}, {A_TRIM, "trim"}, {A_CREATE, "create"}, {A_CLOSE, "close"},
    {A_DELETE, "delete"}, {A_MODIFY, "modify"}, {A_OPEN, "open"}, {A_OPEN_Q, "open?"},
    {A_QUERY, "query"}, {A_READ, "read"}, {A_RENAME, "rename"}, {A_UPDATE, "update"},
    {A_WRITE, "write"},
};

// The loop proves each row has the id the library file gives it; the size check then catches an
// action the file defines but no row lists. It relies on no row being repeated.
consteval bool action_names_match_actions_kel() {
    for (const ActionName& a : ACTION_NAMES)
        if (action_id(a.name) != a.id) return false;  // an unknown name stops the build in action_id
    return std::size(ACTION_NAMES) == std::size(ACTION_IDS);
}
static_assert(action_names_match_actions_kel(),
              "library/actions.kel gives an action another id than ActionId, or defines one ActionId lacks");

}  // namespace

NativeRegistrar::NativeRegistrar(u32 slot, const char* name, NativeEntry entry) {
    // Before start-up: no printing service yet.
    if (slot < 1 || slot > NATIVES_CAPACITY || g_natives_table[slot - 1]) {
        std::fprintf(stderr, "native %s: slot %u is registered twice\n", name, slot);
        std::abort();
    }
    g_natives_table[slot - 1] = entry;
    g_native_entry_names[slot - 1] = name;
    // Initialisers of different files run in no fixed order, so the count stays one past the
    // highest slot taken: slot 5 and then slot 2 leave it at 6.
    if (slot >= g_natives_count) g_natives_count = slot + 1;
}

const char* native_entry_name(i64 slot) {
    return (slot >= 1 && slot <= i64(NATIVES_CAPACITY)) ? g_native_entry_names[slot - 1] : nullptr;
}

// This build-time range check is what lets native_without_entry index the table without a test of
// its own.
consteval bool native_slots_fit() {
    for (const BuiltinNumber& n : NATIVE_SLOTS)
        if (n.number < 1 || n.number > NATIVES_CAPACITY) return false;
    return true;
}
static_assert(native_slots_fit(), "library/natives.kel gives a native a slot past the natives table");

const char* native_without_entry() {
    for (const BuiltinNumber& n : NATIVE_SLOTS) {
        const char* registered = native_entry_name(n.number);
        // The null test on the name must come before the comparison, which reads the registered
        // text.
        if (!g_natives_table[n.number - 1] || !registered || n.name != registered) return n.name.data();
    }
    return nullptr;
}

const char* action_name(i64 id) {
    for (const ActionName& a : ACTION_NAMES)
        if (a.id == id) return a.name.data();
    return nullptr;
}

// Entry k - 1 belongs to action id k, so a second call overwrites from id 1 again, nulls included.
void actions_register(u32 count, const ActionEntry* entries) {
    for (u32 k = 1; k <= count && k <= ACTION_COUNT; ++k) g_actions_table[k - 1] = entries[k - 1];
}

AnyFn action_lookup(u32 type, const Cell* value, u32 slot) {
    AnyFn fn = action_entry(type, slot);
    if (fn) return fn;
    // A port with a native actor answers even the actions port! itself has not (open?).
    if (type == T_PORT && (fn = port_native_handler(value, slot))) return fn;
    Cell call, datatype, arg;
    stack_get_call(&call);
    set_cell(&datatype, T_DATATYPE, type);
    call_argument_word(0, &arg);
    // raise_error must not return, since no handler is left to answer with.
    raise_error(Err::script_expect_arg, &call, &datatype, &arg);
}

bool compare(Cell* v1, Cell* v2, i32 op) {
    auto fn = handler<A_COMPARE>(type_of(v1));
    // A type without a compare handler gets the same -2 as a handler that cannot compare the two
    // values.
    i32 r = fn ? fn(v1, v2, op) : -2;
    switch (op) {
        case OP_EQUAL: case OP_STRICT_EQUAL: case OP_SAME: case OP_FIND: case OP_STRICT_FIND: case OP_PUT:
            return r == 0;
        case OP_NOT_EQUAL: return r != 0;
        default: break;
    }
    // This must precede the ordering codes: -2 is below zero, so OP_LESSER would otherwise answer
    // true for values that have no order.
    if (r == -2) raise_error(Err::script_invalid_compare, v1, v2);
    switch (op) {
        case OP_LESSER: return r < 0;
        case OP_LESSER_OR_EQUAL: return r <= 0;
        case OP_GREATER: return r > 0;
        case OP_GREATER_OR_EQUAL: return r >= 0;
        default: fatal_no_switch();
    }
}

i32 compare_values(Cell* v1, Cell* v2, i32 op) {
    // The difference is taken in 64 bits because two 32-bit values can overflow: -2147483648
    // against 1 gives -2147483649, hence -1.
    auto sign = [](i64 d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
    switch (type_of(v1)) {
        // These direct cases read v2 without checking its type, so the result is an order only
        // when both values are of matching types.
        case T_LOGIC: return i32(v1->data1) - i32(v2->data1);
        case T_NATIVE: case T_ACTION: case T_OP: return sign(i64(i32(v1->data1)) - i32(v2->data1));
        case T_FUNCTION: case T_ROUTINE: return sign(i64(i32(v1->data3)) - i32(v2->data3));
        default: break;
    }
    auto fn = handler<A_COMPARE>(type_of(v1));
    // Unlike compare, this raises nothing itself: -2 goes back to the caller, who must tell it
    // from an ordinary "less".
    return fn ? fn(v1, v2, op) : -2;
}

// The runtime's tables compare keys through this; no table exists before main runs.
const bool g_compare_installed = (rt::g_compare_values = compare_values, true);

}  // namespace kel::dt
