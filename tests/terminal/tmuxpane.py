"""The pane of a tmux session named "kel", reached through a test's own tmux command line
(its own socket, no user configuration): what the end-to-end checks in a real terminal
multiplexer share. Not a test itself."""
import os
import subprocess
import time

WAIT = float(os.environ.get("KEL_TERMINAL_WAIT", "10"))


def capture(tmux):
    """The pane's rows, trailing blanks removed."""
    out = subprocess.run(tmux + ["capture-pane", "-p", "-t", "kel"], capture_output=True, text=True)
    return [row.rstrip() for row in out.stdout.split("\n")]


def wait_rows(tmux, pred):
    """The rows once `pred` holds for them, or None when it does not within WAIT."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        rows = capture(tmux)
        if pred(rows):
            return rows
        time.sleep(0.05)
    return None


def send(tmux, *keys):
    subprocess.run(tmux + ["send-keys", "-t", "kel"] + list(keys), check=True)
