// Face fields by name and guarded calls into the language.
#include "gui/face_access.h"

#include "datatypes/context.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/geometry.h"
#include "datatypes/object.h"
#include "evaluator/interpreter.h"
#include "runtime/cycles.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"
#include "runtime/system_record.h"

namespace kel::gui {

using namespace rt;

// Aliases are resolved here and `is_word` resolves its word the same way, so symbols from `sym`
// can be compared with plain equality.
u32 sym(const char* name) { return resolve_symbol_alias(make_symbol(name)); }

// The result points into the context's own value array, not at a copy: writing through it changes
// the object, as `make_view` does with `offset`.
Cell* field(const Cell* object, u32 symbol) {
    if (!object || !dt::is_object_type(type_of(object))) return nullptr;
    Node ctx = dt::object_context(object);
    if (!ctx) return nullptr;
    i32 i = dt::find_word_in_context(ctx, symbol, true);
    if (i < 0) return nullptr;
    Cell* values = dt::context_values(ctx);
    if (!values || u32(i) >= dt::context_value_count(ctx)) return nullptr;
    return values + i;
}

Cell* system_view() {
    Cell w = dt::load_word("system");
    const Cell* system = dt::word_value_or_null(&w);
    Cell* view = field(system, sym("view"));
    return view && type_of(view) == T_OBJECT ? view : nullptr;
}

Cell* view_field(const char* name) { return field(system_view(), sym(name)); }

Cell* helper_function(const char* object, const char* name) {
    Cell w = dt::load_word(object);
    const Cell* obj = dt::word_value_or_null(&w);
    Cell* fn = field(obj, sym(name));
    if (!fn) return nullptr;
    u32 t = type_of(fn);
    return t == T_FUNCTION || t == T_NATIVE || t == T_ACTION || t == T_ROUTINE ? fn : nullptr;
}

bool is_true(const Cell* v) { return v && type_of(v) == T_LOGIC && v->data1 == 1; }

bool is_word(const Cell* v, u32 symbol) {
    if (!v) return false;
    u32 t = type_of(v);
    // Word types are tested as one range of type codes, which holds only while they stay
    // contiguous from T_WORD to T_ISSUE.
    if (t < T_WORD || t > T_ISSUE) return false;
    return resolve_symbol_alias(word_symbol(v)) == symbol;
}

// On false, `*x` and `*y` are left untouched, so the caller's initial values act as defaults;
// `make_view` relies on this for a missing offset or size.
bool point_of(const Cell* v, float* x, float* y) {
    if (!v) return false;
    if (type_of(v) == T_PAIR) {
        *x = float(dt::pair_x(v));
        *y = float(dt::pair_y(v));
        return true;
    }
    if (type_of(v) == T_POINT2D) {
        *x = dt::point_component(v, 0);
        *y = dt::point_component(v, 1);
        return true;
    }
    return false;
}

bool tuple_color(const Cell* v, u32* rgba) {
    if (!v || type_of(v) != T_TUPLE) return false;
    const u8* b = dt::tuple_bytes(v);
    // Components the tuple lacks count as 0: 255.128.0 has three, so alpha is 0 and the result is
    // 0x000080FF.
    u32 n = dt::tuple_length(v);
    *rgba = u32(b[0]) | (u32(n > 1 ? b[1] : 0) << 8) | (u32(n > 2 ? b[2] : 0) << 16) | (u32(n > 3 ? b[3] : 0) << 24);
    return true;
}

bool number_of(const Cell* v, double* d) {
    if (!v) return false;
    if (type_of(v) == T_INTEGER) {
        *d = double(i32(v->data2));
        return true;
    }
    if (type_of(v) == T_FLOAT) {
        *d = get_float(v);
        return true;
    }
    return false;
}

bool call_guarded(const Cell* fn, const Cell* args, u32 count, Cell* result) {
    static u32 name = make_symbol("gui-call");
    // The stack tops are saved here and put back at the end, so a completed call and a caught
    // error both leave the stacks as they were found.
    Cell* base = g_args.base;
    Cell* top = g_args.top;
    CallFrame* calls = g_calls.top;
    Cell saved_eval = dt::g_eval_cell;
    CyclesScope cycles;
    stack_open_named(name, FH_TRY);
    bool ok = true;
    try {
        Status s = ev::call_value(fn, args, count);
        if (s) {
            // An exit aimed past the call (a stray return, break or throw): the frames it
            // unrolled are gone; it goes on to its target.
            throw SystemThrow{s};
        }
        // The result sits just below the top of the argument stack and has to be copied out before
        // that top is reset below.
        if (result) *result = *(g_args.top - 1);
    } catch (SystemThrow& t) {
        // Other codes, including a status thrown just above, leave from here and skip the
        // restoring steps below.
        if (t.code != CODE_ERROR) throw;
        ok = false;
        if (result) set_cell(result, T_NONE);
    }
    dt::g_eval_cell = saved_eval;
    g_args.base = base;
    g_args.top = top;
    g_calls.top = calls;
    g_system.thrown = 0;
    return ok;
}

}  // namespace kel::gui
