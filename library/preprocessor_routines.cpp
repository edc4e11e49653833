// The preprocessor's shortcut: whether a block needs the directive walk at all.
//
// The walk (preprocessor/expand, in Kel) tries every directive and macro rule at every value,
// which costs more than loading the script. Without a macro rule and without an issue naming
// a directive in any nested block or paren, every alternative but "descend" and "skip" fails,
// so the walk would change nothing: this scan answers that at the cost of one pass over the
// cells. It is a fast path: any doubt (a cycle, very deep nesting, the general-steps switch)
// answers true and the walk runs.
#include <vector>

#include "datatypes/context.h"
#include "datatypes/series.h"
#include "evaluator/interpreter.h"
#include "library/routines.h"
#include "runtime/series.h"
#include "runtime/symbols.h"

namespace kel::lib {

namespace {

using namespace rt;
using dt::series_clamped_head;

constexpr const char* PREPROCESSOR_SOURCE = "library/preprocessor.kel";
constexpr const char* const DIRECTIVES[] = {"include", "include-binary", "if",   "either", "switch", "case",
                                            "do",      "macro",          "local", "reset", "process", "trace"};
// Deeper nesting than this goes the general way.
constexpr size_t MAX_DEPTH = 1000;

bool is_directive(u32 symbol) {
    static u32 known[std::size(DIRECTIVES)] = {};
    if (!known[0])
        for (size_t i = 0; i < std::size(DIRECTIVES); ++i) known[i] = rt::resolve_symbol_alias(rt::make_symbol(DIRECTIVES[i]));
    u32 s = rt::resolve_symbol_alias(symbol);
    for (u32 k : known)
        if (k == s) return true;
    return false;
}

bool is_list(u32 t) { return t == T_BLOCK || t == T_PAREN; }

// True when the walk may change something in `code` (from its index, nested lists whole).
bool needs_walk(const Cell* code) {
    struct Level {
        Node node;
        u32 index;
    };
    std::vector<Level> open;
    open.push_back({series_node(code), u32(series_clamped_head(code))});
    while (!open.empty()) {
        Level& top = open.back();
        // Nothing here allocates, so the buffer stays where it is while this level is read.
        SeriesBuffer* b = buffer_of(top.node);
        u32 n = series_length(top.node);
        Cell* cells = cells_of(b);
        Node inner = 0;
        while (top.index < n) {
            const Cell* c = cells + top.index++;
            u32 t = type_of(c);
            if (t == T_ISSUE && is_directive(word_symbol(c))) return true;
            if (is_list(t)) {
                inner = series_node(c);
                break;
            }
        }
        if (!inner) {
            open.pop_back();
            continue;
        }
        if (open.size() >= MAX_DEPTH) return true;
        for (const Level& l : open)
            if (l.node == inner) return true;  // a list inside itself
        // Nested lists are walked whole: parse's into starts at their index, which may be
        // past values the scan then looks at needlessly, never the other way round.
        open.push_back({inner, 0});
    }
    return false;
}

// _directives? code macros: false only when expanding `code` cannot change it.
i64 directives_q(Cell* args) {
    if (ev::g_general_steps) return 1;
    const Cell* macros = &args[1];
    if (!is_list(type_of(&args[0])) || type_of(macros) != T_BLOCK) return 1;
    // While no macro is registered the rules hold the one placeholder tag.
    if (series_length(series_node(macros)) - u32(series_clamped_head(macros)) != 1) return 1;
    if (type_of(cells_of(buffer_of(series_node(macros))) + series_clamped_head(macros)) != T_TAG) return 1;
    return needs_walk(&args[0]) ? 1 : 0;
}

const RoutineDef directives_q_def{PREPROCESSOR_SOURCE, "_directives?",
                                  "\"Internal Use Only\" code [block! paren!] macros [block!] return: [logic!]",
                                  directives_q, RETURNS_LOGIC};

}  // namespace

KEL_ROUTINE(directives_q_def);

}  // namespace kel::lib
