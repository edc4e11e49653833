// The hooks a harness puts stand-ins on (the evaluator's fuzz targets): ending the process,
// reading a line and changing the current directory reach the stand-in, with their
// arguments, and nothing else happens.
#include <string>

#include "host/terminal.h"
#include "runtime/fatal.h"
#include "runtime/platform.h"
#include "support.h"

namespace kel {
namespace {

struct ExitCalled {
    int code;
};

std::string g_dir_asked;
bool g_read_hidden = false;

TEST(ServiceHooksTest, StandInsReceiveTheCalls) {
    auto saved_exit = rt::g_process_exit_hook;
    auto saved_dir = rt::g_set_current_dir_hook;
    auto saved_read = host::g_read_line_hook;
    rt::g_process_exit_hook = [](int code) { throw ExitCalled{code}; };
    rt::g_set_current_dir_hook = [](const std::string& path) {
        g_dir_asked = path;
        return false;
    };
    host::g_read_line_hook = [](Cell*, const Cell*, bool hidden) {
        g_read_hidden = hidden;
        return false;
    };
    std::string start = rt::get_current_dir_os();
    int exit_code = 0;
    try {
        rt::process_exit(7);
    } catch (ExitCalled& e) {
        exit_code = e.code;
    }
    bool changed = rt::set_current_dir_os("/");
    Cell line;
    set_cell(&line, T_NONE);
    bool read = host::terminal_read_line(&line, nullptr, true);
    rt::g_process_exit_hook = saved_exit;
    rt::g_set_current_dir_hook = saved_dir;
    host::g_read_line_hook = saved_read;
    EXPECT_EQ(exit_code, 7);
    EXPECT_FALSE(changed);
    EXPECT_EQ(g_dir_asked, "/");
    EXPECT_EQ(rt::get_current_dir_os(), start);
    EXPECT_FALSE(read);
    EXPECT_TRUE(g_read_hidden);
}

}  // namespace
}  // namespace kel
