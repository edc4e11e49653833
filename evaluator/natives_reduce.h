// The block builders `reduce` and `compose`, and the reduction that `print` shares.
#pragma once
#include "runtime/cell.h"
#include "runtime/exits.h"

namespace kel::ev {

// Evaluates the expressions of `block` from its index and adds each value, without its
// new-line marker, to `target`: at its tail, or with `insert` at its position through the
// insert action (which moves `target` past what it inserted and keeps a hash! index and an
// owner in step). Answers the exit in flight, if any.
rt::Status reduce_values(const Cell* block, Cell* target, bool insert);

// Without insert, the values are made in one `<body>` frame opened at `mark`, the argument
// stack's top after `target`: reduce_values_from evaluates the block's expressions from
// `index` and appends each (reduce_append: the value on the top, at `mark`), then closes that frame and
// leaves the top at `mark`. A call plan's reduce hands its rest over to them.
void reduce_append(Cell* target, Cell* mark);
rt::Status reduce_values_from(Node node, i32 index, Cell* target, Cell* mark);

}  // namespace kel::ev
