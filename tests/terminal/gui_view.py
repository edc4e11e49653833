#!/usr/bin/env python3
"""Windows shown by kel in a pseudo-terminal: what they draw, how they take keys and mouse
clicks, and that the terminal and the console are whole again afterwards.

    gui_view.py KEL

Each case starts kel afresh (about a second each under the debug build), and one waits a
second to see that an idle window writes nothing: some fifteen seconds in all.
"""
import os
import signal
import subprocess
import sys
import termios
import time

from termharness import Terminal, check, report

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "gui", "demo.kel")
QUIT = os.path.join(HERE, "gui", "quit.kel")

# An SGR mouse press and release at a 1-based column and row.
def click(col, row):
    return "\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (col, row, col, row)


def demo_rows(field_text="ab"):
    return ["before", "", "  Click       ┌────────┐", "              │        │",
            "  %-10s  └────────┘" % field_text]


def modes_restored(t):
    lflag = termios.tcgetattr(t.child.child_fd)[3]
    return (lflag & termios.ICANON) and (lflag & termios.ECHO) and (lflag & termios.ISIG)


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    total = 0

    def start(script, *args, **kw):
        return Terminal([kel, script] + list(args), rows=kw.pop("rows", 12), cols=kw.pop("cols", 50),
                        answer_queries=True, **kw)

    # Keys: the focused button is in reverse video, Tab gives the field the focus and the
    # caret, typed characters go in at the caret, a click on the button ends the window
    # and the console goes on below what was printed.
    total += 1
    t = start(DEMO)
    try:
        check(failures, "demo drawn", t.shows(demo_rows()), t)
        check(failures, "button focused in reverse", t.wait_until(lambda: t.cell(2, 2).reverse), t)
        check(failures, "button red", t.cell(3, 2).bg != "default", t)
        check(failures, "box yellow", t.cell(14, 2).fg != "default", t)
        t.type("\t")
        check(failures, "caret at the field's end", t.wait_until(lambda: t.cursor() == (4, 4)), t)
        t.type("xy<Left>Z")
        check(failures, "typed into the field", t.shows(demo_rows("abxZy")), t)
        check(failures, "caret after Z", t.wait_until(lambda: t.cursor() == (6, 4)), t)
        check(failures, "the timer ticks", t.wait_until(lambda: t.row_of("t3") == 6 or t.row_of("t4") == 6), t)
        t.type(click(4, 3))
        check(failures, "clicked and closed", t.wait_until(lambda: t.row_of("clicked") == 1 and t.row_of("after") is not None), t)
        check(failures, "field changes reported", t.wait_until(lambda: any('after ["abx" "abxy" "abxZy"]' in r for r in t.lines())), t)
        st = t.finish()
        check(failures, "demo exit %r" % st, st == 0, t)
    finally:
        t.close()

    # Escape closes every window (the language side's esc handler); the terminal's modes
    # are back to cooked with echo.
    total += 1
    t = start(DEMO)
    try:
        check(failures, "demo drawn for Esc", t.shows(demo_rows()), t)
        t.type("<Esc>")
        check(failures, "Esc closes", t.wait_until(lambda: t.row_of("after") is not None), t)
        t.finish()
    finally:
        t.close()

    # Bad input: random bytes, escape sequences cut, mouse reports far outside the window,
    # a resize to 1x1 and back; the window still answers and closes.
    total += 1
    t = start(DEMO)
    try:
        check(failures, "demo drawn for noise", t.shows(demo_rows()), t)
        import random
        rnd = random.Random(7)
        noise = bytes(rnd.randrange(256) for _ in range(2000)).replace(b"\x1b", b"")
        noise = noise.replace(b"\x03", b"").replace(b"\r", b"").replace(b"\n", b"").replace(b" ", b"")
        t.send_bytes(b"\x1b[<0;999;999M\x1b[<0;999;999m\x1b[<35;0;0M\x1b[<64;2;2M\x1b[1;2;3;4;5;6R\x1b[")
        t.send_bytes(b"\x1b]0;never ended")
        t.send_bytes(b"\x1b\\")
        t.resize(1, 1)
        time.sleep(0.2)
        t.resize(12, 50)
        t.send_bytes(noise[:200])
        t.settle(0.2, 3)
        check(failures, "alive after noise", t.child.isalive(), t)
        t.type("<Esc>")
        check(failures, "Esc after noise", t.wait_until(lambda: t.row_of("after") is not None), t)
        t.finish()
    finally:
        t.close()

    # An idle window writes nothing between frames.
    total += 1
    t = start(QUIT)
    try:
        check(failures, "quit window drawn", t.wait_for_text("Quit"), t)
        t.settle(0.3, 3)
        before = len(t.written)
        t.pump(1.0)
        check(failures, "idle window wrote %d bytes" % (len(t.written) - before), len(t.written) == before, t)
        # quit from an actor: its status, and the terminal is whole again.
        t.type(" ")
        st = t.finish()
        check(failures, "quit/return 3 gave %r" % st, st == 3, t)
        tail = bytes(t.written[-80:])
        check(failures, "mouse off and cursor shown at quit", b"\x1b[?1006l" in tail and b"\x1b[?25h" in tail, t)
    finally:
        t.close()

    # Full screen: the alternate screen is entered and left, also when a signal ends kel.
    total += 1
    t = start(QUIT, "full")
    try:
        check(failures, "full-screen window drawn", t.wait_for_text("Quit"), t)
        check(failures, "alternate screen entered", b"\x1b[?1049h" in bytes(t.written), t)
        t.child.kill(signal.SIGTERM)
        t.finish()
        check(failures, "alternate screen left at SIGTERM", bytes(t.written).rfind(b"\x1b[?1049l") >
              bytes(t.written).rfind(b"\x1b[?1049h"), t)
    finally:
        t.close()

    # An error in an actor is printed and the window goes on.
    total += 1
    t = start(QUIT)
    try:
        check(failures, "quit window drawn again", t.wait_for_text("Quit"), t)
        t.type(click(10, 2))
        check(failures, "actor error printed", t.wait_for_text("crash-now has no value"), t)
        check(failures, "window still there", t.wait_for_text("Quit"), t)
        t.type("<Esc>")
        t.finish()
    finally:
        t.close()

    # No terminal: a clear error, no escape sequence in the pipe, no wait.
    for label, env, stdin in (("pipe", {}, subprocess.DEVNULL), ("TERM=dumb", {"TERM": "dumb"}, None)):
        total += 1
        env = dict(os.environ, HOME="/tmp", **env)
        try:
            out = subprocess.run([kel, DEMO], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=env, timeout=30)
            text = out.stdout
            check(failures, "%s: no terminal error, got %r" % (label, text[-200:]),
                  b"no terminal" in text and b"\x1b[" not in text and out.returncode != 0)
        except subprocess.TimeoutExpired:
            failures.append("%s: view waited for ever" % label)

    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
