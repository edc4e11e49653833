#!/usr/bin/env python3
"""Windows given bad things to do in a pseudo-terminal: the window with nothing focused
still takes keys, and actors that close their window, raise, open another window or tie
panes into a cycle, and faces with facets of wrong types, leave the program running, the
window closable and the terminal in its cooked modes.

    gui_robust.py KEL

Each case starts kel afresh on tests/terminal/gui/robust.kel (about a second each under
the debug build): some ten seconds in all.
"""
import os
import sys
import termios

from termharness import Terminal, Wait, report

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "gui", "robust.kel")


def modes_cooked(modes):
    return modes is not None and modes[3] & termios.ICANON and modes[3] & termios.ECHO and modes[3] & termios.ISIG


# case, keys typed once the window shows (a list: each waits for the screen to settle),
# the rows that must show at the end, and rows that must not.
CASES = [
    # Nothing takes focus: keys go to the window, whose key actor sees them.
    ("no-focus", ["ab", "q"], ['keys "abq"', "after"], []),
    # The focused button goes (removed from its pane, or disabled): the window takes the keys.
    ("remove", ["\r", "ab", "q"], ["clicked", 'keys "abq"', "after"], []),
    ("disable", ["\r", "ab", "q"], ["clicked", 'keys "abq"', "after"], []),
    # A pane holding its own window: drawn, clicked and closed without going round for ever.
    ("cycle", ["\r", "q"], ["clicked", 'keys "q"', "after"], ["overflow"]),
    # An actor that closes its own window and then raises: the error is shown, view returns.
    ("raise-close", ["\r"], ["attempt to divide by zero", "view gave unset", "after"], []),
    # unview of a window already closed does nothing.
    ("close-twice", ["\r"], ["view gave unset", "after"], ["Error"]),
    # view inside an actor: the inner window has the keys until it closes, then the outer.
    ("nested", ["\r", Wait("Nested"), "x", "q"], ["inner closed", 'keys "q"', "after"], []),
    # Wrong facet types are ignored (drawn as far as they make sense): no crash.
    ("bad-facets", ["\r", "q"], ["clicked", 'keys "q"', "after"], ["Error"]),
    ("after-failed", ["q"], ["failed: invalid-facet-type", 'keys "q"', "after"], []),
    ("after-no-wait", ["q"], ['keys "q"', "after"], []),
]


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    for case, keys, shown, absent in CASES:
        t = Terminal([kel, SCRIPT, case], rows=14, cols=60, answer_queries=True)
        try:
            if not t.wait_for_text("Inside"):
                failures.append("%s: window not drawn\n%s" % (case, t.dump()))
                continue
            for k in keys:
                t.type(k)
                t.settle(0.15, 3)
            try:
                status = t.wait_exit(10)
            except Exception:
                status = None
            lines = t.lines()
            missing = [s for s in shown if not any(s in row for row in lines)]
            # An answer to a cursor query left for the console would be echoed as "^[[".
            present = [s for s in absent + ["^[["] if any(s in row for row in lines)]
            if status != 0 or missing or present or not modes_cooked(t.final_modes):
                failures.append("%s: exit %r, missing %r, present %r, modes %s\n%s" % (
                    case, status, missing, present, "cooked" if modes_cooked(getattr(t, "final_modes", None)) else "raw",
                    t.dump()))
        finally:
            t.close()
    return report(failures, len(CASES))


if __name__ == "__main__":
    sys.exit(main())
