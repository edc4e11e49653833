#!/usr/bin/python3
"""GUI bench: the time of a full 200x60 frame (draw and flush), the bytes of unchanged and
one-cell frames, and the CPU an idle window takes. Run with Debian's python3 (pexpect):

    /usr/bin/python3 bench/gui/run.py [BUILD_DIR]

BUILD_DIR (default build-bench) is configured as a Release build and gui_frame_bench and kel
are built there. The idle window is tests/terminal/gui/quit.kel in a pseudo-terminal,
measured from /proc over IDLE_SECONDS.
"""
import os
import subprocess
import sys
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
IDLE_SECONDS = 5


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "gui_frame_bench", "kel"], check=True,
                   stdout=subprocess.DEVNULL)
    print(subprocess.run([os.path.join(build, "tests", "gui_frame_bench"), "500"], check=True,
                         capture_output=True, text=True).stdout, end="")
    child = pexpect.spawn(os.path.join(build, "kel"), [os.path.join(ROOT, "tests", "terminal", "gui", "quit.kel")],
                          dimensions=(24, 80), env=dict(os.environ, TERM="xterm"))
    child.expect("Quit", timeout=20)
    time.sleep(1)
    before, t0 = cpu_seconds(child.pid), time.monotonic()
    time.sleep(IDLE_SECONDS)
    used, wall = cpu_seconds(child.pid) - before, time.monotonic() - t0
    child.send("\x1b")
    child.expect(pexpect.EOF, timeout=10)
    print("idle_cpu_percent %.2f" % (100.0 * used / wall))


if __name__ == "__main__":
    main()
