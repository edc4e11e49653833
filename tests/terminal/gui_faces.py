#!/usr/bin/env python3
"""The language side of windows at a terminal: Tab and Shift-Tab move the focus in the tree's
order and wrap inside the window, Enter on a button runs its actor, and the text typed into
a field is in its face after the window has closed.

    gui_faces.py KEL
"""
import os
import sys

from termharness import Terminal, report

HERE = os.path.dirname(os.path.abspath(__file__))
FOCUS = os.path.join(HERE, "gui", "focus.kel")


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    t = Terminal([kel, FOCUS], rows=12, cols=50, answer_queries=True)
    try:
        ok = t.wait_for_text("label")
        if not ok:
            failures.append("window drawn\n" + t.dump())
        # one takes the focus when the window opens (the first focusable face); Tab: two, three...
        t.type("a")
        t.type("\t")
        t.type("b")
        t.type("\t\t")
        # ... ok, then Tab wraps to one and Shift-Tab goes back to ok.
        t.type("\t")
        t.type("\x1b[Z")
        t.settle(0.3, 5)
        t.type("\r")
        if not t.wait_until(lambda: t.row_of("ok pressed") is not None):
            failures.append("Enter on the button runs its actor\n" + t.dump())
        if not t.wait_until(lambda: any('focus ["one" "two" "three" "ok" "one" "ok"]' in r for r in t.lines())):
            failures.append("focus order\n" + t.dump())
        if not t.wait_until(lambda: any('typed "a" "b"' in r for r in t.lines())):
            failures.append("typed text in the faces\n" + t.dump())
        st = t.wait_exit(10)
        if st != 0:
            failures.append("exit %r" % st)
    finally:
        t.close()
    return report(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
