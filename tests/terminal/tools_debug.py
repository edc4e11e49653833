#!/usr/bin/env python3
"""The debugger at a terminal: its "debug> " prompt, the commands typed there, and the
console history afterwards (the debugger's commands do not stay in it).

Usage: tools_debug.py KEL
"""
import os
import sys
import tempfile

import pexpect
import pyte

COLUMNS, ROWS = 80, 40


def main():
    kel = sys.argv[1]
    # The limit only catches a hang: a debug build on a busy machine boots in seconds.
    # A home of its own: the console's saved history is neither the user's nor another test's.
    home = tempfile.TemporaryDirectory()
    child = pexpect.spawn(kel, encoding="utf-8", timeout=60, dimensions=(ROWS, COLUMNS),
                          env=dict(os.environ, HOME=home.name))
    screen = pyte.Screen(COLUMNS, ROWS)
    stream = pyte.Stream(screen)
    seen = []

    def expect(pattern):
        child.expect(pattern)
        seen.append(child.before + (child.after if isinstance(child.after, str) else ""))
        stream.feed(seen[-1])

    expect(">> ")
    child.sendline("f: func [a] [a + 1] debug [f 1]")
    expect("debug> ")
    child.sendline("s")
    expect("debug> ")
    child.sendline(":system/console/size")
    expect("debug> ")
    child.sendline("c")
    expect(">> ")
    child.sendline("length? system/console/history")
    expect(">> ")
    child.sendline("q")
    child.expect(pexpect.EOF)

    lines = [screen.display[i].rstrip() for i in range(ROWS)]
    text = "\n".join(lines).rstrip("\n")
    expected = "\n".join([
        "--== Kel 0.1.0 ==--",
        "Type HELP for starting information.",
        "",
        ">> f: func [a] [a + 1] debug [f 1]",
        "-----> EVAL f",
        "Input: f 1",
        "",
        "-empty stack-",
        "debug> s",
        "",
        "-empty stack-",
        "debug> :system/console/size",
        f"== {COLUMNS}x{ROWS}",
        "debug> c",
        # The two lines typed at the console; the debugger's three are gone.
        ">> length? system/console/history",
        "== 2",
        ">>",
    ])
    if text != expected:
        print("screen differs:\n" + text + "\n--- expected:\n" + expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
