// The `transcode` native: text (a string! or UTF-8 binary!) to values, or only the type of
// the next value.
#include <string>

#include "datatypes/block.h"
#include "datatypes/builtin_numbers.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "lexer/lexer.h"
#include "runtime/errors.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace kel::lex {

using namespace rt;

namespace {

// Runs the lexer once over text or bytes and shapes its outcome for the caller. The refinements
// array is indexed by this enum: a negative entry means the refinement is absent, and for those
// that take an argument any other entry is its stack slot. The source position is clamped first,
// then a binary! is copied out as bytes while text is scanned as a series. The value, its type
// alone, or a block of the value and the remaining source ends up in the result slot.
enum Refinement { R_NEXT, R_ONE, R_PRESCAN, R_SCAN, R_PART, R_INTO, R_TRACE };

Cell* refinement_arg(const i32* refinements, int k) {
    return refinements[k] < 0 ? nullptr : stack_arg(u32(refinements[k]));
}

// The units to scan from the source's position: /part as a count or as a position in the
// same kind of series; anything else means the whole rest.
u32 part_length(const Cell* src, const Cell* part, u32 available) {
    if (!part) return available;
    i64 n = available;
    u32 pt = type_of(part);
    bool src_binary = type_of(src) == T_BINARY;
    if (pt == T_INTEGER) {
        n = get_int(part);
    } else if (pt == T_BINARY || dt::is_text_type(pt)) {
        // Positions in a binary count bytes while positions in text count characters, so a
        // difference between the two would mean nothing.
        if ((pt == T_BINARY) != src_binary) raise_error(Err::script_not_same_type);
        Cell limit = *part;
        i64 limit_head = dt::series_clamped_head(&limit);
        n = limit_head - series_head(src);
    }
    // A limit before the source gives an empty scan, and one past the tail is cut. With 10 units
    // available, a count of -2 becomes 0 and 25 becomes 10.
    if (n < 0) n = 0;
    return n > i64(available) ? available : u32(n);
}

Status transcode_native(bool, const i32* refinements) {
    RootGuard source(*stack_arg(0));
    Cell* src = &source.cell;
    bool next = refinements[R_NEXT] >= 0, one = refinements[R_ONE] >= 0;
    bool prescan = refinements[R_PRESCAN] >= 0, scan = refinements[R_SCAN] >= 0;
    Cell* part = refinement_arg(refinements, R_PART);
    Cell* into = refinement_arg(refinements, R_INTO);
    Cell* trace = refinement_arg(refinements, R_TRACE);

    // A position beyond the tail reads as the tail.
    src->data1 = u32(dt::series_clamped_head(src));
    bool binary = type_of(src) == T_BINARY;
    std::string bytes;
    if (binary) {
        SeriesBuffer* b = buffer_of(series_node(src));
        const u8* head = b->head_ptr() + series_head(src);
        u32 available = u32(b->tail_ptr() - head);
        // A UTF-8 byte order mark is skipped in the source cell too, so that a /part count starts
        // after it and the rest position computed from consumed stays aligned with the bytes
        // scanned.
        if (available >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
            src->data1 += 3;
            head += 3;
            available -= 3;
        }
        u32 n = part_length(src, part, available);
        // The lexer gets a pointer into this copy, which stays valid even if a collection moves
        // the series buffer during the run.
        bytes.assign(reinterpret_cast<const char*>(head), n);
    }

    RunOptions o;
    o.one = next || one || scan;
    o.checked = !prescan;
    o.load = !prescan && !scan;
    o.callback = trace;
    o.source = src;
    o.into = into;
    RootGuard result;
    u32 consumed = 0;
    u32 type;
    if (binary) {
        type = lexer_run(&result.cell, reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), o, &consumed);
    } else {
        u32 available = dt::string_length(src);
        type = transcode_series(&result.cell, src, i32(part_length(src, part, available)), o, &consumed);
    }

    Cell value;
    if (prescan || scan) {
        // An error type is reported even when nothing was consumed; otherwise an empty scan
        // answers none.
        if (type == 0 || (consumed == 0 && type != T_ERROR)) set_cell(&value, T_NONE);
        else set_cell(&value, T_DATATYPE, type);
    } else if (into && !(next && !one)) {
        value = *into;
    } else {
        value = result.cell;
    }
    // /one wins over /next. If 3 units were consumed from position 4, the second element is the
    // source at position 7.
    if (next && !one) {
        RootGuard first(value);
        Cell rest = *src;
        rest.data1 += consumed;
        Cell* out = stack_result();
        set_cell(out, T_NONE);
        dt::make_block_at(out, 2);
        dt::ks_append(out, &first.cell);
        dt::ks_append(out, &rest);
        return 0;
    }
    *stack_result() = value;
    return 0;
}

}  // namespace

KEL_NATIVE("transcode", transcode_native);

}  // namespace kel::lex
