#!/usr/bin/python3
"""GUI bench: the time of a full 200x60 frame (draw and flush), the bytes of unchanged and
one-cell frames, the CPU an idle window takes, facet changes on a shown window and the time
a window of many faces takes to its first frame. Run with Debian's python3 (pexpect):

    /usr/bin/python3 bench/gui/run.py [BUILD_DIR]

BUILD_DIR (default build-bench) is configured as a Release build and gui_frame_bench and kel
are built there. The idle window is tests/terminal/gui/quit.kel in a pseudo-terminal,
measured from /proc over IDLE_SECONDS. The facet and face benches run bench/gui/facets.kel
in a pseudo-terminal whose cursor queries are answered; what kel writes is read as it
comes, and writes closer together than BURST_GAP seconds count as one frame (frames are at
least 33 ms apart).
"""
import os
import subprocess
import sys
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
IDLE_SECONDS = 5
BURST_GAP = 0.008
FACETS = os.path.join(HERE, "facets.kel")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bursts_of(build, args, rows, cols, end_text):
    """Runs kel on facets.kel in a pseudo-terminal until `end_text` is written; answers the
    writes grouped into bursts, each [start time, bytes, the bytes, end time], and
    everything written."""
    child = pexpect.spawn(os.path.join(build, "kel"), [FACETS] + args, dimensions=(rows, cols),
                          env=dict(os.environ, TERM="xterm"))
    bursts, written = [], bytearray()
    last = None
    while end_text not in written:
        try:
            data = child.read_nonblocking(1 << 20, timeout=60)
        except pexpect.EOF:
            break
        now = time.time()
        if b"\x1b[6n" in data:
            child.send(b"\x1b[1;1R")
        if last is None or now - last > BURST_GAP:
            bursts.append([now, 0, bytearray(), now])
        bursts[-1][1] += len(data)
        bursts[-1][2] += data
        bursts[-1][3] = now
        last = now
        written += data
    child.expect(pexpect.EOF, timeout=30)
    return bursts, bytes(written)


def facet_changes(build, changes=10000, ticks=100, runs=3):
    """`changes` facet changes in one actor (auto-sync on), then one change a frame for
    `ticks` frames: the time per change (best of `runs`), the frames written and their
    bytes."""
    best = None
    for _ in range(runs):
        bursts, written = bursts_of(build, ["changes", str(changes), str(ticks)], 24, 80, b"us-per-change")
        out = written.decode("utf-8", "replace")
        fields = out[out.rindex("changes " + str(changes)):].split()
        us = float(fields[fields.index("us-per-change") + 1])
        best = us if best is None else min(best, us)
        # The first frame is whole; the window's end switches mouse reports off.
        first = next(i for i, b in enumerate(bursts) if b"b40" in b[2])
        end = next(i for i, b in enumerate(bursts) if b"\x1b[?1006l" in b[2])
        frames = [b[1] for b in bursts[first + 1:end]]
        # One frame after the burst of changes, one per tick after: never more.
        if len(frames) > ticks + 2:
            sys.exit("facet changes wrote %d frames for %d ticks" % (len(frames), ticks))
    print("facet_changes %d" % changes)
    print("facet_change_us_best %.2f" % best)
    print("facet_first_frame_bytes %d" % bursts[first][1])
    print("facet_frames_after_first %d (at most %d)" % (len(frames), ticks + 2))
    print("facet_frame_bytes_median %d max %d" % (sorted(frames)[len(frames) // 2], max(frames)))


def many_faces(build, count=500, runs=10):
    """A window of `count` faces made with make face!: the time from `view` (kel's clock) to
    the end of its first frame (read here), best of `runs`."""
    made, to_frame = [], []
    for _ in range(runs):
        bursts, written = bursts_of(build, ["faces", str(count)], 40, 120, b"closed")
        out = written.decode("utf-8", "replace")
        made.append(float(out[out.index("faces ms"):].split()[2]))
        start = float(out[out.index("view-at"):].split()[1])
        frame = next(b for b in bursts if (b"f%d" % count) in b[2])
        to_frame.append(1000.0 * (frame[3] - start))
    print("faces %d made_ms_best %.1f" % (count, min(made)))
    print("faces_view_to_first_frame_ms_best %.1f median %.1f (frame %d bytes)" % (
        min(to_frame), sorted(to_frame)[runs // 2], frame[1]))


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
    facet_changes(build)
    many_faces(build)


if __name__ == "__main__":
    main()
