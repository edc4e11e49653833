"""Drives a program in a pseudo-terminal and reads the screen a person would see.

The program runs in a pseudo-terminal of the given rows and columns (python3-pexpect), with
HOME in a fresh temporary folder unless the caller gives one; every byte it writes is fed to
a VT emulator (python3-pyte), so a test compares screen rows, attributes and the cursor, not
the bytes.

Keys are typed as text in which a known key name in angle brackets stands for its sequence:
"abc<Left><Left>X<Enter>". Any other "<" is typed as it is ("1 < 2"). A lone Esc is followed
by a pause, so that the program cannot take it for the start of a longer sequence.

A scenario is keys in, screen rows out:

    Scenario("left then insert", keys="abc<Left>X", rows=[">> abXc"], cursor=(6, 0))

`rows` are compared with the screen's rows (blanks on the right dropped) starting at the row
where the scenario began (`top`), `cursor` is (column, row) relative to that row. Checks
wait until the screen matches or a short time has passed, so a fast program costs no sleep.
"""
import fcntl
import os
import re
import shutil
import signal
import tempfile
import time

import pexpect
import pyte

# Sequences of keys without a character, as an xterm in its normal cursor mode sends them.
KEYS = {
    "Up": "\x1b[A", "Down": "\x1b[B", "Right": "\x1b[C", "Left": "\x1b[D",
    "Home": "\x1b[H", "End": "\x1b[F", "Insert": "\x1b[2~", "Delete": "\x1b[3~",
    "PgUp": "\x1b[5~", "PgDn": "\x1b[6~",
    "F1": "\x1bOP", "F2": "\x1bOQ", "F3": "\x1bOR", "F4": "\x1bOS",
    "F5": "\x1b[15~", "F6": "\x1b[17~", "F7": "\x1b[18~", "F8": "\x1b[19~",
    "F9": "\x1b[20~", "F10": "\x1b[21~", "F11": "\x1b[23~", "F12": "\x1b[24~",
    "Enter": "\r", "Tab": "\t", "Backspace": "\x7f", "Esc": "\x1b",
}
for _letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
    KEYS["C-" + _letter] = chr(ord(_letter) - 64)

# How long a lone Esc is left alone before the next key; a program waits a shorter time
# than this for the rest of a sequence.
ESC_PAUSE = 0.15
# How long a check waits for the screen to show what it expects. Generous: a debug build
# with sanitizers on a loaded machine starts slowly; a passing check returns at once.
WAIT = float(os.environ.get("KEL_TERMINAL_WAIT", "20"))

_KEY_TOKEN = re.compile(r"<([A-Za-z0-9-]+)>")


class Wait(str):
    """In a list of keys: wait until the screen shows this text before typing on. (A
    function in the list is called with the Terminal: a resize, a pause.)"""


def parse_keys(keys):
    """Splits typed text into chunks to send: plain text, or a key's sequence; a Wait stays
    as it is."""
    if isinstance(keys, Wait) or callable(keys):
        return [keys]
    if isinstance(keys, (list, tuple)):
        out = []
        for item in keys:
            out.extend(parse_keys(item))
        return out
    out = []
    pos = 0
    for m in _KEY_TOKEN.finditer(keys):
        if m.group(1) not in KEYS:
            continue
        if m.start() > pos:
            out.append(keys[pos:m.start()])
        out.append(KEYS[m.group(1)])
        pos = m.end()
    if pos < len(keys):
        out.append(keys[pos:])
    return out


class Terminal:
    """A program in a pseudo-terminal with a VT emulator watching its output."""

    def __init__(self, argv, rows=24, cols=80, env=None, home=None, cwd=None, render=True,
                 answer_queries=False):
        self._own_home = home is None
        self.home = tempfile.mkdtemp(prefix="kel-term-") if home is None else home
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TERM": "xterm",
            "LANG": "C.UTF-8",
        }
        # Sanitizer settings of the build under test pass through.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "KEL_GC_STRESS_BOOT"):
            if name in os.environ:
                full_env[name] = os.environ[name]
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        self.rows, self.cols = rows, cols
        # The emulator needs a cell at least; the program is told the size as it is (a
        # 0-row or 1-column terminal). Without `render` output is kept but not drawn (a
        # megabyte of output would take the emulator seconds).
        self.render = render
        self.screen = pyte.Screen(max(cols, 1), max(rows, 1))
        self.stream = pyte.ByteStream(self.screen)
        self.written = bytearray()  # everything the program wrote
        program = os.path.abspath(argv[0]) if os.sep in argv[0] else argv[0]
        self.child = pexpect.spawn(program, list(argv[1:]), env=full_env, cwd=cwd or self.home,
                                   dimensions=(rows, cols))
        self.child.delaybeforesend = None
        self.status = None
        # The GUI asks where the cursor is: the emulator's answers go back as a terminal's do.
        if answer_queries:
            self.screen.write_process_input = lambda data: self.child.send(data.encode())

    # ---- output ---------------------------------------------------------------------------

    def pump(self, timeout=0.0):
        """Feeds whatever the program wrote to the emulator; False once it has ended."""
        deadline = time.monotonic() + timeout
        alive = True
        while True:
            try:
                data = self.child.read_nonblocking(65536, timeout=max(0.0, deadline - time.monotonic()))
            except pexpect.TIMEOUT:
                break
            except pexpect.EOF:
                alive = False
                break
            self.written += data
            if self.render:
                self.stream.feed(data)
            timeout = 0.0
            deadline = time.monotonic()
        return alive

    def wait_until(self, predicate, timeout=None):
        """Reads output until predicate() holds; answers whether it did in time."""
        deadline = time.monotonic() + (WAIT if timeout is None else timeout)
        while True:
            self.pump(0.0)
            if predicate():
                return True
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            if not self.pump(min(0.05, remaining)) and not predicate():
                self.pump(0.0)
                return predicate()

    def wait_for_text(self, text, timeout=None):
        return self.wait_until(lambda: any(text in row for row in self.screen.display), timeout)

    def settle(self, quiet=0.1, timeout=None):
        """Reads until the program has written nothing for `quiet` seconds."""
        deadline = time.monotonic() + (WAIT if timeout is None else timeout)
        while time.monotonic() < deadline:
            before = len(self.written)
            if not self.pump(quiet):
                return
            if len(self.written) == before:
                return

    # ---- input ----------------------------------------------------------------------------

    def type(self, keys):
        for chunk in parse_keys(keys):
            if isinstance(chunk, Wait):
                self.wait_for_text(chunk)
                continue
            if callable(chunk):
                chunk(self)
                continue
            self.child.send(chunk.encode("utf-8") if isinstance(chunk, str) else chunk)
            if chunk == "\x1b":
                time.sleep(ESC_PAUSE)

    def send_bytes(self, data):
        """Writes `data` while reading what the program writes meanwhile. A program that
        echoes what it reads blocks once nobody reads its output, and then stops reading its
        input: one blocking write of a large paste hung both sides on a busy machine."""
        fd = self.child.child_fd
        flags = fcntl.fcntl(fd, fcntl.F_GETFL)
        fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        view = memoryview(data)
        try:
            while view:
                try:
                    view = view[os.write(fd, view[:4096]):]
                    wrote = True
                except BlockingIOError:
                    wrote = False
                if not self.pump(0.0 if wrote else 0.01):
                    break
        finally:
            fcntl.fcntl(fd, fcntl.F_SETFL, flags)

    def resize(self, rows, cols):
        """Changes the terminal's size; the program receives SIGWINCH."""
        self.rows, self.cols = rows, cols
        self.screen.resize(max(rows, 1), max(cols, 1))
        self.child.setwinsize(rows, cols)

    # ---- the screen -----------------------------------------------------------------------

    def lines(self):
        return [row.rstrip() for row in self.screen.display]

    def cursor(self):
        return (self.screen.cursor.x, self.screen.cursor.y)

    def cell(self, col, row):
        """The character and its attributes at a cell (pyte's Char: data, fg, bg, bold,
        italics, underscore, strikethrough, reverse)."""
        return self.screen.buffer[row][col]

    def shows(self, rows, top=0):
        """Waits until the screen's rows from `top` are `rows`."""
        return self.wait_until(lambda: self.lines()[top:top + len(rows)] == rows)

    def row_of(self, text):
        """The last row holding `text`, or None."""
        found = None
        for i, row in enumerate(self.lines()):
            if text in row:
                found = i
        return found

    def dump(self):
        out = ["+" + "-" * self.cols + "+"]
        for i, row in enumerate(self.screen.display):
            out.append("|" + row + "|" + (" <- cursor" if i == self.screen.cursor.y else ""))
        out.append("+" + "-" * self.cols + "+  cursor (col %d, row %d)" % self.cursor())
        return "\n".join(out)

    # ---- the end --------------------------------------------------------------------------

    def wait_exit(self, timeout=None):
        """Waits for the program to end; answers its exit status (128 + n for a signal)."""
        deadline = time.monotonic() + (WAIT if timeout is None else timeout)
        while time.monotonic() < deadline:
            if not self.pump(0.05):
                break
        if self.child.isalive():
            self.child.expect(pexpect.EOF, timeout=max(0.1, deadline - time.monotonic()))
        self.final_modes = self.terminal_modes()
        self.child.close()
        st = self.child.exitstatus
        self.status = st if st is not None else 128 + (self.child.signalstatus or 0)
        return self.status

    def finish(self, timeout=10):
        """The exit status, or None when the program does not end in time."""
        try:
            return self.wait_exit(timeout)
        except Exception:
            return None

    def terminal_modes(self):
        """The pseudo-terminal's modes as the program left them ([iflag, oflag, cflag,
        lflag, ...] of termios), or None when they cannot be read; wait_exit keeps them in
        `final_modes` before it closes the terminal."""
        import termios
        try:
            return termios.tcgetattr(self.child.child_fd)
        except (termios.error, OSError, ValueError):
            return None

    def close(self):
        if self.child.isalive():
            self.child.kill(signal.SIGKILL)
        self.child.close(force=True)
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)


class Scenario:
    """Keys in, screen rows out. `rows` start at the scenario's top row; `cursor` is
    (column, row relative to that top) or None; `check` an optional function of the
    Terminal answering an error text or None."""

    def __init__(self, name, keys, rows=None, cursor=None, check=None):
        self.name, self.keys, self.rows, self.cursor, self.check = name, keys, rows, cursor, check


def screen_matches(term, top, rows, cursor):
    lines = term.lines()
    if rows is not None:
        if top + len(rows) > len(lines):
            return False
        if lines[top:top + len(rows)] != [r.rstrip() for r in rows]:
            return False
    if cursor is not None:
        x, y = term.cursor()
        if (x, y - top) != tuple(cursor):
            return False
    return True


def run_scenario(term, scenario, top):
    """Types the scenario's keys and waits for its rows; answers an error text or None."""
    term.type(scenario.keys)
    ok = term.wait_until(lambda: screen_matches(term, top, scenario.rows, scenario.cursor))
    if not ok:
        term.settle(0.05, 1)
        want = "\n".join("|%s|" % r for r in (scenario.rows or []))
        return "%s: screen differs\nexpected from row %d, cursor %s:\n%s\ngot:\n%s" % (
            scenario.name, top, scenario.cursor, want, term.dump())
    if scenario.check:
        msg = scenario.check(term)
        if msg:
            return "%s: %s\n%s" % (scenario.name, msg, term.dump())
    return None


def check(failures, name, ok, term=None):
    """Records `name` as failed, with the screen when there is one, unless `ok`."""
    if not ok:
        failures.append(name + ("\n" + term.dump() if term else ""))


def report(failures, total):
    """Prints the failures and the closing line; answers the exit code."""
    for f in failures:
        print("FAIL " + f + "\n")
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


def have_tmux():
    return shutil.which("tmux") is not None


def run_table(argv, scenarios, rows=24, cols=80, ready=None, env=None, setup=None, jobs=4):
    """Runs each scenario in a fresh program: waits for the text `ready` (when given; the
    scenario's top row is then the cursor's row), types the keys, checks the rows. `setup`
    may prepare the HOME folder first (it gets its path). Scenarios run `jobs` at a time.
    Answers the failure texts, in the table's order."""
    from concurrent.futures import ThreadPoolExecutor

    def one(sc):
        home = tempfile.mkdtemp(prefix="kel-term-")
        try:
            if setup:
                setup(home)
            term = Terminal(argv, rows=rows, cols=cols, env=env, home=home)
            try:
                top = 0
                if ready is not None:
                    if not term.wait_for_text(ready):
                        return "%s: never showed %r\n%s" % (sc.name, ready, term.dump())
                    term.settle(0.02, 1)
                    top = term.cursor()[1]
                return run_scenario(term, sc, top)
            finally:
                term.close()
        finally:
            shutil.rmtree(home, ignore_errors=True)

    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return [msg for msg in pool.map(one, scenarios) if msg]
