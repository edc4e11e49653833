#!/usr/bin/env python3
"""The harness itself: a shell's printf draws known rows, attributes and a cursor, and the
pseudo-terminal's size and environment reach the program."""
import sys

from termharness import Scenario, Terminal, report, run_table

SH = ["/bin/sh", "-c"]


def program(script):
    return SH + [script]


def main():
    failures = []
    total = 0

    # Rows, cursor and attributes from a program that only writes.
    total += 1
    t = Terminal(program(r"printf 'one\r\n\033[1mtwo\033[0m\033[7mX\033[0m\r\nthr'; sleep 5"), rows=5, cols=20)
    try:
        if not t.wait_until(lambda: t.lines()[:3] == ["one", "twoX", "thr"] and t.cursor() == (3, 2)):
            failures.append("printf rows:\n" + t.dump())
        elif not (t.cell(0, 1).bold and not t.cell(0, 0).bold and t.cell(3, 1).reverse):
            failures.append("attributes: bold on row 1 and reverse on X expected")
    finally:
        t.close()

    # Size and environment: stty and $HOME as the program sees them.
    total += 1
    t = Terminal(program('stty size; echo "home=$HOME"; sleep 5'), rows=7, cols=33, env={"EXTRA": "1"})
    try:
        if not t.wait_until(lambda: t.lines()[:2] == ["7 33", "home=" + t.home]):
            failures.append("size and HOME:\n" + t.dump())
    finally:
        t.close()

    # Keys reach the program as their sequences; a resize is seen.
    total += 1
    t = Terminal(program("stty raw -echo; od -An -c -N 7; stty size; sleep 5"), rows=6, cols=40)
    try:
        t.settle(0.2, 2)
        t.type("a<Up><Esc>b<C-C>")
        t.resize(9, 50)
        if not t.wait_for_text("033   [   A 033   b 003"):
            failures.append("keys:\n" + t.dump())
    finally:
        t.close()

    # The exit status comes back.
    total += 1
    t = Terminal(program("exit 3"))
    try:
        st = t.wait_exit()
        if st != 3:
            failures.append("exit status %r, expected 3" % st)
    finally:
        t.close()

    # A table: the shell's own `read` echo in a fresh program per scenario.
    table = [
        Scenario("echoed text", keys="hello<Enter>", rows=["? hello", "got hello"]),
        Scenario("second row", keys="a b<Enter>", rows=["? a b", "got a b"], cursor=(0, 2)),
    ]
    total += len(table)
    failures += run_table(program('printf "? "; read x; echo "got $x"; sleep 5'), table, rows=6, cols=30, ready="?")
    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
