// object!: construction, change events, copies and the object! actions.
#include "datatypes/object.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype_init.h"
#include "datatypes/dispatch.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unit.h"
#include "datatypes/walk_guard.h"
#include "datatypes/word.h"
#include "runtime/cycles.h"
#include "runtime/errors.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"

namespace kel::dt {

using namespace rt;

// Builds, copies, compares, molds and changes objects, and runs their change handlers. An object
// cell holds its context in data1, a class number in data2 and an events record, or 0, in data3;
// the context keeps a copy of that cell as its owner, which has to be stored again when the cell
// changes. Making or copying an object fills the context first and then has object_set_events look
// for hook fields and build the record. Later writes through a path or set_many store the value
// and then call the on-change handler if there is a record.
i32 g_object_id = 1000000;

// Starts with null pointers, so callers test a hook before using it.
OwnershipHooks g_ownership{};

// Increments first, so the first number handed out is 1000001.
i32 new_object_id() { return ++g_object_id; }

namespace {

constexpr u32 EVENTS_TYPE = T_PAIR;
// Kept in the upper 16 bits of a record cell's data2, where hook_index reads it back as -1.
constexpr u32 HOOK_ABSENT = 0xFFFF;

u32 sym_on_change() { return runtime_word_symbol(WORD_ON_CHANGE); }
u32 sym_on_deep_change() { return runtime_word_symbol(WORD_ON_DEEP_CHANGE); }
bool same_name(u32 a, u32 b) { return resolve_symbol_alias(a) == resolve_symbol_alias(b); }

// A refinement argument counts as given when present and, on the argument stack, above the
// current arguments base (the generic entries pass the cell below the base for an absent
// one).
bool ref_given(const Cell* p) {
    if (!p) return false;
    // A cell outside the argument stack, such as a C++ local, cannot be compared with the base and
    // counts as given.
    if (stacks_ready() && p >= g_args.bottom && p < g_args.end) return p > g_args.base;
    return true;
}

// The field types whose values a deep copy duplicates, so that the two objects do not share a
// buffer. Functions are handled apart from these, by copy_function_for_object.
bool is_series_field(u32 t) {
    switch (t) {
        case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH: case T_STRING:
        case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
            return true;
        default: return false;
    }
}

bool is_bindable_series(u32 t) {
    // The range test relies on the path types being numbered without a gap from T_PATH to
    // T_GET_PATH.
    return t == T_BLOCK || t == T_PAREN || t == T_HASH || (t >= T_PATH && t <= T_GET_PATH);
}

// The copy action's result for a value, deep.
Cell copy_value(const Cell* v) {
    Cell* arg = stack_push(v);
    Cell* slot = stack_push_slot();
    set_cell(slot, T_NONE);
    // Taken by value, because the result may lie in one of the two stack cells popped next.
    Cell r = *dispatch<A_COPY>(arg, slot, nullptr, true, nullptr);
    stack_pop(2);
    return r;
}

// Context 0 and index -1 make the word unbound.
Cell make_word_cell(u32 symbol) {
    Cell w;
    set_cell(&w, T_WORD, 0, symbol, u32(-1));
    return w;
}

Node events_node_of(const Cell* obj) { return obj->data3; }
Cell* events_cells(Node events) { return cells_of(buffer_of(events)); }

// The signed shift restores the sign: 0x00020003 is field 2 with 3 locals, while 0xFFFF0000 gives
// -1 for an absent hook.
i32 hook_index(Node events, u32 hook) { return i32(events_cells(events)[hook].data2) >> 16; }

// The local-slot count of a hook, recomputed when the handler's spec changed.
i32 refresh_hook_count(Node events, u32 hook, const Cell* fn) {
    Cell* e = events_cells(events) + hook;
    // data3 of the record cell is the spec node the stored count was taken from. A handler
    // replaced by one with another spec has a different node, which forces a new count.
    if (e->data3 != fn->data2) {
        i32 count = count_spec_words(fn->data2, 0, false);
        // Fetched again after the call, since a cell address does not outlast an allocation. The
        // mask below keeps the field index in the upper half.
        e = events_cells(events) + hook;
        e->data2 = (e->data2 & 0xFFFF0000u) | u32(count & 0xFFFF);
        e->data3 = fn->data2;
    }
    return i32(e->data2 & 0xFFFF);
}

// Runs a change handler: its frame named by `name`, the arguments already counted in
// `args` cells at `first`, then the local slots.
void run_handler(Cell* fn_slot, u32 name_symbol, Node owner_ctx, const Cell* args, u32 nargs, i32 locals) {
    if (!g_call_function) raise_error(Err::internal_not_done);
    Cell name = make_word_cell(name_symbol);
    Cell fn = *fn_slot;
    // The frame is opened before the arguments are pushed, so that they and the local slots after
    // them belong to the handler's call.
    stack_open_function(&name, fn.data1);
    for (u32 i = 0; i < nargs; ++i) stack_push(&args[i]);
    if (locals > 0) push_refinement_off(locals);
    Status st = g_call_function(&fn, owner_ctx, &name, 0);
    // An exit that left the handler has already set the stacks for its target.
    if (st) system_throw(st);
    stack_unwind_function();
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

Cell* make_object_at(Cell* c, u32 slots) {
    Node ctx = make_context(slots, false, true, nullptr, CTX_OBJECT);
    // Class number and events record start at 0. A caller that sets either one must store the cell
    // in the context's owner again, as object_set_events does.
    set_cell(c, T_OBJECT, ctx, 0, 0);
    *context_owner(ctx) = *c;
    return c;
}

Cell* push_object(Node ctx, i32 class_id) {
    Cell* cc = context_cell(ctx);
    // A heap context can have words but no values yet. One unset is added per word, so that a
    // field index valid for the words is also valid for the values.
    if (!(cc->header & CTX_ON_STACK) && series_length(cc->data2) == 0) {
        u32 words = context_word_count(ctx);
        // The value node is looked up again on each pass, because appending may allocate.
        for (u32 i = 0; i < words; ++i) set_cell(block_alloc_tail(context_cell(ctx)->data2), T_UNSET);
    }
    Cell obj;
    set_cell(&obj, T_OBJECT, ctx, u32(class_id), 0);
    *context_owner(ctx) = obj;
    return stack_push(&obj);
}

// Unlike push_object, this takes an existing events record and leaves the context's values as they
// are.
Cell* push_object_with_events(Node ctx, i32 class_id, Node events) {
    Cell obj;
    set_cell(&obj, T_OBJECT, ctx, u32(class_id), events);
    *context_owner(ctx) = obj;
    return stack_push(&obj);
}

namespace {

// Cell 0 describes on-change and cell 1 on-deep-change; hook_index and refresh_hook_count are
// called with these numbers. Index 2 with 5 locals is packed as 0x00020005, and a negative index
// is stored as HOOK_ABSENT with count and spec 0.
Node make_events_record(i32 change_index, i32 change_count, Node change_spec, i32 deep_index, i32 deep_count,
                        Node deep_spec) {
    Node rec = alloc_cells(2);
    SeriesBuffer* b = buffer_of(rec);
    Cell* c = cells_of(b);
    auto fill = [](Cell* e, i32 index, i32 count, Node spec) {
        u32 idx = index < 0 ? HOOK_ABSENT : u32(index);
        set_cell(e, EVENTS_TYPE, 0, (idx << 16) | (index < 0 ? 0 : u32(count & 0xFFFF)), index < 0 ? 0 : spec);
    };
    fill(&c[0], change_index, change_count, change_spec);
    fill(&c[1], deep_index, deep_count, deep_spec);
    // The tail is a byte offset; moving it past both cells makes them part of the series.
    b->tail = b->offset + 2 * sizeof(Cell);
    return rec;
}

// object-events: the events record of a context, or 0 when it has neither hook.
Node object_events_of(Node ctx) {
    i32 hooks[2] = {-1, -1};
    u32 n = context_word_count(ctx);
    // Every object made asks: each name folded once.
    const u32 change = resolve_symbol_alias(sym_on_change()), deep = resolve_symbol_alias(sym_on_deep_change());
    for (u32 i = 0; i < n; ++i) {
        u32 s = resolve_symbol_alias(word_symbol(context_word_at(ctx, i32(i))));
        if (s == change) hooks[0] = i32(i);
        else if (s == deep) hooks[1] = i32(i);
    }
    // With no record data3 stays 0, which lets field writes skip the event code with a single
    // test.
    if (hooks[0] < 0 && hooks[1] < 0) return 0;
    i32 counts[2] = {0, 0};
    Node specs[2] = {0, 0};
    for (int h = 0; h < 2; ++h) {
        if (hooks[h] < 0) continue;
        Cell v = context_values(ctx)[hooks[h]];
        // A hook field must hold something callable when the object is finished. Anything else
        // raises an error naming the field and the type found.
        if (type_of(&v) != T_FUNCTION && type_of(&v) != T_ROUTINE) {
            Cell word = *context_word_at(ctx, hooks[h]);
            // Resets the whole header, which also removes marks such as CHANGED_MARK from the copy
            // shown in the error.
            word.header = T_WORD;
            Cell dt;
            set_cell(&dt, T_DATATYPE, type_of(&v));
            raise_error(Err::script_bad_field_set, &word, &dt);
        }
        counts[h] = count_spec_words(v.data2, 0, false);
        specs[h] = v.data2;
    }
    return make_events_record(hooks[0], counts[0], specs[0], hooks[1], counts[1], specs[1]);
}

void ownership_bind(const Cell* owner, const Cell* value, const Cell* field) {
    // Without an installed hook, ownership is no more than a flag on the owner's context, the one
    // that reflecting the owner field reads.
    if (g_ownership.bind) {
        g_ownership.bind(owner, value, field);
        return;
    }
    context_cell(object_context(owner))->header |= CTX_OWNS_SERIES;
}

}  // namespace

void make_boot_object(Node ctx, i32 change_index, i32 change_count, i32 deep_index, i32 deep_count) {
    // The spec nodes are given as 0, so the passed counts are provisional: refresh_hook_count
    // finds a different node on the handler and counts again.
    Node rec = make_events_record(change_index, change_count, 0, deep_index, deep_count, 0);
    // The object must be the top cell of the argument stack; it is changed in place.
    Cell* obj = stack_top();
    obj->data3 = rec;
    *context_owner(ctx) = *obj;
    if (deep_index >= 0) {
        Cell o = *obj;
        Cell none;
        set_cell(&none, T_NONE);
        ownership_bind(&o, &o, &none);
    }
}

// Call this once the fields have their final values, because the hooks are looked up among them,
// and after setting the class number, because it stores the finished cell as the context's owner.
// An object with a deep hook is also made the owner of itself, with none as the field.
void object_set_events(Cell* obj) {
    Node ctx = object_context(obj);
    Node rec = object_events_of(ctx);
    obj->data3 = rec;
    *context_owner(ctx) = *obj;
    if (rec && hook_index(rec, 1) >= 0) {
        Cell o = *obj;
        Cell none;
        set_cell(&none, T_NONE);
        ownership_bind(&o, &o, &none);
    }
}

// ---- fields ---------------------------------------------------------------------------

i32 object_find_word(const Cell* obj, const Cell* word) {
    return find_word_in_context(object_context(obj), word_symbol(word), true);
}

// Returns the address of the field's own value cell, not a copy. A word the object lacks gives the
// shared none cell instead.
Cell* object_select_word(const Cell* obj, const Cell* word) {
    i32 i = object_find_word(obj, word);
    if (i < 0 || u32(i) >= context_value_count(object_context(obj))) return &g_none_cell;
    return context_values(object_context(obj)) + i;
}

Cell* object_first_field(const Cell* obj) { return context_word_at(object_context(obj), 0); }
Cell* object_first_value(const Cell* obj) { return context_values(object_context(obj)); }
u32 object_field_count(const Cell* obj) { return context_value_count(object_context(obj)); }
// Returns the word cell at the index; the values are reached through context_values.
Cell* context_value_by_index(Node ctx, i32 index) { return context_word_at(ctx, index); }

bool object_field_same_q(const Cell* word, Node ctx) {
    const Cell* v = word_value_or_null(word);
    return v && is_object_type(type_of(v)) && object_context(v) == ctx;
}

bool field_is_object_q(const Cell* obj, i32 index, Node ctx) {
    // The cast turns a negative index into a large number, so this one test refuses both ends.
    if (u32(index) >= object_field_count(obj)) return false;
    Cell* v = object_first_value(obj) + index;
    return is_object_type(type_of(v)) && object_context(v) == ctx;
}

// object_make uses this after evaluating a spec, so that field values do not keep the line breaks
// of the block they were written in.
void clear_cell_bit30(Cell* first, u32 n) {
    for (u32 i = 0; i < n; ++i) first[i].header &= ~CELL_NEW_LINE;
}

// Clears the marks that set_many puts on the words and that reflecting the changed field reports.
void clear_cell_bit13(Node ctx) {
    u32 n = context_word_count(ctx);
    Cell* w = context_word_at(ctx, 0);
    for (u32 i = 0; i < n; ++i) w[i].header &= ~CHANGED_MARK;
}

// ---- change events --------------------------------------------------------------------

void call_object_handler(Cell* obj, Cell* word, Cell* old_value, Cell* new_value) {
    Node events = events_node_of(obj);
    if (!events) return;
    i32 index = hook_index(events, 0);
    if (index < 0) return;
    Node ctx = object_context(obj);
    // The handler is copied to the stack, and this cell also marks where the stack is cut back to
    // when the call is over.
    Cell* fn = stack_push(context_values(ctx) + index);
    if (type_of(fn) != T_FUNCTION && type_of(fn) != T_ROUTINE) raise_error(Err::script_invalid_obj_evt, fn);
    Cell args[3] = {*word, *old_value, *new_value};
    // The handler identifies the object and field by the word's binding, so a word bound
    // elsewhere, or without an index, is stripped to its bare type and bound to this context.
    if (!(word_context(&args[0]) == ctx && word_index(&args[0]) >= 0)) {
        args[0].header = type_of(word);
        bind_word(ctx, &args[0]);
    }
    if (type_of(fn) == T_ROUTINE) {
        // A library handler in C++ (the reactors'), called as the interpreter calls a
        // routine, less the frame and the type checks that these three cells always pass.
        // The object is the word's context.
        const Cell* rec = cells_of(buffer_of(fn->data3));
        RoutineBody entry = g_routine_entry ? g_routine_entry(get_int(&rec[FN_CODE])) : nullptr;
        if (!entry) raise_error(Err::internal_not_done);
        // The entry is given the address of the first argument only, so the three cells must be
        // pushed one after the other.
        Cell* first = stack_push(&args[0]);
        stack_push(&args[1]);
        stack_push(&args[2]);
        entry(first);
        // Drops the function cell, the three arguments and whatever the entry left above them.
        g_args.top = fn;
        return;
    }
    i32 locals = refresh_hook_count(events, 0, fn);
    run_handler(fn, sym_on_change(), ctx, args, 3, locals);
    stack_pop(1);
}

void fire_on_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* new_value, i32 index, i32 part) {
    Node events = events_node_of(owner);
    // A missing record is an error here, whereas call_object_handler returns quietly. A record
    // without a deep hook is no error.
    if (!events) raise_error(Err::script_invalid_obj_evt, owner);
    i32 hook = hook_index(events, 1);
    if (hook < 0) return;
    Node ctx = object_context(owner);
    Cell* fn = stack_push(context_values(ctx) + hook);
    // A routine in the hook field is ignored, unlike in call_object_handler.
    if (type_of(fn) != T_FUNCTION) {
        stack_pop(1);
        return;
    }
    i32 locals = refresh_hook_count(events, 1, fn);
    // These follow the handler's argument order: owner, word, target, action, new value, index,
    // part. A null new value is passed as none.
    Cell args[7];
    args[0] = *owner;
    args[1] = *word;
    args[2] = *target;
    args[3] = *action;
    if (new_value) args[4] = *new_value;
    else set_cell(&args[4], T_NONE);
    set_cell(&args[5], T_INTEGER, 0, u32(index), 0);
    set_cell(&args[6], T_INTEGER, 0, u32(part), 0);
    run_handler(fn, sym_on_deep_change(), ctx, args, 7, locals);
    stack_pop(1);
}

// ---- copies ---------------------------------------------------------------------------

void copy_function_for_object(const Cell* fn, Cell* dst, Node ctx) {
    // Works on a copy, because object_make passes the same cell as source and destination.
    Cell f = *fn;
    Cell* base = g_args.top;
    stack_push(&f);
    Cell body = *function_record(&f, FN_BODY);
    if (type_of(&body) != T_BLOCK) raise_error(Err::script_bad_func_def, &f);
    // clone_context changes the cell it is given to refer to the new context, so it gets a spare
    // and f still describes the source function.
    Cell tmp = f;
    Node args = clone_context(&tmp, CTX_ARGS);
    Cell spec = spec_of_function(&f);
    // The trace and opaque flags are carried over to the new function; other header bits are not.
    u32 flags = f.header & (FN_TRACE | FN_NO_TRACE | FN_OPAQUE);
    make_function_cell(&spec, &body, args, 0, ctx, flags);
    Cell made = *stack_top();
    // Fields first, then the arguments: an argument shadows a field of the same name.
    Cell copy = *function_record(&made, FN_BODY);
    // With a field x and an argument x, this call binds x to the object and the next one binds it
    // again to the arguments.
    bind_block(&copy, ctx, true);
    bind_block(&copy, args, false);
    *dst = made;
    g_args.top = base;
}

Cell* copy_object(const Cell* src, Cell* dst, bool deep, const Cell* types, bool no_events) {
    Cell* base = g_args.top;
    Cell obj = *src;
    // Kept before the clone, which makes obj refer to the new context; the cycle check below needs
    // the source's.
    Node source_ctx = object_context(&obj);
    // The class number in data2 is not touched, so a copy has the class of its source until a
    // caller such as object_make gives it another.
    clone_context(&obj, CTX_OBJECT);
    if (no_events) obj.data3 = 0;
    Cell* slot = stack_push(&obj);
    Node ctx = object_context(slot);
    *context_owner(ctx) = *slot;
    u32 n = context_value_count(ctx);
    bool typed = types && ref_given(types);
    for (u32 i = 0; i < n; ++i) {
        // Read through the context on each pass, because copying the previous field may have
        // allocated.
        Cell v = context_values(ctx)[i];
        u32 t = type_of(&v);
        // Functions are copied even when the copy is shallow: their bodies have to refer to the
        // fields of the new object, not to those of the source.
        if (t == T_FUNCTION) {
            Cell made;
            copy_function_for_object(&v, &made, ctx);
            context_values(ctx)[i] = made;
        } else if (deep && !typed && is_series_field(t)) {
            Cell c = copy_value(&v);
            context_values(ctx)[i] = c;
        }
    }
    if (deep && typed) {
        // A source already on the cycle list means the typed copy has come back to an object it is
        // still copying. The list is reset before the error is raised, since the error abandons
        // the work in progress.
        if (cycles_find(source_ctx)) {
            cycles_reset();
            raise_error(Err::internal_no_cycle);
        }
        CyclesScope scope;
        cycles_push(source_ctx);
        Cell values;
        // Wraps the context's value node as a block at index 0, so that the block routine below
        // can work through the fields like any block.
        set_cell(&values, T_BLOCK, 0, context_cell(ctx)->data2, 0);
        Cell* vb = stack_push(&values);
        Cell t = *types;
        find_value_in_cells(vb, 0, i32(n), 1, true, &t);
    }
    slot = base;
    // The record is rebuilt from the copied fields, so its spec nodes are those of the new
    // functions.
    object_set_events(slot);
    *dst = *slot;
    g_args.top = base;
    return dst;
}

// Fills an object from a block without evaluating anything; the result stays on the argument
// stack. With a prototype it begins as a shallow copy and keeps that class number, otherwise it is
// empty with a new one.
Cell* construct_object(const Cell* spec, const Cell* proto, bool only) {
    Cell* result = stack_push_slot();
    set_cell(result, T_NONE);
    if (proto && is_object_type(type_of(proto))) copy_object(proto, result, false, nullptr, false);
    else {
        make_object_at(result, 4);
        result->data2 = u32(new_object_id());
        *context_owner(object_context(result)) = *result;
    }
    Cell s = *spec;
    Node node = series_node(&s);
    i32 head = series_clamped_head(&s);
    Node ctx = object_context(result);
    for (i32 i = head; u32(i) < series_length(node); ++i) {
        Cell item = cells_of(buffer_of(node))[i];
        if (type_of(&item) != T_SET_WORD) continue;
        Cell value;
        set_cell(&value, T_NONE);
        // Takes the first item after the set-word that is not itself a set-word. In [a: b: 5] both
        // fields become 5, a set-word at the end gives none, and in [a: 1 2] the 2 is passed over.
        for (i32 k = i + 1; u32(k) < series_length(node); ++k) {
            Cell* c = cells_of(buffer_of(node)) + k;
            if (type_of(c) != T_SET_WORD) {
                value = *c;
                break;
            }
        }
        // Since nothing is evaluated, the usual words for true, false and none are replaced by
        // their values here; with `only` they remain words.
        if (!only && type_of(&value) == T_WORD) {
            u32 sym = resolve_symbol_alias(word_symbol(&value));
            auto is = [&](RuntimeSymbol rs) { return sym == resolve_symbol_alias(runtime_symbol(rs)); };
            if (is(SYM_TRUE) || is(SYM_YES) || is(SYM_ON)) value = g_true_cell;
            else if (is(SYM_FALSE) || is(SYM_NO) || is(SYM_OFF)) value = g_false_cell;
            else if (is(SYM_NONE)) value = g_none_cell;
        }
        value.header &= ~CELL_NEW_LINE;
        context_put_word(ctx, &item, &value);
    }
    return result;
}

// Sets all fields to one value, or spreads a block by position or an object by field name over
// them. `only` turns spreading off, `some` skips none values, and either `any` or `some` turns off
// the check for unset.
void set_many(Cell* target, const Cell* value, bool any, bool only, bool some) {
    Cell* base = g_args.top;
    Cell* obj = stack_push(target);
    Cell* src = stack_push(value);
    Node ctx = object_context(obj);
    u32 n = object_field_count(obj);
    auto assign = [&](u32 i, const Cell* v) {
        // Copied first, because v may point into a buffer or the stack while the pushes and the
        // handler run.
        Cell nv = *v;
        Cell* word = stack_push(context_word_at(ctx, i32(i)));
        // The old value goes to the stack before the field is overwritten, since the handler
        // receives both.
        Cell* old = stack_push(context_values(ctx) + i);
        Cell* newv = stack_push(&nv);
        context_values(ctx)[i] = nv;
        context_word_at(ctx, i32(i))->header |= CHANGED_MARK;
        u32 s = word_symbol(word);
        // Replacing a handler is not reported to the handler, so the two hook fields never fire an
        // event here.
        bool hook_field = same_name(s, sym_on_change()) || same_name(s, sym_on_deep_change());
        if (obj->data3 && !hook_field) {
            word->header = T_WORD;
            call_object_handler(obj, word, old, newv);
        }
        // newv - 2 is the slot of the word, the first of the three pushed, so each field starts at
        // the same stack height.
        g_args.top = newv - 2;
    };
    u32 st = type_of(src);
    if (!only && (st == T_BLOCK || is_object_type(st))) {
        bool from_object = is_object_type(st);
        u32 src_count = from_object ? object_field_count(src) : u32(ks_length_q(src) > 0 ? ks_length_q(src) : 0);
        // A pass of its own before the first write, so that a block with an unset value raises its
        // error while the target is still unchanged.
        if (!some && !any) {
            for (u32 i = 0; i < n && i < src_count; ++i) {
                const Cell* v = from_object ? object_first_value(src) + i : ks_head(src) + i;
                if (type_of(v) == T_UNSET) {
                    Cell w = *context_word_at(ctx, i32(i));
                    w.header = T_WORD;
                    raise_error(Err::script_need_value, &w);
                }
            }
        }
        for (u32 i = 0; i < n; ++i) {
            Cell v;
            if (from_object) {
                Cell w = *context_word_at(ctx, i32(i));
                i32 k = find_word_in_context(object_context(src), word_symbol(&w), true);
                // A field that the source object lacks keeps its value.
                if (k < 0 || u32(k) >= object_field_count(src)) continue;
                v = object_first_value(src)[k];
            } else if (i < src_count) {
                v = ks_head(src)[i];
            } else {
                // A short block is padded with none: [1 2] over three fields sets the third to
                // none, or leaves it alone with `some`.
                set_cell(&v, T_NONE);
            }
            if (some && type_of(&v) == T_NONE) continue;
            assign(i, &v);
        }
    } else {
        for (u32 i = 0; i < n; ++i) assign(i, src);
    }
    g_args.top = base;
}

// ---- object! actions ------------------------------------------------------------------

// Evaluates a spec block already bound to the new value's context, in an eval frame of its
// own; an exit that leaves it travels on as a system throw (make has no Status to return).
void eval_spec_block(const Cell* spec) {
    if (!g_eval_block) raise_error(Err::internal_not_done);
    // Restoring this top after the frame is popped discards the block's result; the fields it has
    // set are what counts.
    Cell* saved_top = g_args.top;
    stack_open_eval(nullptr);
    Status st = g_eval_block(spec);
    if (st) system_throw(st);
    stack_pop_frame();
    g_args.top = saved_top;
}

Cell* object_make(Cell* proto, Cell* spec, u32 type) {
    Cell* result = stack_push_slot();
    set_cell(result, T_NONE);
    // An object given as prototype is copied deep, so that the new object does not share its
    // series fields. Any other first argument starts an object without fields.
    bool from_object = is_object_type(type_of(proto));
    if (from_object) copy_object(proto, result, true, nullptr, false);
    else make_object_at(result, 4);
    (void)type;
    Node ctx = object_context(result);
    Cell s = *spec;
    switch (type_of(&s)) {
        case T_OBJECT: case T_ERROR: case T_PORT: {
            Node sctx = object_context(&s);
            u32 before = context_word_count(ctx);
            u32 n = object_field_count(&s);
            for (u32 i = 0; i < n; ++i) {
                Cell w = *context_word_at(sctx, i32(i));
                Cell v = context_values(sctx)[i];
                // Functions taken from the spec object are rebuilt for this context and series are
                // duplicated, so that later changes to one object do not reach the other.
                if (type_of(&v) == T_FUNCTION) copy_function_for_object(&v, &v, ctx);
                else if (is_series_field(type_of(&v))) v = copy_value(&v);
                context_put_word(ctx, &w, &v);
            }
            bool grew = context_word_count(ctx) > before;
            // The class number stands for a set of fields. A prototype's number is kept if the
            // spec added no word: for a prototype with a and b, [a: 5] keeps it and [c: 1] gets a
            // new one.
            if (grew || !from_object) result->data2 = u32(new_object_id());
            break;
        }
        case T_BLOCK: {
            // The set-words of the spec become fields before it is bound, so that the binding
            // below already finds the new ones.
            bool grew = bind_set_words(ctx, &s);
            bind_block(&s, ctx, true);
            if (from_object) {
                u32 n = context_value_count(ctx);
                for (u32 i = 0; i < n; ++i) {
                    // Blocks and paths copied from the prototype are bound to the new context, so
                    // that field names in them mean the fields of this object.
                    Cell v = context_values(ctx)[i];
                    if (is_bindable_series(type_of(&v))) bind_block(&v, ctx, true);
                }
            }
            *context_owner(ctx) = *result;
            eval_spec_block(&s);
            // Values given during construction are not changes, so the object starts with no field
            // marked.
            clear_cell_bit13(ctx);
            clear_cell_bit30(context_values(ctx), context_value_count(ctx));
            if (grew || !from_object) result->data2 = u32(new_object_id());
            break;
        }
        default: raise_error(Err::syntax_malconstruct, &s);
    }
    // Comes last: it needs the evaluated hook fields, and it stores the cell with its final class
    // number.
    object_set_events(result);
    return result;
}

Cell* object_reflect(Cell* value, u32 field) {
    Cell obj = *value;
    Node ctx = object_context(&obj);
    u32 f = resolve_symbol_alias(field);
    auto is = [&](u32 sym) { return f == resolve_symbol_alias(sym); };
    u32 n = context_value_count(ctx);
    if (is(runtime_word_symbol(rt::WORD_CHANGED))) {
        Cell* out = push_new_block(i32(n));
        for (u32 i = 0; i < n; ++i) {
            Cell w = *context_word_at(ctx, i32(i));
            // Reports the names of the fields marked as changed; the marks stay until
            // object_modify or a new construction clears them.
            if (!(w.header & CHANGED_MARK)) continue;
            w.header = T_WORD;
            ks_append(out, &w);
        }
        return out;
    }
    if (is(runtime_symbol(SYM_CLASS))) return push_integer(object_class(&obj));
    if (is(runtime_symbol(SYM_WORDS)) || is(runtime_symbol(SYM_VALUES))) {
        bool words = is(runtime_symbol(SYM_WORDS));
        Cell* out = push_new_block(i32(n));
        for (u32 i = 0; i < n; ++i) {
            Cell c = words ? *context_word_at(ctx, i32(i)) : context_values(ctx)[i];
            if (words) c.header = T_WORD;
            ks_append(out, &c);
        }
        return out;
    }
    if (is(runtime_symbol(SYM_BODY))) {
        Cell* out = push_new_block(i32(2 * n));
        for (u32 i = 0; i < n; ++i) {
            Cell w = *context_word_at(ctx, i32(i));
            w.header = T_SET_WORD;
            ks_append(out, &w);
            Cell v = context_values(ctx)[i];
            // Words and paths become their literal forms, so that evaluating the block gives the
            // values themselves. A field a holding the word b comes out as a: 'b.
            if (type_of(&v) == T_WORD) set_cell_type(&v, T_LIT_WORD);
            else if (type_of(&v) == T_PATH) set_cell_type(&v, T_LIT_PATH);
            ks_append(out, &v);
        }
        return out;
    }
    if (is(runtime_symbol(SYM_OWNER)))
        return push_logic((context_cell(ctx)->header & CTX_OWNS_SERIES) != 0);
    if (is(runtime_symbol(SYM_EVENTS_Q))) return push_logic(obj.data3 != 0);
    raise_error(Err::internal_not_done);
}

namespace {

// Writes the whole text even if it exceeds the limit; a limit at or below 0 shows callers that
// they may stop.
i32 append_text(Cell* out, const char* s, i32 limit) {
    i32 n = 0;
    while (s[n]) append_char(out, u8(s[n++]));
    return limit - n;
}

i32 append_indent(Cell* out, i32 level, i32 limit) {
    for (i32 i = 0; i < level; ++i) limit = append_text(out, "    ", limit);
    return limit;
}

}  // namespace

i32 mold_object_fields(Cell* value, Cell* out, bool only, bool all, bool flat, Cell* part, i32 limit, i32 indent) {
    Cell obj = *value;
    Node ctx = object_context(&obj);
    u32 n = context_value_count(ctx);
    if (n == 0) return limit;
    // object_form passes level 0 and gets no leading line break, while a mold passes its own level
    // plus 1 and begins the fields on a new line.
    bool indenting = indent > 0 && !flat;
    const char* sep = flat ? " " : "\n";
    if (indenting) limit = append_text(out, "\n", limit);
    bool first = true;
    for (u32 i = 0; i < n && limit > 0; ++i) {
        Cell w = *context_word_at(ctx, i32(i));
        u32 s = word_symbol(&w);
        // The hook fields appear only when `all` is set.
        if (!all && (same_name(s, sym_on_change()) || same_name(s, sym_on_deep_change()))) continue;
        // Depends on a field having been written, not on i, so a skipped hook field at the start
        // leaves no stray separator.
        if (!first) limit = append_text(out, sep, limit);
        first = false;
        if (!flat) limit = append_indent(out, indent, limit);
        limit -= i32(append_symbol_name(out, s));
        limit = append_text(out, ": ", limit);
        Cell v = context_values(ctx)[i];
        // The quote makes a word value read back as a literal instead of being evaluated.
        if (type_of(&v) == T_WORD) limit = append_text(out, "'", limit);
        if (type_of(&v) == T_END) set_cell(&v, T_UNSET);
        Cell* pv = stack_push(&v);
        limit = mold_dispatch(pv, out, only, all, flat, part, limit, indent);
        stack_pop(1);
    }
    return limit;
}

// The mold of an object kind: `opening` ("make object! [", "make error! [") and its fields.
i32 mold_object_as(Cell* value, const char* opening, Cell* out, bool only, bool all, bool flat, Cell* part,
                   i32 limit, i32 indent) {
    if (cycles_detect(value, out, &limit, true)) return limit;
    CyclesScope scope;
    // Entered before the fields are molded, so an object that contains itself is caught by
    // cycles_detect at the second meeting instead of recursing without end.
    cycles_push(object_context(value));
    limit = append_text(out, opening, limit);
    limit = mold_object_fields(value, out, only, all, flat, part, limit, indent + 1);
    // Not flat: the closing bracket goes on a line of its own, also when there are no fields.
    if (!flat) {
        limit = append_text(out, "\n", limit);
        limit = append_indent(out, indent, limit);
    }
    return append_text(out, "]", limit);
}

i32 object_form(Cell* value, Cell* out, Cell* part, i32 limit) {
    if (cycles_detect(value, out, &limit, false)) return limit;
    CyclesScope scope;
    cycles_push(object_context(value));
    return mold_object_fields(value, out, false, false, false, part, limit, 0);
}

i32 object_mold(Cell* value, Cell* out, bool only, bool all, bool flat, Cell* part, i32 limit, i32 indent) {
    return mold_object_as(value, "make object! [", out, only, all, flat, part, limit, indent);
}

Cell* object_eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool, bool get,
                       bool tail) {
    Cell none;
    set_cell(&none, T_NONE);
    Cell* p = path ? path : &none;
    if (!is_plain_word_type(type_of(element))) raise_error(Err::script_invalid_path, p, element);
    Node ctx = object_context(parent);
    auto missing = [&]() -> Cell* {
        // Only a get read of the last path element may miss, giving unset. A write or an ordinary
        // read raises an error, and which one depends on whether the element is the last.
        if (!value && get && tail) return &g_unset_cell;
        Cell e = *element;
        raise_error(tail ? Err::script_invalid_path : Err::script_unset_path, p, &e);
    };
    if (word_context(element) != ctx || word_index(element) < 0) {
        // The field cache first: a method called through a path (`r/push x`) comes here at
        // every call with the selector unbound.
        const FieldCacheEntry* field = find_field(ctx, word_symbol(element));
        i32 i = field ? field->index : find_word_in_context(ctx, word_symbol(element), true);
        if (i < 0) return missing();
        // Context and index are saved in the path element itself. The next evaluation against the
        // same object skips the lookup, and an object with another context fails the test above
        // and is looked up again.
        element->data1 = ctx;
        element->data3 = u32(i);
    }
    i32 index = word_index(element);
    // A saved index is still checked, because the context may hold fewer values than words.
    if (u32(index) >= context_value_count(ctx)) return missing();
    if (value) {
        Cell* base = g_args.top;
        Cell obj = *parent;
        Cell* o = stack_push(&obj);
        Cell* w = stack_push(element);
        Cell* nv = stack_push(value);
        // The old value must be saved before the write on the next line, or the handler would see
        // the new one twice.
        Cell* old = stack_push(context_values(ctx) + index);
        set_word_in_context(w, nv, ctx, false);
        if (o->data3) call_object_handler(o, w, old, nv);
        g_args.top = base;
        return value;
    }
    Cell* v = context_values(ctx) + index;
    // A field that exists but holds unset is treated like a missing one.
    if (type_of(v) == T_UNSET) return missing();
    return v;
}

i32 object_compare(Cell* v1, Cell* v2, i32 op) {
    if (type_of(v2) != T_OBJECT) return -2;
    Node c1 = object_context(v1), c2 = object_context(v2);
    if (c1 == c2) return 0;
    // Two different contexts are never the same object, so the fields need no look.
    if (op == OP_SAME) return -1;
    // Meeting an object that is already being compared would recurse for ever. The pair counts as
    // equal if the second object is on the list too.
    if (cycles_find(c1)) return cycles_find(c2) ? 0 : -1;
    u32 n1 = object_field_count(v1), n2 = object_field_count(v2);
    // The number of fields decides first: three against two gives 1, whatever the values are.
    if (n1 != n2) return n1 > n2 ? 1 : -1;
    CyclesScope scope;
    cycles_push(c1);
    cycles_push(c2);
    for (u32 i = 0; i < n1; ++i) {
        u32 s1 = resolve_symbol_alias(word_symbol(context_word_at(c1, i32(i))));
        u32 s2 = resolve_symbol_alias(word_symbol(context_word_at(c2, i32(i))));
        if (s1 != s2) return s1 < s2 ? -1 : 1;
        Cell a = context_values(c1)[i];
        Cell b = context_values(c2)[i];
        u32 ta = type_of(&a), tb = type_of(&b);
        auto number = [](u32 t) { return t == T_INTEGER || t == T_FLOAT || t == T_PERCENT; };
        i32 r;
        // Values go to compare_values when they have one type, are both words or are both numbers.
        // Other pairs are ordered by type number, which still gives a definite result.
        if (ta == tb || (is_any_word_type(ta) && is_any_word_type(tb)) || (number(ta) && number(tb))) {
            Cell* pa = stack_push(&a);
            Cell* pb = stack_push(&b);
            r = compare_values(pa, pb, op);
            stack_pop(2);
        } else {
            r = ta < tb ? -1 : 1;
        }
        // The first field that differs decides; later ones are not looked at.
        if (r != 0) return r;
    }
    return 0;
}

Cell* object_copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    // An object has no order of elements to cut short, so the part argument is refused with its
    // own value in the error.
    if (ref_given(part)) {
        Cell w = g_refinement_words[REF_PART];
        w.header = T_WORD;
        Cell pv = *part;
        raise_error(Err::script_invalid_refine_arg, &w, &pv);
    }
    return copy_object(value, result, deep, ref_given(types) ? types : nullptr, false);
}

Cell* object_select(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool) {
    if (!is_plain_word_type(type_of(value))) {
        Cell dt;
        set_cell(&dt, T_DATATYPE, type_of(value));
        raise_error(Err::script_invalid_type, &dt);
    }
    return object_select_word(series, value);
}

namespace {

Cell* object_put(Cell* series, Cell* key, Cell* value, bool) {
    if (type_of(key) != T_WORD) {
        Cell dt;
        set_cell(&dt, T_DATATYPE, type_of(key));
        raise_error(Err::script_invalid_key_type, &dt);
    }
    // Goes through the path write, so put fires on-change too. A word the object lacks raises the
    // invalid path error rather than adding a field.
    return object_eval_path(series, key, value, nullptr, nullptr, nullptr, 0, false, false, true);
}

Cell* object_modify(Cell* target, Cell* field, Cell* value, bool) {
    // A field that is not a word is ignored, and the value is returned here as in the other cases.
    if (!is_any_word_type(type_of(field))) return value;
    u32 f = resolve_symbol_alias(word_symbol(field));
    Cell obj = *target;
    if (f == resolve_symbol_alias(runtime_word_symbol(rt::WORD_CHANGED))) {
        // The marks can be cleared but not set from outside, so none is the only value accepted.
        if (type_of(value) != T_NONE) raise_error(Err::script_invalid_arg, value);
        clear_cell_bit13(object_context(&obj));
    } else if (f == resolve_symbol_alias(runtime_symbol(SYM_OWNER))) {
        Cell none;
        set_cell(&none, T_NONE);
        ownership_bind(&obj, &obj, &none);
    } else if (f == resolve_symbol_alias(runtime_symbol(SYM_OWNED))) {
        Cell v = *value;
        // None goes to the ownership hook, if there is one. A block of at least two items is read
        // as owner and word, and binds this object to that owner; other values change nothing.
        if (type_of(&v) == T_NONE) {
            if (g_ownership.set) g_ownership.set(&v, &obj, &v);
        } else if (type_of(&v) == T_BLOCK && ks_length_q(&v) >= 2) {
            Cell owner = ks_head(&v)[0];
            Cell word = ks_head(&v)[1];
            if (is_object_type(type_of(&owner))) ownership_bind(&owner, &obj, &word);
        }
    }
    return value;
}

void init_object() {
    TypeRegistration r(T_OBJECT, 0, "object!");
    r.set<A_MAKE>(object_make).set<A_REFLECT>(object_reflect).set<A_FORM>(object_form).set<A_MOLD>(object_mold);
    r.set<A_EVAL_PATH>(object_eval_path).set<A_COMPARE>(object_compare).set<A_COPY>(object_copy);
    r.set<A_PUT>(object_put).set<A_SELECT>(object_select).set<A_MODIFY>(object_modify);
    register_datatype(r);
}

}  // namespace

KEL_DATATYPE(T_OBJECT, init_object);

}  // namespace kel::dt
