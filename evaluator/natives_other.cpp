// Other natives: construct, value?, the case natives, the as- constructors, extend, wait,
// unset, new-line, new-line?, context?, now and as. (apply is in natives_apply.cpp.)
#include <cmath>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/geometry.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/unit.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "runtime/casefold.h"
#include "runtime/console_out.h"
#include "runtime/errors.h"
#include "runtime/platform.h"

namespace kel::ev {

using namespace rt;
using namespace dt;

namespace {

// ---- values and words -----------------------------------------------------------------------

Status construct_native(bool, const i32* refs) {
    // An entry of refs is negative when its refinement was not given, and refinement_arg then
    // answers null, so proto may be null here.
    Cell* proto = refinement_arg(refs, 0);
    bool only = refs[1] >= 0;
    Cell* made = construct_object(stack_arg(0), proto, only);
    *stack_result() = *made;
    return 0;
}

// A plain word is judged by the value its binding leads to, where null counts as no value;
// anything else has a value unless the argument itself is unset.
Status value_q_native(bool, const i32*) {
    Cell* v = stack_arg(0);
    bool has = is_plain_word_type(type_of(v)) ? word_value_or_null(v) != nullptr : type_of(v) != T_UNSET;
    box_logic(has);
    return 0;
}

Status unset_native(bool, const i32*) {
    Cell* target = stack_arg(0);
    if (type_of(target) == T_BLOCK) {
        // Each element read through the node: an object's change handler may edit the block.
        for (i32 i = 0; i < ks_length_q(target); ++i) {
            // The word is copied out before the write, so a handler that alters the block cannot
            // change it under set_word_value. Elements that are not plain words are passed over.
            Cell w = *(ks_head(target) + i);
            if (type_of(&w) == T_WORD) set_word_value(&w, &g_unset_cell);
        }
    } else {
        set_word_value(target, &g_unset_cell);
    }
    // The result slot is also argument 0, so it is written last, when target is no longer needed.
    box_unset();
    return 0;
}

Status context_q_native(bool, const i32*) {
    // The answer comes from the word's binding; the word's value is not looked up.
    Cell* w = stack_arg(0);
    *stack_result() = *context_owner(word_context_node(w));
    return 0;
}

// ---- new-line markers ---------------------------------------------------------------------

Status new_line_native(bool, const i32* refs) {
    Cell* pos = stack_arg(0);
    bool mark = value_true(stack_arg(1));
    bool all = refs[0] >= 0;
    Cell* skip = refinement_arg(refs, 1);
    // Without a skip argument the step stays 1, so the loop below selects every cell from the
    // position to the tail.
    i32 step = 1;
    if (skip) {
        step = get_integer(skip);
        // A step of 0 would divide by zero in the remainder below.
        if (step < 1) raise_error(Err::script_out_of_range, skip);
    }
    Cell* cell = ks_head(pos);
    Cell* tail = ks_tail(pos);
    if (!all && !skip) {
        // At the tail there is no cell to mark, and the call just answers the position.
        if (cell < tail) cell->header = mark ? cell->header | CELL_NEW_LINE : cell->header & ~CELL_NEW_LINE;
    } else {
        // Cells are counted from the position, not from the start of the block. With step 2 and
        // mark true, cells 0, 2 and 4 gain the marker and 1 and 3 lose it; with mark false the
        // pattern is reversed.
        for (i32 counter = 0; cell < tail; ++cell, ++counter) {
            bool selected = counter % step == 0;
            if (selected == mark) cell->header |= CELL_NEW_LINE;
            else cell->header &= ~CELL_NEW_LINE;
        }
    }
    *stack_result() = *pos;
    return 0;
}

Status new_line_q_native(bool, const i32*) {
    Cell* pos = stack_arg(0);
    Cell* cell = ks_head(pos);
    // The tail test comes first: at the tail there is no cell of the block whose header could be
    // read.
    box_logic(cell < ks_tail(pos) && (cell->header & CELL_NEW_LINE) != 0);
    return 0;
}

// ---- case, compound values, maps -----------------------------------------------------------

template <bool Upper>
Status change_case_native(bool, const i32* refs) {
    // The value is changed in place and needs no copy to the result, because argument 0 already
    // sits in the result slot.
    Cell* value = stack_arg(0);
    i32 count = change_case(value, refinement_arg(refs, 0), Upper);
    // A char is no series, so it has no owner to tell. For a string the owner hears of the change
    // after it is made, with the position and the count that change_case answered.
    if (type_of(value) != T_CHAR)
        ownership_check(value, Upper ? Change::uppercase : Change::lowercase, nullptr, series_head(value), count);
    return 0;
}

// A coordinate of as-pair: floats are truncated toward zero and must land in 32 bits.
i32 pair_coordinate(const Cell* v) {
    if (type_of(v) == T_INTEGER) return get_integer(v);
    double d = get_float(v);
    // This has to precede the range test: both comparisons there are false for NaN, which would
    // then reach the cast, where the conversion is undefined.
    if (!std::isfinite(d)) raise_error(Err::script_invalid_arg, v);
    d = std::trunc(d);
    // The range is tested after truncation, so 2147483647.9 is accepted as 2147483647, while
    // 2147483648.0 is refused.
    if (d < -2147483648.0 || d > 2147483647.0) raise_error(Err::script_out_of_range, v);
    return i32(d);
}

float point_coordinate(const Cell* v) {
    // Coordinates are single precision, with 24 significant bits, so the integer 16777217 is
    // stored as 16777216.
    return type_of(v) == T_INTEGER ? float(get_integer(v)) : float(get_float(v));
}

Status as_pair_native(bool, const i32*) {
    // Both coordinates are read into locals before the pair is written, since the result slot is
    // argument 0.
    i32 x = pair_coordinate(stack_arg(0));
    i32 y = pair_coordinate(stack_arg(1));
    make_pair_at(stack_result(), x, y);
    return 0;
}

Status as_point2d_native(bool, const i32*) {
    make_point2d_at(stack_result(), point_coordinate(stack_arg(0)), point_coordinate(stack_arg(1)));
    return 0;
}

Status as_point3d_native(bool, const i32*) {
    make_point3d_at(stack_result(), point_coordinate(stack_arg(0)), point_coordinate(stack_arg(1)),
                    point_coordinate(stack_arg(2)));
    return 0;
}

Status as_money_native(bool, const i32*) {
    // The currency is copied because money_make_with_currency writes to the result slot, which is
    // the very cell the currency came in.
    Cell currency = *stack_arg(0);
    money_make_with_currency(stack_result(), &currency, stack_arg(1));
    return 0;
}

Status extend_native(bool, const i32* refs) {
    Cell* target = stack_arg(0);
    if (type_of(target) != T_MAP) raise_error(Err::internal_not_done);
    Cell* map = map_extend(target, stack_arg(1), refs[0] >= 0);
    *stack_result() = *map;
    return 0;
}

// as: the same series seen as another kind of the same class (block kinds, text kinds).
u32 series_class(u32 t) {
    // Class 0 means that a type belongs to neither group and cannot take part in a conversion.
    if (t == T_BLOCK || t == T_PAREN || is_path_type(t)) return 1;
    if (is_any_string_type(t)) return 2;
    return 0;
}

Status as_native(bool, const i32*) {
    Cell* type = stack_arg(0);
    Cell* series = stack_arg(1);
    // The target kind is given as a datatype or by an example value, whose own type is then used:
    // a paren as first argument turns a block into a paren.
    u32 to = type_of(type) == T_DATATYPE ? type->data1 : u32(type_of(type));
    u32 from = u32(type_of(series));
    u32 c = series_class(to);
    // The zero test is needed because two types outside both groups, such as integer and date,
    // would otherwise compare as equal classes.
    if (!c || c != series_class(from)) {
        Cell a, b;
        set_cell(&a, T_DATATYPE, from);
        set_cell(&b, T_DATATYPE, to);
        raise_error(Err::script_not_same_class, &a, &b);
    }
    // Only the cell is copied and retyped. It still refers to the same buffer, at the same
    // position, so no elements are duplicated.
    Cell r = *series;
    set_cell_type(&r, to);
    *stack_result() = r;
    return 0;
}

// ---- time and waiting ----------------------------------------------------------------------

Status wait_native(bool, const i32*) {
    Cell* v = stack_arg(0);
    double seconds;
    switch (type_of(v)) {
        case T_INTEGER: seconds = get_integer(v); break;
        case T_FLOAT: case T_TIME: seconds = get_float(v); break;
        // This case must not return, since seconds would be read without a value.
        default: raise_error(Err::script_invalid_arg, v);
    }
    if (std::isnan(seconds)) raise_error(Err::script_invalid_arg, v);
    // The duration has been read by now, so the result slot, which held it as argument 0, can be
    // overwritten.
    box_none();
    os_sleep(seconds);
    // Runs only once the sleep is over, so pending work is held up for the whole wait.
    g_tui_process_pending();
    return 0;
}

// now's refinements, in spec order.
enum NowRefinement { NOW_YEAR, NOW_MONTH, NOW_DAY, NOW_TIME, NOW_ZONE, NOW_DATE, NOW_WEEKDAY, NOW_YEARDAY, NOW_PRECISE, NOW_UTC };
// Date fields as date/get-field numbers them.
constexpr i32 FIELD_DATE = 1, FIELD_YEAR = 2, FIELD_MONTH = 3, FIELD_DAY = 4, FIELD_ZONE = 5, FIELD_TIME = 6,
              FIELD_WEEKDAY = 10, FIELD_YEARDAY = 11;

Status now_native(bool, const i32* refs) {
    auto has = [&](NowRefinement r) { return refs[r] >= 0; };
    // The refinements exclude one another, apart from /time with /precise, for which the count is
    // skipped. /utc is not counted, so it goes with any of them.
    if (!(has(NOW_TIME) && has(NOW_PRECISE))) {
        i32 given = 0;
        // The loop relies on the enum's order: NOW_UTC has to stay last, after NOW_PRECISE, to be
        // left out of the count.
        for (i32 r = NOW_YEAR; r <= NOW_PRECISE; ++r) given += refs[r] >= 0;
        if (given > 1) raise_error(Err::script_bad_refines);
    }
    Cell date;
    date_make_now(&date, has(NOW_UTC), has(NOW_PRECISE));
    Cell* out = stack_result();
    static constexpr struct {
        NowRefinement refinement;
        i32 field;
    } answers[] = {{NOW_YEAR, FIELD_YEAR},   {NOW_MONTH, FIELD_MONTH},     {NOW_DAY, FIELD_DAY},
                   {NOW_ZONE, FIELD_ZONE},   {NOW_TIME, FIELD_TIME},       {NOW_WEEKDAY, FIELD_WEEKDAY},
                   {NOW_YEARDAY, FIELD_YEARDAY}, {NOW_DATE, FIELD_DATE}};
    // The first entry whose refinement was given decides the answer. /precise and /utc have no
    // entry, as they only affect how the date was made; with neither a field nor /date asked for,
    // the whole date is the answer.
    for (const auto& a : answers) {
        if (has(a.refinement)) {
            date_get_field(&date, a.field, out);
            return 0;
        }
    }
    *out = date;
    return 0;
}

}  // namespace

KEL_NATIVE("construct", construct_native);
KEL_NATIVE("value?", value_q_native);
// The two instances differ only in the direction passed to change_case and in the kind of change
// reported to the owner.
KEL_NATIVE("uppercase", change_case_native<true>);
KEL_NATIVE("lowercase", change_case_native<false>);
KEL_NATIVE("as-pair", as_pair_native);
KEL_NATIVE("as-point2D", as_point2d_native);
KEL_NATIVE("as-point3D", as_point3d_native);
KEL_NATIVE("as-money", as_money_native);
KEL_NATIVE("extend", extend_native);
KEL_NATIVE("wait", wait_native);
KEL_NATIVE("unset", unset_native);
KEL_NATIVE("new-line", new_line_native);
KEL_NATIVE("new-line?", new_line_q_native);
KEL_NATIVE("context?", context_q_native);
KEL_NATIVE("now", now_native);
KEL_NATIVE("as", as_native);

}  // namespace kel::ev
