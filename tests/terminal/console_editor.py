#!/usr/bin/env python3
"""The console's line editor at a terminal: every key, history, completion, hidden input,
wrapping, wide characters, resizing; the screen a person sees after each scenario.

    console_editor.py KEL
"""
import os
import sys

from termharness import Scenario, Wait, report, run_table


def rows_count(text, n, whole=True):
    """Waits until `n` rows are `text` (or, not `whole`, begin with it)."""
    def match(row):
        return row == text if whole else row.startswith(text)
    return lambda term: term.wait_until(lambda: sum(1 for r in term.lines() if match(r)) >= n)


def ready(prompt=">>", after=None, n=1):
    """Waits until the cursor stands after `prompt` on an otherwise empty row: the editor
    has the terminal (keys typed before that would be echoed by the terminal's own mode).
    With `after`, first until `n` rows are that text (so that the prompt is a new one)."""
    def shown(term):
        x, y = term.cursor()
        return term.lines()[y] == prompt and x == len(prompt) + 1
    def wait(term):
        if after is not None:
            rows_count(after, n)(term)
        term.wait_until(lambda: shown(term))
    return wait


def resize(rows, cols):
    return lambda term: term.resize(rows, cols)


# Keys in, rows out (from the prompt's row); cursor as (column, row from the prompt's row).
EDITING = [
    Scenario("typed line evaluates", '"abc"<Enter>', ['>> "abc"', '== "abc"', ">>"], (3, 2)),
    Scenario("Left then insert", '"abc"<Left><Left>X', ['>> "abXc"'], (7, 0)),
    Scenario("Ctrl-B and Ctrl-F move", '"abc"<C-B><C-B><C-F>X', ['>> "abcX"'], (8, 0)),
    Scenario("Right stops at the end", "ab<Right><Right>c", [">> abc"], (6, 0)),
    Scenario("Left stops at the start", "ab<Left><Left><Left>c", [">> cab"], (4, 0)),
    Scenario("Home and End", "bc<Home>a<End>d", [">> abcd"], (7, 0)),
    Scenario("Ctrl-A and Ctrl-E", "bc<C-A>a<C-E>d", [">> abcd"], (7, 0)),
    Scenario("Backspace at the end and inside", "abcd<Backspace><Left><Backspace>", [">> ac"], (4, 0)),
    Scenario("Ctrl-H is Backspace", "ab<C-H>", [">> a"], (4, 0)),
    Scenario("Backspace at the start does nothing", "ab<Home><Backspace>", [">> ab"], (3, 0)),
    Scenario("Delete at the cursor", "abc<Home><Delete>", [">> bc"], (3, 0)),
    Scenario("Delete at the end does nothing", "abc<Delete>", [">> abc"], (6, 0)),
    Scenario("Ctrl-D inside deletes", "abc<Home><C-D>", [">> bc"], (3, 0)),
    Scenario("Ctrl-D at the end of a line does nothing", "abc<C-D>", [">> abc"], (6, 0)),
    Scenario("Ctrl-K cuts to the end", "abcdef<Left><Left><Left><C-K>", [">> abc"], (6, 0)),
    Scenario("Insert, PgUp, PgDn, F1 and other controls are ignored",
             "a<Insert><PgUp><PgDn><F1><F12><C-G><C-L><C-T>b", [">> ab"], (5, 0)),
    Scenario("Esc keeps the text and cancels", "abc<Left><Esc>", [">> abc", "(escape)", ">>"], (3, 2)),
    Scenario("a tab without candidates shows as four blanks", "zzqq<Tab>x", [">> zzqq    x"], (12, 0)),
    # A complete word that is the only candidate completes to nothing: the tab goes in.
    Scenario("a whole word's tab is inserted", "probe<Tab>", [">> probe"], (12, 0)),
]

HISTORY = [
    Scenario("Up recalls newest first, Down goes back",
             ["1<Enter>", ready(after="== 1"), "2<Enter>", ready(after="== 2"), "<Up><Up><Down>"],
             [">> 1", "== 1", ">> 2", "== 2", ">> 1"], (4, 4)),
    Scenario("Ctrl-P and Ctrl-N",
             ["1<Enter>", ready(after="== 1"), "2<Enter>", ready(after="== 2"), "<C-P><C-P><C-N><C-N>"],
             [">> 1", "== 1", ">> 2", "== 2", ">> 2"], (4, 4)),
    Scenario("Up past the oldest empties the line",
             ["1<Enter>", ready(after="== 1"), "<Up><Up>"], [">> 1", "== 1", ">>"], (3, 2)),
    Scenario("Down past the newest empties the line",
             ["1<Enter>", ready(after="== 1"), "<Up><Down><Down>"], [">> 1", "== 1", ">>"], (3, 2)),
    Scenario("Up on an empty history empties the line", "abc<Up>", [">>"], (3, 0)),
    Scenario("a line entered twice in a row is kept once",
             ["7<Enter>", ready(after="== 7"), "7<Enter>", ready(after="== 7", n=2), "8<Enter>", ready(after="== 8"),
              "<Up><Up><Up>"], [">> 7", "== 7", ">> 7", "== 7", ">> 8", "== 8", ">>"], (3, 6)),
    Scenario("a recalled line edited does not change the history",
             ["x: 5<Enter>", ready(after="== 5"), "<Up><Backspace>6<Enter>", ready(after="== 6"), "<Up><Up>"],
             [">> x: 5", "== 5", ">> x: 6", "== 6", ">> x: 5"], (7, 4)),
    Scenario("hidden input shows stars and stays out of the history",
             ['ask/hide "pw: "<Enter>', ready("pw:"), "secret<Enter>", ready(after='== "secret"'), "<Up>"],
             ['>> ask/hide "pw: "', "pw: ******", '== "secret"', '>> ask/hide "pw: "'], (18, 3)),
    Scenario("ask/history takes its own block",
             ['h: ["old"] ask/history "? " h<Enter>', ready("?"), "<Up><Enter>", ready(after='== "old"')],
             ['>> h: ["old"] ask/history "? " h', "? old", '== "old"', ">>"], (3, 3)),
]

COMPLETION = [
    Scenario("one candidate completes in place", "system/con<Tab>", [">> system/console"], (17, 0)),
    Scenario("text after the cursor stays", "x: lengt 1<Left><Left><Tab>", [">> x: length? 1"], (13, 0)),
    Scenario("several candidates are listed, the common part is the next line",
             "pri<Tab>", [">> prin print", ">> prin"], (7, 1)),
    # The new prompt's row alone: the listing's row starts with the same text, and keys typed
    # before the editor reads again are echoed by the terminal.
    Scenario("the next line goes on from the listing", ["pri<Tab>", rows_count(">> prin", 1), "t 1 + 1<Enter>"],
             [">> prin print", ">> print 1 + 1", "2", ">>"], (3, 3)),
    Scenario("a function's refinements", "make-dir/<Tab>", [">> make-dir/deep"], (16, 0)),
    Scenario("a pair's accessors", ["p: 1x2<Enter>", ready(after="== 1x2"), "p/<Tab>"], [">> p: 1x2", "== 1x2", ">> x y", ">> p/"], (5, 3)),
]

# At 20 columns.
NARROW = [
    Scenario("a long line wraps and the cursor follows",
             "print 123456789012345678", [">> print 12345678901", "2345678"], (7, 1)),
    Scenario("Home on a wrapped line goes to the first row",
             "print 123456789012345678<Home>", [">> print 12345678901", "2345678"], (3, 0)),
    Scenario("Left across the row boundary", "print 1234567890123<Left><Left><Left>",
             [">> print 12345678901", "23"], (19, 0)),
    Scenario("a line that fills its row puts the cursor on the next", "print 12345678901",
             [">> print 12345678901", ""], (0, 1)),
    Scenario("Backspace back over the row boundary", "print 123456789012<Backspace><Backspace>",
             [">> print 1234567890", ""], (19, 0)),
    # (A wide character reaching the last column is checked in tmux: pyte does not wrap it.)
]

DISPLAY = [
    Scenario("an emoji of U+1F300 to U+1F5FF takes two cells", "\U0001F300x", [">> \U0001F300x"], (6, 0)),
    Scenario("a prompt's escape sequences take no cell",
             ['ask "^[[1m?^[[0m "<Enter>', ready("?"), "ab<Left>"], ['>> ask "^[[1m?^[[0m "', "? ab"], (3, 1)),
    Scenario("control characters of a history file show as ^X",
             ['ask/history "? " ["a^[b"]<Enter>', ready("?"), "<Up>"], ['>> ask/history "? " ["a^[b"]', "? a^[b"], (6, 1)),
    Scenario("the size follows the window",
             [resize(30, 100), lambda t: __import__("time").sleep(0.3), "system/console/size<Enter>"], [">> system/console/size", "== 100x30"]),
]

BAD_INPUT = [
    Scenario("pasted control characters are dropped", "a\x07\x0c\x0f\x12\x1a\x1f\x00b", [">> ab"], (5, 0)),
    Scenario("invalid UTF-8 is U+FFFD and the line goes on", [lambda t: t.send_bytes(b"a\xff\xc3b")],
             [">> a\ufffd\ufffdb"], (7, 0)),
    Scenario("an escape sequence cut in the middle", ["a", lambda t: t.send_bytes(b"\x1b["), Wait("a"),
                                                      lambda t: __import__("time").sleep(0.2), "b"], [">> ab"], (5, 0)),
    Scenario("unknown sequences and mouse reports are ignored",
             [lambda t: t.send_bytes(b"a\x1b[99~\x1b[<0;3;4M\x1b[1;5Cb\x1bOZc")], [">> abc"], (6, 0)),
]


def main():
    kel = os.path.abspath(sys.argv[1])
    failures = []
    total = 0
    for table in (EDITING, HISTORY, COMPLETION, DISPLAY, BAD_INPUT):
        failures += run_table([kel], table, rows=24, cols=80, ready=">> ")
        total += len(table)
    failures += run_table([kel], NARROW, rows=10, cols=20, ready=">> ")
    total += len(NARROW)
    return report(failures, total)


if __name__ == "__main__":
    sys.exit(main())
