#!/usr/bin/env python3
"""kel in a real terminal multiplexer: tmux types into it (send-keys) and reads its screen
(capture-pane). Skipped (exit 77) when tmux is not installed.

    tmux_check.py KEL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT = float(os.environ.get("KEL_TERMINAL_WAIT", "10"))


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

    def capture():
        out = subprocess.run(tmux + ["capture-pane", "-p", "-t", "kel"], capture_output=True, text=True)
        return [row.rstrip() for row in out.stdout.split("\n")]

    def wait_rows(pred):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            rows = capture()
            if pred(rows):
                return rows
            time.sleep(0.05)
        return None

    def send(*keys):
        subprocess.run(tmux + ["send-keys", "-t", "kel"] + list(keys), check=True)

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
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL " + f + "\n")
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
