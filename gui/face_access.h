// Reading faces and calling the language side from the backend.
//
// Fields are found by name, so a face made from a style with extra fields reads the same.
// Calls into the language run guarded: an error stops at the call and goes no further
// (the callbacks print their own through `do-safe`); other exits (a halt, quit) go on.
#pragma once
#include "datatypes/registry.h"
#include "runtime/cell.h"

namespace kel::gui {

// A case-folded symbol of a name, interned once.
u32 sym(const char* name);
// The slot of an object's field, or null (not an object, no such field).
Cell* field(const Cell* object, u32 symbol);
inline Cell* field(const Cell* object, const char* name) { return field(object, sym(name)); }
// `system/view`, or null when it is not an object.
Cell* system_view();
// A field of `system/view`, or null.
Cell* view_field(const char* name);
// The function at `object/name` (object a global word), or null.
Cell* helper_function(const char* object, const char* name);

bool is_true(const Cell* v);
bool is_word(const Cell* v, u32 symbol);
// A pair or point2D as floats; false for anything else.
bool point_of(const Cell* v, float* x, float* y);
// A tuple as R, G, B, alpha from the low byte up; false when not a tuple.
bool tuple_color(const Cell* v, u32* rgba);
// A number (integer or float); false for anything else.
bool number_of(const Cell* v, double* d);

// Calls `fn` with `count` arguments inside a try frame; the result goes to `result` when
// not null. False when an error stopped the call.
bool call_guarded(const Cell* fn, const Cell* args, u32 count, Cell* result);

}  // namespace kel::gui
