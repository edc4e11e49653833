// JSON text to values and back: the work behind load-json and to-json.
//
// Objects become map! values (a name that reads as a word becomes a word! key, any other
// name stays a string!), arrays block!, strings string!, numbers what the lexer makes of
// their text (integer! within 32 bits, else float!), true/false logic!, null none!.
// Both directions walk with an explicit stack, so deep nesting costs heap, not C++ stack;
// JSON_MAX_DEPTH bounds it.
#pragma once
#include "runtime/cell.h"

namespace kel::codec {

// The deepest nesting of arrays and objects read or written.
constexpr u32 JSON_MAX_DEPTH = 10000;

// Where a text stopped being JSON. `mark` is the character index (from the input's head)
// after the last value, member name or line feed that matched; `line` counts line feeds
// from 1; `column` is the distance from the character after the last line feed to `mark`.
struct JsonSyntaxError {
    u32 line;
    u32 mark;
    u32 column;
};

// Reads the JSON text of the string `input` (from its head) into `out`, a rooted cell.
// Answers false, with `error` filled, when the text is not one JSON value. Raises
// script/invalid-data (with the string's body) for a broken surrogate pair, the lexer's
// syntax error for a number text it refuses, script/size-limit past JSON_MAX_DEPTH.
bool json_decode(const Cell* input, Cell* out, JsonSyntaxError* error);

// The JSON text of `value` as a new string! in `out`, a rooted cell. `indent` (a string!,
// or null) selects the pretty layout; `ascii` writes every character above 127 as a
// \u escape. Non-finite floats write null. Raises script/size-limit past JSON_MAX_DEPTH
// (a block that holds itself ends there).
void json_encode(const Cell* value, Cell* out, const Cell* indent, bool ascii);

}  // namespace kel::codec
