#!/usr/bin/env python3
"""Replays a fuzz target's inputs once: replay.py BINARY TARGET [--libfuzzer].

The inputs are the target's seed folder (tests/fuzz/NAME_seeds), else one input per entry of
its dictionary (NAME.dict) and one holding all of them; image_fuzz also gets the image test
fixtures (needs a python3 with PIL). BINARY is the target built with replay_main.cpp (the
debug suite), or with libFuzzer when --libfuzzer is given (tools/fuzz-seeds). Exits non-zero
when the target faults or no input ran.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def dict_entries(path):
    """The values of a libFuzzer dictionary: lines `"value"` or `name="value"`, with \\\\, \\"
    and \\xNN escapes."""
    entries = []
    for line in open(path, encoding="latin-1"):
        m = re.match(r'\s*(?:[A-Za-z0-9_]+\s*=\s*)?"(.*)"\s*$', line)
        if not m or line.lstrip().startswith("#"):
            continue
        raw, data, i = m.group(1), bytearray(), 0
        while i < len(raw):
            if raw[i] == "\\" and raw[i + 1:i + 2] == "x":
                data.append(int(raw[i + 2:i + 4], 16))
                i += 4
            elif raw[i] == "\\":
                data.append(ord(raw[i + 1]))
                i += 2
            else:
                data.append(ord(raw[i]))
                i += 1
        entries.append(bytes(data))
    return entries


def pil_python():
    for candidate in ("/usr/bin/python3", sys.executable, "python3"):
        exe = shutil.which(candidate)
        if exe and subprocess.run([exe, "-c", "import PIL"], capture_output=True).returncode == 0:
            return exe
    return None


def make_inputs(target, into):
    name = target[:-len("_fuzz")] if target.endswith("_fuzz") else target
    seeds = os.path.join(HERE, name + "_seeds")
    dictionary = os.path.join(HERE, name + ".dict")
    if os.path.isdir(seeds):
        for entry in os.listdir(seeds):
            shutil.copy(os.path.join(seeds, entry), into)
    elif os.path.isfile(dictionary):
        entries = dict_entries(dictionary)
        for n, data in enumerate(entries):
            with open(os.path.join(into, "dict-%03d" % n), "wb") as f:
                f.write(data)
        with open(os.path.join(into, "dict-all"), "wb") as f:
            f.write(b" ".join(entries))
    if target == "image_fuzz":
        python = pil_python()
        if python:
            subprocess.run([python, os.path.join(HERE, "make_image_seeds.py"), into],
                           check=True, stdout=subprocess.DEVNULL)
        else:
            print("image_fuzz: no python3 with PIL, the image fixtures are left out")
    return len(os.listdir(into))


def main():
    binary, target = os.path.abspath(sys.argv[1]), sys.argv[2]
    libfuzzer = "--libfuzzer" in sys.argv[3:]
    with tempfile.TemporaryDirectory() as work:
        inputs = os.path.join(work, target)
        os.mkdir(inputs)
        count = make_inputs(target, inputs)
        command = [binary]
        if libfuzzer:
            # Each input once, no mutations; the limits only catch hangs and runaways on a busy
            # machine: the harnesses bound each input far below them.
            command += ["-runs=0", "-timeout=120", "-rss_limit_mb=4096", "-print_final_stats=0"]
        # libFuzzer may add to the folder it is given: it gets a copy, run from the work folder.
        proc = subprocess.run(command + [inputs], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        ran = (re.search(r"replayed \d+ inputs|INITED|DONE", proc.stdout) is not None) or count == 0
        if proc.returncode != 0 or not ran:
            sys.stdout.write(proc.stdout[-8000:])
            print(f"{target}: FAILED ({count} inputs, status {proc.returncode}"
                  f"{', no input ran' if not ran else ''})")
            return 1
        print(f"{target}: {count} inputs replayed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
