#!/usr/bin/env python3
"""Pipes random sessions made of the language's token fragments into kel: whatever the input,
the console must neither crash nor hang, and nothing may reach standard error.

Usage: random_sessions.py KEL COUNT [SEED]
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

FRAGMENTS = [
    "[", "]", "(", ")", "{", "}", '"', "%", "%{", "}%", "<", ">", "<a", "#{", "#(", "^", ";", "/",
    "1", "a", "a/b", ":", "'", " ", " ", "\n", "\n", "\n", '#"a"', "1.5", "print", "x:", "\x1b",
    "halt", "2x3", "$1", "@", "http://", "%file", "load", "do", "make", "error!", "throw", "break",
    "return", "exit", "catch", "try", "none", "10:00", "1-Jan-2020", "func", "input", "\u00e9",
]
# Bytes that are not UTF-8 at all.
FRAGMENTS = [f.encode("utf-8") for f in FRAGMENTS] + [b"\xff", b"\xc3", b"\xe2\x82"]


def main():
    kel, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2026)
    sessions = [b"".join(rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 80))) for _ in range(count)]
    # A session takes most of a second in the sanitised build: they run a few at a time, each
    # worker in a folder of its own, so that what one session writes is not another's input.
    workers = max(1, min(4, os.cpu_count() or 1))
    root = tempfile.mkdtemp(prefix="kel-random-")
    try:
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            reports = list(pool.map(lambda k: run_session(kel, sessions[k], worker_folder(root, k % workers)),
                                    range(count)))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    failures = 0
    for report in reports:
        if report:
            print(report)
            failures += 1
    print(f"{count} sessions, {failures} failures")
    return 1 if failures else 0


def worker_folder(root, worker):
    folder = os.path.join(root, str(worker))
    os.makedirs(folder, exist_ok=True)
    return folder


def run_session(kel, data, folder):
    """Runs one session; gives what went wrong, or None."""
    # Sessions may write files and read URLs: they work in a folder of their own (their home
    # too, where the console keeps its history), and every HTTP request goes to a closed local
    # port, so nothing leaves the machine.
    proxy = "http://127.0.0.1:9"
    env = dict(os.environ, HOME=folder, http_proxy=proxy, https_proxy=proxy, HTTP_PROXY=proxy, HTTPS_PROXY=proxy,
               ALL_PROXY=proxy, all_proxy=proxy, no_proxy="", NO_PROXY="")
    try:
        proc = subprocess.run([kel], input=data, capture_output=True, timeout=60, cwd=folder, env=env)
    except subprocess.TimeoutExpired:
        return f"hang on {data!r}"
    # Exit codes 0-127 are statuses (quit/return may give any); -2 (254) is an error that
    # escaped the console; signals and runtime errors are crashes.
    if proc.returncode < 0 or proc.returncode >= 128 or proc.stderr:
        return "\n".join([f"exit code {proc.returncode} on {data!r}",
                          proc.stdout.decode("utf-8", errors="replace")[-600:],
                          proc.stderr.decode("utf-8", errors="replace")[-1200:]])
    return None


if __name__ == "__main__":
    sys.exit(main())
