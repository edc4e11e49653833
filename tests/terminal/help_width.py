#!/usr/bin/env python3
"""help at a real terminal: listings fit the terminal's own width, read at start-up into
system/console/size, and a function's help is not cut.

Runs kel in a pseudo-terminal 50 columns wide and checks the lines that help writes.
"""
import sys

import pexpect


def main():
    kel = sys.argv[1]
    child = pexpect.spawn(kel, dimensions=(24, 50), encoding="utf-8", timeout=30)
    failures = []

    def run(line):
        child.sendline(line)
        child.expect(">> ")
        # The terminal echoes the line typed; what follows it is the answer.
        return child.before.split("\r\n")[1:]

    child.expect(">> ")
    got = run("system/console/size")
    if got[0] != "== 50x24":
        failures.append(f"size {got[0]!r}")
    got = run('zqx-str: "a long string value that is much wider than fifty columns of text" ? zqx')
    want = "     zqx-str         string!       {a long str..."
    if got[0] != want or len(want) != 49:
        failures.append(f"listing line {got[0]!r}, expected {want!r}")
    got = run('zqx-fn: func ["A description much longer than the fifty columns of this terminal"][] help zqx-fn')
    want = "     A description much longer than the fifty columns of this terminal. "
    if want not in got:
        failures.append(f"the description was cut: {got!r}")
    child.sendline("quit")
    child.expect(pexpect.EOF)
    if failures:
        print("FAIL help_width\n" + "\n".join(failures))
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
