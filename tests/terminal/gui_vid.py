#!/usr/bin/env python3
"""Windows laid out with VID in a pseudo-terminal: a layout drawn where its faces are
placed, an alert that wraps its text and answers Enter, and a file requester that lists a
folder of the test's own and returns the chosen file.

    gui_vid.py KEL

Each case starts kel afresh (about a second each under the debug build).
"""
import os
import shutil
import sys
import tempfile

from termharness import Terminal, check, report

HERE = os.path.dirname(os.path.abspath(__file__))
GUI = os.path.join(HERE, "gui")


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    total = 0

    def start(script, *args, rows=12, cols=60):
        return Terminal([kel, os.path.join(GUI, script)] + list(args), rows=rows, cols=cols,
                        answer_queries=True)

    # The layout: a text and a field on the first row, a check below, two buttons below
    # that, from the origin 1x1 with one cell between faces and rows. The field has the
    # focus; typed text goes into it and the Save button's actor reads it.
    total += 1
    t = start("vid.kel")
    try:
        laid_out = ["before", "", " Name:      ann", "", " 🞕 ok", "", " Save  Quit"]
        check(failures, "layout drawn", t.shows(laid_out), t)
        t.type("X")
        check(failures, "typed into the field", t.shows([" Name:      annX"], top=2), t)
        t.type("\t\t\r")
        check(failures, "Save's actor ran", t.wait_until(lambda: t.row_of('after "annX"') is not None), t)
        check(failures, "layout exit", t.finish() == 0, t)
    finally:
        t.close()

    # The alert: its text wraps inside the console, OK is centred below it, Enter answers.
    total += 1
    t = start("alert.kel")
    try:
        check(failures, "alert drawn", t.shows([
            " Hello there, this is an alert whose text is longer than",
            " the console is wide, so it wraps.", "",
            "                          OK"], top=2), t)
        t.type("\r")
        check(failures, "alert answered", t.wait_until(lambda: t.row_of("answered") is not None), t)
        # The console goes on below the closed window.
        check(failures, "console below the alert", t.row_of("answered") > t.row_of("OK"), t)
        check(failures, "alert exit", t.finish() == 0, t)
    finally:
        t.close()

    # The file requester on a folder of the test's own, in a 24-row console (its lists
    # shrink to fit): folders on the left, files on the right; Tab to the files, Down,
    # Enter takes the name, Tab Tab to Open, Enter returns the full path.
    total += 1
    folder = tempfile.mkdtemp(prefix="kel-request-")
    try:
        os.mkdir(os.path.join(folder, "sub"))
        for name in ("alpha.txt", "beta.kel"):
            open(os.path.join(folder, name), "w").close()
        t = start("request.kel", folder, rows=24, cols=80)
        try:
            check(failures, "requester lists the folder", t.wait_until(
                lambda: t.row_of("│../") is not None and t.row_of("│alpha.txt") is not None
                and t.row_of("beta.kel") is not None and t.row_of("│sub/") is not None), t)
            check(failures, "requester fits the console", t.wait_until(lambda: t.row_of("Cancel") is not None), t)
            t.type("\t<Down>\r")
            check(failures, "name taken", t.wait_until(lambda: t.row_of("Selected:  beta.kel") is not None), t)
            t.type("\t\t\r")
            chosen = 'chosen %' + os.path.join(os.path.realpath(folder), "beta.kel")
            check(failures, "file returned", t.wait_until(
                lambda: any(r.startswith(chosen) or r.startswith('chosen %' + os.path.join(folder, "beta.kel"))
                            for r in t.lines())), t)
            check(failures, "requester exit", t.finish() == 0, t)
        finally:
            t.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
