#!/usr/bin/env python3
"""kel in a real terminal multiplexer: tmux types into it (send-keys) and reads its screen
(capture-pane). Skipped (exit 77) when tmux is not installed.

    tmux_check.py KEL
"""
import functools
import os
import shutil
import subprocess
import sys
import tempfile
import tmuxpane

SKIP = 77


def main():
    kel = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        print("SKIPPED: tmux is not installed (Debian package tmux); the end-to-end check did not run")
        return SKIP
    home = tempfile.mkdtemp(prefix="kel-tmux-")
    sock = "kel-check-%d" % os.getpid()
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    failures = []
    total = 0

    capture = functools.partial(tmuxpane.capture, tmux)
    wait_rows = functools.partial(tmuxpane.wait_rows, tmux)
    send = functools.partial(tmuxpane.send, tmux)

    try:
        env = dict(os.environ, HOME=home)
        subprocess.run(tmux + ["new-session", "-d", "-s", "kel", "-x", "80", "-y", "24",
                               "env HOME=%s TERM=screen %s; sleep 30" % (home, kel)], check=True, env=env)
        total += 1
        if not wait_rows(lambda rows: any(r.startswith(">>") for r in rows)):
            failures.append("no prompt:\n" + "\n".join(capture()))
        else:
            send("1 + 2", "Enter")
            total += 1
            if not wait_rows(lambda rows: ">> 1 + 2" in rows and "== 3" in rows):
                failures.append("1 + 2 did not answer == 3:\n" + "\n".join(capture()))
            # Cursor keys edit the line: "abc", Left twice, "X" -> "abXc".
            send('"abc"', "Left", "Left", "X", "Enter")
            total += 1
            if not wait_rows(lambda rows: '== "abXc"' in rows):
                failures.append("Left and insert:\n" + "\n".join(capture()))
            # History recall: Up brings back the last line.
            send("Up", "Enter")
            total += 1
            if not wait_rows(lambda rows: sum(1 for r in rows if r == '== "abXc"') == 2):
                failures.append("Up recall:\n" + "\n".join(capture()))
            # At 10 columns a wide character that does not fit in the last cell starts the
            # next row, and the cursor follows it.
            subprocess.run(tmux + ["resize-window", "-t", "kel", "-x", "10", "-y", "24"], check=True)
            send("C-u")
            send("Enter")
            send("-l", "ab\u4e2d\u4e2d\u4e2d")
            total += 1
            if not wait_rows(lambda rows: any(rows[i] == ">> ab\u4e2d\u4e2d" and rows[i + 1] == "\u4e2d"
                                              for i in range(len(rows) - 1))):
                failures.append("wide character at the last column:\n" + "\n".join(capture()))
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL " + f + "\n")
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
