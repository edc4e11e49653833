#!/usr/bin/env python3
"""The console at a terminal: what a person sees when typing plain lines.

    console_basic.py KEL
"""
import os
import sys

from termharness import Scenario, Terminal, Wait, report, run_table

SCENARIOS = [
    Scenario("a result", keys="1 + 2<Enter>", rows=[">> 1 + 2", "== 3", ">>"], cursor=(3, 2)),
    Scenario("print", keys='print "hi"<Enter>', rows=['>> print "hi"', "hi", ">>"], cursor=(3, 2)),
    Scenario("continuation", keys=["[1<Enter>", Wait("[    "), "2]<Enter>"], rows=[">> [1", "[    2]", "== [1", "2]", ">>"]),
]


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = run_table([kel], SCENARIOS, rows=24, cols=80, ready=">> ")
    total = len(SCENARIOS)

    # The banner and the first prompt.
    total += 1
    t = Terminal([kel], rows=24, cols=80)
    try:
        if not t.wait_until(lambda: t.lines()[0].startswith("--== Kel ") and t.lines()[3] == ">>"):
            failures.append("banner:\n" + t.dump())
        # quit ends with its status.
        t.type("quit/return 7<Enter>")
        total += 1
        st = t.wait_exit()
        if st != 7:
            failures.append("quit/return 7 gave %r" % st)
    finally:
        t.close()
    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
