#!/usr/bin/env python3
"""A window in a real terminal multiplexer, end to end: tmux starts the console, a window is
shown from the prompt, typed into and closed with Escape, and the console goes on with its
earlier output and its prompt intact. Skipped (exit 77) when tmux is not installed.

    gui_tmux.py KEL
"""
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import tmuxpane

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    kel = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        print("SKIPPED: tmux is not installed (Debian package tmux); the end-to-end check did not run")
        return SKIP
    home = tempfile.mkdtemp(prefix="kel-tmux-")
    sock = "kel-gui-%d" % os.getpid()
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    failures = []

    capture = functools.partial(tmuxpane.capture, tmux)
    send = functools.partial(tmuxpane.send, tmux)

    def wait_rows(pred):
        rows = tmuxpane.wait_rows(tmux, pred)
        if rows is None:
            failures.append("screen:\n" + "\n".join(capture()))
        return rows

    demo = os.path.join(HERE, "gui", "demo.kel")
    try:
        subprocess.run(tmux + ["new-session", "-d", "-s", "kel", "-x", "80", "-y", "24",
                               "env HOME=%s TERM=screen %s; sleep 30" % (home, kel)], check=True)
        steps = [
            (lambda: None, lambda rows: any(r.startswith(">>") for r in rows)),
            (lambda: send("print 42", "Enter"), lambda rows: "42" in rows),
            (lambda: send("do %" + demo, "Enter"), lambda rows: any("Click" in r for r in rows)),
            (lambda: send("Tab"), lambda rows: True),
            (lambda: send("q"), lambda rows: any(r.startswith("  abq") for r in rows)),
            (lambda: send("Escape"), lambda rows: any(r.startswith('after ["abq"]') for r in rows)),
            (lambda: None, lambda rows: "42" in rows and rows[-1] == "" and any(r == ">>" for r in rows)),
        ]
        for act, ok in steps:
            act()
            if wait_rows(ok) is None:
                break
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL " + f + "\n")
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
