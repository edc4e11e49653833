// natives-init: the natives registered themselves by name (datatypes/builtin_numbers.h); each
// native library/natives.kel defines must have its entry, and the print natives still need
// their scratch block.
#include "evaluator/actions.h"

#include <string>

#include "evaluator/natives_value.h"
#include "runtime/console_out.h"
#include "runtime/fatal.h"

namespace kel::ev {

void natives_init() {
    if (const char* name = dt::native_without_entry()) {
        // The library could not even define it: stop before it tries.
        rt::print_c_line(("Error: the native " + std::string(name) + " has no entry").c_str());
        rt::end_process(1);
    }
    print_scratch_init();
}

}  // namespace kel::ev
