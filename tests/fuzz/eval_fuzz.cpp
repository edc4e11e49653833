// libFuzzer target for the evaluator: each input is loaded as Kel source and evaluated as the
// console evaluates a line, with every language error and stray exit caught and dropped and
// the stacks put back between inputs. See README.md in this folder for building and running.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "console/boot.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/trace.h"
#include "host/terminal.h"
#include "lexer/load.h"
#include "runtime/console_out.h"
#include "runtime/cycles.h"
#include "runtime/errors.h"
#include "runtime/exits.h"
#include "runtime/fatal.h"
#include "runtime/gc.h"
#include "runtime/memory.h"
#include "runtime/platform.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/system_record.h"

namespace {

using namespace kel;
using namespace kel::rt;

// Thrown in place of ending the process (quit, end of input): it unwinds to the harness,
// which then resets the stacks as after an error.
struct ProcessExitRequested {};

// ---- bounding each input --------------------------------------------------------------

// Checks (blocks and calls started) and wall time each input may use. Once either is spent,
// every later check raises again, so a `try` inside a loop cannot swallow the stop.
constexpr uint64_t kStepBudget = 100000;
constexpr auto kTimeBudget = std::chrono::milliseconds(300);

// Memory an input may take on top of what was in use when it started: a block that doubles
// itself at every step would otherwise reach the sanitizer's memory limit before the step
// budget.
constexpr uint64_t kMemoryBudget = uint64_t(64) << 20;

uint64_t g_steps = 0;
uint64_t g_memory_at_start = 0;
std::chrono::steady_clock::time_point g_deadline;
// The lowest native stack position a check was made at in this run (every check comes here
// while the watch is set).
uintptr_t g_lowest_check = ~uintptr_t(0);

void watch_step() {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < g_lowest_check) g_lowest_check = here;
    ++g_steps;
    bool spent = g_steps > kStepBudget || g_memory.total_os_bytes > g_memory_at_start + kMemoryBudget;
    // Often enough for steps that each collect (recycle deep in a recursion).
    if (!spent && (g_steps & 15) == 0) spent = std::chrono::steady_clock::now() > g_deadline;
    if (!spent) return;
    g_steps = kStepBudget + 1;
    static const Cell what = dt::load_word("fuzz-budget");
    raise_error(Err::internal_limit_hit, &what);
}

// ---- the global context, put back after every input -----------------------------------

// A copy of the global words' values right after boot (a collector root), so that an input
// that redefines `if` or `append` does not change what the next inputs mean.
RootGuard* g_boot_values = nullptr;

Node global_values_node() { return dt::context_cell(dt::g_global_context)->data2; }

void save_boot_values() {
    g_boot_values = new RootGuard();
    i32 count = i32(series_length(global_values_node()));
    dt::make_block_at(&g_boot_values->cell, count);
    for (i32 i = 0; i < count; ++i) {
        Cell value = cells_of(buffer_of(global_values_node()))[i];
        dt::ks_append(&g_boot_values->cell, &value);
    }
}

void restore_boot_values() {
    Node values = global_values_node();
    i32 saved = dt::ks_length_q(&g_boot_values->cell);
    i32 count = i32(series_length(values));
    Cell* to = cells_of(buffer_of(values));
    const Cell* from = dt::ks_head(&g_boot_values->cell);
    for (i32 i = 0; i < count; ++i) {
        if (i < saved) to[i] = from[i];
        else set_cell(&to[i], T_UNSET);
    }
}

// ---- one input ---------------------------------------------------------------------------

// How one run of an input ended, for the comparison of both ways (see below).
struct Outcome {
    std::string output;    // what it printed
    std::string error;     // the report of the error that ended it
    int end = 0;           // 0: it ran to its end; else the code of the exit that ended it, -1 a quit
    bool bounded = false;  // it spent its budget, or came near the native stack's end: no comparison
    bool operator==(const Outcome& o) const { return output == o.output && error == o.error && end == o.end; }
};
Outcome g_outcome;

void boot() {
    console::runtime_init();
    gc_attach_current_thread();
    g_gc_enabled = true;
    g_args.base = g_args.top = g_args.bottom;
    g_calls.top = g_calls.bottom;
    console::boot_library();
    // print and probe would flood the fuzzer's log.
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) set_console_output_fd(null_fd);
    save_boot_values();
    ev::set_step_watch(watch_step);
}

// The console prints every error it catches, outside any try: forming the report must not
// fail, whatever the error's fields hold.
void report_error(Cell err) {
    g_system.thrown = 0;
    Cell* saved_top = g_args.top;
    stack_open_try(nullptr);
    try {
        const Cell* report = dt::push_error_report(stack_push(&err));
        const u32 n = dt::string_length(report);
        for (u32 i = 0; i < n; ++i) {
            const u32 cp = dt::string_char_at(report, i);
            if (cp < 0x80) g_outcome.error += char(cp);
            else g_outcome.error += "^(" + std::to_string(cp) + ")";
        }
    } catch (SystemThrow&) {
        __builtin_trap();
    }
    g_args.top = saved_top;
}

void evaluate(const uint8_t* data, size_t size) {
    Cell* base = g_args.base;
    Cell* top = g_args.top;
    CallFrame* calls = g_calls.top;
    Cell* const args_end = g_args.end;
    g_steps = 0;
    g_lowest_check = ~uintptr_t(0);
    g_memory_at_start = g_memory.total_os_bytes;
    // Growth within one native (`append/dup`, a parse rule) stops at the budget too.
    g_series_memory_limit = g_memory_at_start + kMemoryBudget;
    g_deadline = std::chrono::steady_clock::now() + kTimeBudget;
    stack_open_try(nullptr);
    try {
        Cell* code = stack_push_slot();
        set_cell(code, T_NONE);
        lex::load_utf8(reinterpret_cast<const char*>(data), size, code);
        Cell block = *code;
        // The result slot of the evaluation is the loaded block's own slot.
        g_args.base = code;
        g_outcome.end = int(ev::eval_block(&block, true));
        g_series_memory_limit = 0;
    } catch (SystemThrow& t) {
        // An error, or an exit that found no target on its way out. Its report may need
        // memory past the budget.
        g_series_memory_limit = 0;
        g_outcome.end = int(t.code);
        // Reported from where the console's try leaves the stacks: an error of the argument
        // stack's overflow leaves its top at the end, with no room for the report.
        if (t.code == CODE_ERROR) {
            const Cell err = *stack_top();
            g_args.top = top;
            g_calls.top = calls;
            report_error(err);
        }
    } catch (ProcessExitRequested&) {
        g_series_memory_limit = 0;
        g_outcome.end = -1;
    }
    // Where a recursion meets the native stack's floor depends on each way's native frames
    // (the fast paths' differ from the general steps'), so neither the depth nor the error's
    // where and near can agree there: such a run is not compared. The floor lies at most
    // 1 MiB above the stack's low end, and checks come at every call and paren, far less
    // than 1 MiB apart: a run whose checks came within 2 MiB of that end may have met it.
    const u8* stack_low = nullptr;
    size_t stack_size = 0;
    g_outcome.bounded = g_steps > kStepBudget ||
                        (current_thread_stack(&stack_low, &stack_size) &&
                         g_lowest_check < reinterpret_cast<uintptr_t>(stack_low) + (size_t(2) << 20));
    // So neither can a run whose argument stack overflowed (its reserve is still open): each
    // way keeps its own number of cells there per call, so the two run out at different
    // depths of a recursion (a handler that sets the word it watches) and at different frames.
    g_outcome.bounded = g_outcome.bounded || g_args.end != args_end;
    g_system.thrown = 0;
    g_args.base = base;
    g_args.top = top;
    g_calls.top = calls;
    // An overflow of the argument stack opened its reserve; the console's catcher closes it.
    // Left open, the next run would have more room and end a recursion deeper.
    stack_close_reserve();
    cycles_reset();
    restore_boot_values();
}

// ---- both ways ---------------------------------------------------------------------------
//
// Each input runs with the fast paths, then down the general steps alone
// (ev::set_general_steps): what it printed, how it ended and its error's report must be the
// same, or the fast paths broke their promise and the target stops. Not compared: a run that
// spent its budget (the fast paths take fewer steps, so they get further) or came near the
// native stack's end (see evaluate), and an input that
// does not give the same twice with the fast paths (it reads the time or random numbers, or
// changes series the boot made, which stay changed for the next run).

// The printed output goes to a file of its own, read back after each run.
FILE* g_capture = nullptr;

Outcome run_once(const uint8_t* data, size_t size, bool general) {
    if (!g_capture) {
        g_capture = std::tmpfile();
        if (!g_capture) __builtin_trap();
        set_console_output_fd(fileno(g_capture));
    }
    console_flush();
    // Emptied, and written from its start again (the descriptor's offset stays where the
    // last run left it).
    if (ftruncate(fileno(g_capture), 0) != 0 || lseek(fileno(g_capture), 0, SEEK_SET) != 0) __builtin_trap();
    ev::set_general_steps(general);
    g_outcome = Outcome{};
    evaluate(data, size);
    ev::set_general_steps(false);
    console_flush();
    // A megabyte is plenty to tell two runs apart.
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; g_outcome.output.size() < (1u << 20) &&
                    (n = pread(fileno(g_capture), buffer, sizeof buffer, at)) > 0;
         at += n)
        g_outcome.output.append(buffer, size_t(n));
    return g_outcome;
}

void show(const char* way, const Outcome& o) {
    fprintf(stderr, "---- %s: end %d\n%s\n---- its error:\n%s\n", way, o.end, o.output.substr(0, 2000).c_str(),
            o.error.c_str());
}

void both_ways(const uint8_t* data, size_t size) {
    const Outcome fast = run_once(data, size, false);
    if (fast.bounded) return;
    const Outcome general = run_once(data, size, true);
    if (general.bounded || general == fast) return;
    const Outcome again = run_once(data, size, false);
    if (again.bounded || !(again == fast)) return;
    fprintf(stderr, "the fast paths and the general steps disagree\n");
    show("fast paths", fast);
    show("general steps", general);
    __builtin_trap();
}

}  // namespace

// The services that would leave the process or wait on the host get stand-ins through their
// hooks: a quit unwinds back here, input is at its end at once, and the current directory
// stays where the fuzzer's corpus paths expect it.
namespace {
[[noreturn]] void exit_stand_in(int) { throw ProcessExitRequested{}; }
bool read_line_stand_in(Cell*, const Cell*, bool) { return false; }
bool change_dir_stand_in(const std::string&) { return false; }
[[maybe_unused]] const bool g_stand_ins_installed = (rt::g_process_exit_hook = exit_stand_in,
                                    host::g_read_line_hook = read_line_stand_in,
                                    rt::g_set_current_dir_hook = change_dir_stand_in, true);
}  // namespace

// ---- the evaluator's thread ---------------------------------------------------------------
//
// The inputs run on a thread of their own with the stack the console gives its evaluator
// (console/main.cpp: 56 MiB under the sanitizers, which cannot clean more than 64 MiB that an
// error unwinds), booted there once, so that an endless recursion ends where the console's
// ends it: at the call stack's end, the same depth both ways. On the fuzzer's 8 MiB thread
// the sanitizers' frames met the native stack's floor first, at a point of the recursion
// that depends on each way's native frames, and the two ways' reports disagreed.
namespace {
constexpr size_t kEvaluatorStack = size_t(56) << 20;
struct Job {
    std::mutex lock;
    std::condition_variable changed;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool pending = false;
};
// Never destroyed: at the process's end the thread still waits on it.
Job& g_job = *new Job;

void* evaluator_thread(void*) {
    const u8* low = nullptr;
    size_t size = 0;
    if (current_thread_stack(&low, &size)) set_native_stack_bounds(low, low + size);
    boot();
    for (;;) {
        std::unique_lock<std::mutex> hold(g_job.lock);
        g_job.changed.wait(hold, [] { return g_job.pending; });
        both_ways(g_job.data, g_job.size);
        g_job.pending = false;
        g_job.changed.notify_all();
    }
}

void start_evaluator_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kEvaluatorStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, evaluator_thread, nullptr) != 0) __builtin_trap();
    pthread_attr_destroy(&attr);
    pthread_detach(thread);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (start_evaluator_thread(), true);
    (void)started;
    std::unique_lock<std::mutex> hold(g_job.lock);
    g_job.data = data;
    g_job.size = size;
    g_job.pending = true;
    g_job.changed.notify_all();
    g_job.changed.wait(hold, [] { return !g_job.pending; });
    return 0;
}
