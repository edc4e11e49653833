// The routines behind load-json and to-json.
#include <initializer_list>

#include "codec/json.h"
#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "library/routines.h"
#include "runtime/gc.h"
#include "runtime/stack.h"

namespace kel::lib {

namespace {

constexpr const char* JSON_SOURCE = "library/json.kel";

// input where -> the value; for text that is not JSON, none, with the line, the mark's
// index from the input's position and the column appended to `where`.
i64 json_decode(Cell* args) {
    rt::RootGuard value;
    codec::JsonSyntaxError error;
    if (codec::json_decode(&args[0], &value.cell, &error)) {
        args[0] = value.cell;
        return 0;
    }
    for (u32 n : {error.line, error.mark, error.column}) {
        Cell c;
        set_cell(&c, T_INTEGER, 0, n, 0);
        dt::ks_append(&args[1], &c);
    }
    set_cell(&args[0], T_NONE);
    return 0;
}

// data indent ascii? -> string!
i64 json_encode(Cell* args) {
    rt::RootGuard text;
    bool pretty = type_of(&args[1]) == T_STRING;
    codec::json_encode(&args[0], &text.cell, pretty ? &args[1] : nullptr, args[2].data1 == 1);
    args[0] = text.cell;
    return 0;
}

const RoutineDef json_decode_def{JSON_SOURCE, "_json-decode",
                                 "\"Internal Use Only\" input [string!] where [block!]", json_decode, RETURNS_NONE};
const RoutineDef json_encode_def{JSON_SOURCE, "_json-encode",
                                 "\"Internal Use Only\" data [any-type!] indent [string! none!] ascii? [logic!]",
                                 json_encode, RETURNS_NONE};

KEL_ROUTINE(json_decode_def);
KEL_ROUTINE(json_encode_def);

}  // namespace

}  // namespace kel::lib
