#!/usr/bin/env python3
"""help at a real terminal: listings fit the terminal's own width, read at start-up into
system/console/size, and a function's help is not cut.

Runs kel in a pseudo-terminal 50 columns wide and checks the lines that help writes.
"""
import os
import sys
import tempfile

import pexpect


def main():
    kel = sys.argv[1]
    # A home of its own: the console's saved history is neither the user's nor another test's.
    home = tempfile.TemporaryDirectory()
    env = dict(os.environ, HOME=home.name)
    child = pexpect.spawn(kel, dimensions=(24, 50), encoding="utf-8", timeout=30, env=env)
    failures = []

    def run(line):
        child.sendline(line)
        child.expect(">> ")
        # The line editor shows the line typed (over several rows when it is wider than the
        # terminal); the answer's lines follow it.
        return child.before.split("\r\n")

    child.expect(">> ")
    got = run("system/console/size")
    if "== 50x24" not in got:
        failures.append(f"size {got!r}")
    got = run('zqx-str: "a long string value that is much wider than fifty columns of text" ? zqx')
    want = "     zqx-str         string!       {a long str..."
    if want not in got or len(want) != 49:
        failures.append(f"listing lines {got!r}, expected {want!r}")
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
