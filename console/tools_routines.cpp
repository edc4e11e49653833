// The developer tools' routine: `trace` with a logic! pauses or resumes the events of the
// evaluation being traced.
#include "evaluator/trace.h"
#include "library/routines.h"

namespace kel::console {

namespace {

i64 set_tracing(Cell* args) {
    ev::trace_pause(args[0].data1 == 0);
    set_cell(&args[0], T_UNSET);
    return 0;
}

const lib::RoutineDef set_tracing_def{"console/tools.kel", "_set-tracing", "\"Internal Use Only\" on? [logic!]",
                                      set_tracing, lib::RETURNS_NONE};
KEL_ROUTINE(set_tracing_def);

}  // namespace

}  // namespace kel::console
