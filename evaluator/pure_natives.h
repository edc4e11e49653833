// The type predicates that the plans may answer themselves: each routine that tests a
// value's type id alone is noted with its type (by the file that defines it), so that a plan
// step knows what it answers without calling it.
#pragma once
#include "evaluator/eval_hooks.h"

namespace kel::ev {

// Notes that the routine body `entry` answers whether its one argument's type is `type`,
// and nothing else: no effect, no failure. Called during static initialisation.
void note_type_predicate(RoutineBody entry, u32 type);
// The type a noted routine body tests, or -1.
i32 type_predicate_of(RoutineBody entry);

}  // namespace kel::ev
