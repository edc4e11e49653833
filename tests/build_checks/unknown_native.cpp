// Must not compile: a native registered under a name library/natives.kel does not define.
#include "evaluator/actions.h"

namespace {
kel::rt::Status entry(bool, const kel::i32*) { return 0; }
}  // namespace

KEL_NATIVE("no-such-native", entry);
