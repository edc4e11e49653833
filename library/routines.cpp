// The library's low-level routines: registration and binding.
#include "library/routines.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "lexer/load.h"
#include "runtime/errors.h"
#include "runtime/gc.h"
#include "runtime/stack.h"
#include "runtime/symbols.h"

namespace kel::lib {

namespace {

std::vector<const RoutineDef*>& registry() {
    static std::vector<const RoutineDef*> defs;
    return defs;
}

}  // namespace

Cell* member_slot(const char* path) {
    std::string text(path);
    size_t slash = text.find('/');
    Cell word = dt::load_word(text.substr(0, slash).c_str());
    Cell* slot = dt::get_word_value_ptr(&word);
    while (slash != std::string::npos) {
        size_t next = text.find('/', slash + 1);
        std::string name = text.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        Cell field = dt::load_word(name.c_str());
        if (type_of(slot) == T_MAP) {  // a registry such as system/codecs, keyed by words
            Cell* found = dt::handler<A_EVAL_PATH>(T_MAP)(slot, &field, nullptr, nullptr, nullptr, nullptr, 0, false,
                                                          true, false);
            if (type_of(found) == T_NONE) rt::raise_error(rt::Err::script_invalid_path, &word, &field);
            slot = found;
            slash = next;
            continue;
        }
        if (!dt::is_object_type(type_of(slot))) rt::raise_error(rt::Err::script_invalid_path, &word, &field);
        Node ctx = dt::object_context(slot);
        i32 index = dt::find_word_in_context(ctx, field.data2, true);
        if (index < 0) rt::raise_error(rt::Err::script_invalid_path, &word, &field);
        slot = dt::context_values(ctx) + index;
        slash = next;
    }
    return slot;
}

RoutineRegistrar::RoutineRegistrar(const RoutineDef& def) { registry().push_back(&def); }

RoutineEntry routine_entry(i64 code) {
    auto& defs = registry();
    return (code >= 1 && code <= i64(defs.size())) ? defs[size_t(code - 1)]->entry : nullptr;
}

const RoutineDef* routine_def(i64 code) {
    auto& defs = registry();
    return (code >= 1 && code <= i64(defs.size())) ? defs[size_t(code - 1)] : nullptr;
}

// The interpreter finds the bodies through its hook; a routine value cannot exist before
// static initialisation ends.
const bool g_entry_installed = (ev::g_routine_entry = routine_entry, true);

u32 routine_count() { return u32(registry().size()); }

// The routines of each boot file, in registration order: every file is installed twice (its
// globals, then its members), and comparing each file's name with every routine's source was
// some nine thousand string compares at each start.
static const std::vector<size_t>& routines_of_source(const char* source) {
    static std::unordered_map<std::string, std::vector<size_t>> by_source;
    static size_t indexed = 0;
    auto& defs = registry();
    for (; indexed < defs.size(); ++indexed) by_source[defs[indexed]->source].push_back(indexed);
    static const std::vector<size_t> none;
    auto found = by_source.find(source);
    return found == by_source.end() ? none : found->second;
}

void install_routines(const char* source, bool before) {
    auto& defs = registry();
    for (size_t i : routines_of_source(source)) {
        const RoutineDef& def = *defs[i];
        bool global = std::strchr(def.target, '/') == nullptr;
        if (global != before) continue;
        rt::RootGuard spec;
        lex::load_utf8(def.spec, std::strlen(def.spec), &spec.cell);
        Cell* routine = dt::make_routine_cell(&spec.cell, nullptr, u32(i + 1), def.returns, false);
        if (global) {
            Cell word = dt::load_word(def.target);
            dt::set_word_value(&word, routine);
        } else {
            Cell value = *routine;
            *member_slot(def.target) = value;
        }
        rt::stack_pop(1);
    }
}

}  // namespace kel::lib
