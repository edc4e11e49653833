#!/usr/bin/env python3
"""Whole console sessions at a terminal: how they end (and that the terminal is given back
in its own modes), the configuration file across runs, hostile configuration files, odd
terminal sizes, a megabyte pasted, and what typing costs in bytes.

    console_session.py KEL
"""
import os
import sys
import termios
import time

from termharness import Terminal, report

CFG = os.path.join(".kel", "Kel-Console", "console-cfg.kel")


def modes_restored(modes):
    """The modes a shell leaves a terminal in: line mode, echo, signal keys."""
    if modes is None:
        return "terminal modes unreadable"
    lflag = modes[3]
    missing = [n for n, f in (("ICANON", termios.ICANON), ("ECHO", termios.ECHO), ("ISIG", termios.ISIG))
               if not lflag & f]
    return "terminal left without " + ", ".join(missing) if missing else None


class Session:
    def __init__(self, kel, home=None, rows=24, cols=80, env=None, render=True):
        self.t = Terminal([kel], rows=rows, cols=cols, home=home, env=env, render=render)

    def __enter__(self):
        return self.t

    def __exit__(self, *exc):
        self.t.close()


def check(failures, name, ok, term=None):
    if ok is True or ok is None:
        return
    failures.append("%s: %s%s" % (name, ok if isinstance(ok, str) else "failed",
                                  "\n" + term.dump() if term is not None and term.render else ""))


def ends(kel, failures, name, keys, status, before=None, home=None, env=None, pause=0.0):
    """Types `keys` once the prompt shows; the session must end with `status` and the
    terminal's modes restored."""
    with Session(kel, home=home, env=env) as t:
        if not t.wait_for_text(">> "):
            check(failures, name, "no prompt", t)
            return
        if before:
            t.type(before)
            if pause:
                time.sleep(pause)
        t.type(keys)
        st = t.wait_exit()
        check(failures, name, st == status or "status %r, expected %r" % (st, status), t)
        check(failures, name + " (modes)", modes_restored(t.final_modes))


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    total = 0

    # ---- how a session ends ----------------------------------------------------------------
    endings = [
        ("Ctrl-C at the prompt quits", "<C-C>", 0, None, 0.0),
        ("Ctrl-D on an empty line quits", "<C-D>", 0, None, 0.0),
        ("quit/return keeps its status", "quit/return 9<Enter>", 9, None, 0.0),
        # The evaluation runs in the terminal's own modes, so Ctrl-C is an interrupt.
        ("Ctrl-C during a long evaluation ends with 130", "<C-C>", 130, "forever []<Enter>", 0.5),
    ]
    for name, keys, status, before, pause in endings:
        total += 2
        ends(kel, failures, name, keys, status, before=before, pause=pause)

    # A signal while the editor holds the terminal in raw mode: the modes come back.
    total += 2
    with Session(kel) as t:
        t.wait_for_text(">> ")
        t.child.kill(15)
        st = t.wait_exit()
        check(failures, "SIGTERM at the prompt", st == 128 + 15 or "status %r" % st, t)
        check(failures, "SIGTERM at the prompt (modes)", modes_restored(t.final_modes))

    # ---- the configuration file --------------------------------------------------------------
    home = os.path.realpath(__import__("tempfile").mkdtemp(prefix="kel-cfg-"))
    try:
        total += 3
        with Session(kel, home=home) as t:
            t.wait_for_text(">> ")
            check(failures, "the folder is made at start", os.path.isdir(os.path.dirname(os.path.join(home, CFG))))
            t.type("1 + 2<Enter>")
            t.wait_for_text("== 3")
            t.type("quit<Enter>")
            t.wait_exit()
        text = open(os.path.join(home, CFG), encoding="utf-8").read() if os.path.exists(os.path.join(home, CFG)) else ""
        check(failures, "quit saves the history, newest first",
              ('Purpose: "Kel Console Configuration File"' in text and "buffer-lines: 10000" in text
               and 'history: ["quit" "1 + 2"]' in text) or "file:\n" + text)
        check(failures, "no file is left beside it", sorted(os.listdir(os.path.dirname(os.path.join(home, CFG))))
              == ["console-cfg.kel"] or str(os.listdir(os.path.dirname(os.path.join(home, CFG)))))

        total += 1
        with Session(kel, home=home) as t:
            t.wait_for_text(">> ")
            top = t.cursor()[1]
            t.type("<Up><Up>")
            ok = t.wait_until(lambda: t.lines()[top] == ">> 1 + 2")
            check(failures, "the next run recalls the saved history", ok, t)
            t.type("<C-C>")
            t.wait_exit()

        # 150 lines are cut to the newest 100 when saved; other values are kept.
        total += 2
        lines = " ".join('"l%d"' % i for i in range(150))
        with open(os.path.join(home, CFG), "w", encoding="utf-8") as f:
            f.write('Kel [Purpose: "x"]\nbuffer-lines: 5\nkeep: [a b]\nhistory: [%s]\n' % lines)
        with Session(kel, home=home) as t:
            t.wait_for_text(">> ")
            t.type("<C-C>")
            t.wait_exit()
        text = open(os.path.join(home, CFG), encoding="utf-8").read()
        hist = text[text.find("history:"):]
        check(failures, "a long history is saved as its newest 100",
              (hist.count('"l') == 100 and '"l0"' in hist and '"l99"' in hist and '"l100"' not in hist) or text)
        check(failures, "other values of the file are kept", ("buffer-lines: 5" in text and "keep: [a b]" in text) or text)
    finally:
        __import__("shutil").rmtree(home, ignore_errors=True)

    # Hostile files: the console starts with an empty history and saves a sound file.
    hostile = [
        ("a syntax error", b'Kel [] history: ["a" [\n'),
        ("a history that is a string", b'Kel [] history: "abc"\n'),
        ("a history of numbers", b'Kel [] history: [1 2 3]\n'),
        ("a history word at the end", b'Kel [] history:\n'),
        ("no header", b'history: ["x"]\n'),
        ("bytes that are not text", b"\xff\xfe\x00\x01Kel [\x00]"),
        ("a huge number of nested blocks", b"Kel [] history: " + b"[" * 100000),
    ]
    def one_hostile(case):
        name, content = case
        out = []
        home = __import__("tempfile").mkdtemp(prefix="kel-cfg-")
        try:
            os.makedirs(os.path.dirname(os.path.join(home, CFG)))
            with open(os.path.join(home, CFG), "wb") as f:
                f.write(content)
            with Session(kel, home=home) as t:
                if not t.wait_for_text(">> "):
                    check(out, "config with " + name, "no prompt", t)
                    return out
                top = t.cursor()[1]
                t.type("<Up>x")
                ok = t.wait_until(lambda: t.lines()[top] == ">> x")
                check(out, "config with %s: empty history" % name, ok, t)
                t.type("<C-A><C-K>quit<Enter>")
                st = t.wait_exit()
                check(out, "config with %s: quit" % name, st == 0 or "status %r" % st, t)
        finally:
            __import__("shutil").rmtree(home, ignore_errors=True)
        return out

    # Each in a program of its own, a few at a time.
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=4) as pool:
        for out in pool.map(one_hostile, hostile):
            failures += out
    total += 2 * len(hostile)

    # A home folder where nothing can be made: the console starts, and quit says why it
    # could not save and still ends with its status.
    total += 2
    with Session(kel, env={"HOME": "/proc/self/kel-none"}) as t:
        ok = t.wait_for_text(">> ")
        check(failures, "an unusable HOME starts", ok, t)
        t.type("quit/return 4<Enter>")
        st = t.wait_exit()
        check(failures, "an unusable HOME quits with its status", st == 4 or "status %r" % st, t)

    # ---- odd terminals -----------------------------------------------------------------------
    for rows, cols in ((5, 1), (0, 80), (0, 0)):
        total += 1
        with Session(kel, rows=rows, cols=cols) as t:
            t.wait_for_text(">")
            t.type("x: 6 * 7<Enter>")
            time.sleep(0.1)
            t.type("<Home><End>ab<Left><Backspace><Up><Tab><Esc>")
            t.type("quit/return x<Enter>")
            st = t.wait_exit()
            check(failures, "a %dx%d terminal" % (cols, rows), st == 42 or "status %r" % st)

    # ---- a megabyte pasted -------------------------------------------------------------------
    total += 1
    with Session(kel, render=False) as t:
        t.wait_until(lambda: b">> " in t.written)
        start = len(t.written)
        t.send_bytes(b'x: "' + b"a" * 1000000 + b'"\r')
        t.send_bytes(b"quit/return either 1000000 = length? x [33][1]\r")
        st = t.wait_exit(timeout=60)
        check(failures, "a 1 MB paste makes a line of 1000000 characters", st == 33 or "status %r" % st)
        print("a 1 MB paste wrote %d bytes to the terminal" % (len(t.written) - start))

    # ---- bytes per key -----------------------------------------------------------------------
    total += 1
    with Session(kel, render=False) as t:
        t.wait_until(lambda: b">> " in t.written)
        t.type("a" * 200)
        t.wait_until(lambda: t.written.count(b"a") >= 200)
        t.settle(0.1, 2)
        costs = []
        for key in ("b", "<Left>", "<Right>", "c"):
            before = len(t.written)
            t.type(key)
            t.wait_until(lambda: len(t.written) > before, 2)
            t.settle(0.05, 1)
            costs.append(len(t.written) - before)
        print("bytes written per key at the end of a 200-character line (b, Left, Right, c): %s" % costs)
        check(failures, "typing at the end writes the character alone", costs[0] == 1 and costs[3] == 1 or str(costs))
        t.type("<C-C>")
        t.wait_exit()

    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
