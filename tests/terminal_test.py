#!/usr/bin/env python3
"""A person at a terminal (a pseudo-terminal): lines pasted whole however
long, the program's line editing against the terminal's own, signals and
job control under an interactive dash, keys typed ahead for the next
program, and terminals that the user set otherwise.

Usage: terminal_test.py PATH_TO_NAGYSZAM PATH_TO_TERMINAL_PROBE [unittest arguments]
"""
import fcntl
import os
import random
import re
import resource
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest

import dialogue_test
from dialogue_test import expected
from faults_test import random_digits

PROGRAM = ""
PROBE = ""
# A preloaded library that puts the program in moments that come only now and
# then: its wait for keys held, keys faster than it takes them (--shim).
SHIM = ""
# The program carries sanitizers, whose own reservations make a memory cap
# meaningless (--sanitized).
SANITIZED = False
IUTF8 = getattr(termios, "IUTF8", 0o40000)
# Reads standard input in the terminal's own line mode and keeps what it got.
# A prompt, where one is given, goes to the terminal first.
PLAIN_READER = ("import os, sys\n"
                "os.write(1, sys.argv[2].encode() if len(sys.argv) > 2 else b'')\n"
                "with open(sys.argv[1], 'wb') as f:\n"
                "    while b := os.read(0, 65536):\n"
                "        f.write(b)\n")


def crlf(text):
    """Output as a terminal shows it: each line end a CR LF."""
    return text.replace(b"\n", b"\r\n")


class Terminal:
    """A program on a new pseudo-terminal that is its controlling terminal
    (or, with controlling=False, in a session that has none).
    The test keeps both ends: it types at the master, reads the screen from
    it, and reads the settings from the other end."""

    def __init__(self, argv, setup=None, stdout=None, address_space=None, env=None,
                 controlling=True, ignored=(), before_start=None):
        self.master, self.slave = os.openpty()
        if setup:
            attrs = termios.tcgetattr(self.slave)
            setup(attrs)
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = termios.tcgetattr(self.slave)
        self.screen = b""
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                if controlling:
                    fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                if stdout is not None:
                    os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
                # Python ignores SIGPIPE, a shell that starts the tests in
                # the background SIGINT and SIGQUIT, and an ignored signal
                # stays ignored across exec: programs here meet them as an
                # interactive shell gives them.
                for default in (signal.SIGPIPE, signal.SIGINT, signal.SIGQUIT):
                    signal.signal(default, signal.SIG_DFL)
                for ignored_signal in ignored:
                    signal.signal(ignored_signal, signal.SIG_IGN)
                if before_start is not None:
                    before_start()
                if address_space is not None:
                    resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
                os.execve(argv[0], argv, {**os.environ, **(env or {})})
            finally:
                os._exit(127)
        os.set_blocking(self.master, False)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def pump(self, timeout):
        """Reads what the screen shows within timeout seconds."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                got = os.read(self.master, 1 << 16)
            except BlockingIOError:
                return
            # Grown in place: the echo of a long paste comes in many pieces.
            if not isinstance(self.screen, bytearray):
                self.screen = bytearray(self.screen)
            self.screen += got

    def type(self, keys):
        """Types the keys, all of them, while reading the screen."""
        deadline = time.monotonic() + 120
        while keys:
            self.pump(0)
            try:
                keys = keys[os.write(self.master, keys[:4096]):]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise AssertionError("the terminal took no more keys for 120 s")
                self.pump(0.01)

    def wait_for(self, pattern, timeout=60):
        """Reads the screen until it matches pattern (bytes or a compiled regex)."""
        deadline = time.monotonic() + timeout
        found = (lambda: pattern in self.screen) if isinstance(pattern, bytes) else (
            lambda: pattern.search(self.screen))
        while not found():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"waited for {pattern!r}, saw ...{self.screen[-300:]!r}")
            self.pump(min(left, 0.5))

    def wait_until(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"waited for {what}")
            self.pump(0.01)

    def wait_for_editing(self, pid=None):
        """Until the program has taken line mode off and waits for keys:
        what is typed then is edited by the program, not by the terminal.
        (Keys typed between the switch and its count of those that line
        mode left would be taken as left there, unshown.)"""
        self.wait_until(lambda: not self.settings()[3] & termios.ICANON,
                        "line mode to be taken off")
        self.wait_until(lambda: waiting_for_keys(pid or self.pid), "the program to wait for keys")

    def finish(self, timeout=60):
        """The exit status, reading the screen to the end; a program still
        running after timeout seconds is killed. The settings that it left
        are in settings_after."""
        deadline = time.monotonic() + timeout
        status = None
        while status is None:
            done, raw = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.raw_status = raw
                status = os.waitstatus_to_exitcode(raw)
                self.settings_after = self.settings()
            elif time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                status = os.waitstatus_to_exitcode(os.waitpid(self.pid, 0)[1])
            else:
                self.pump(0.01)
        for _ in range(3):
            self.pump(0.05)
        os.close(self.master)
        os.close(self.slave)
        return status


class HeldMoments(unittest.TestCase):
    """Moments between two system calls of the program, made certain by the
    preloaded library: a count of the keys waiting, a write of the echo, a
    wait for keys, each held until the test lets it go."""

    def setUp(self):
        if not SHIM:
            self.skipTest("needs the preloaded library (not with the sanitizers)")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = scratch.name
        self.held = os.path.join(self.folder, "held")

    def start(self, ignored=(), armed=None, before_start=None):
        if armed:
            open(os.path.join(self.folder, armed), "w").close()
        self.t = Terminal([PROGRAM], env={"LD_PRELOAD": SHIM, "NAGYSZAM_HOLD_DIR": self.folder},
                          ignored=ignored, before_start=before_start)
        self.finished = False
        self.addCleanup(lambda: self.finished or self.t.finish(10))

    def held_at_the_second_key(self, armed, ignored=()):
        """Starts the program, types "1", arms a hold, and types "2", which
        leads there; returns once the program is held."""
        self.start(ignored=ignored)
        self.t.wait_for(b"Add meg az A erteket")
        self.t.type(b"1")
        self.t.wait_for(b"1")
        self.t.wait_until(lambda: waiting_for_keys(self.t.pid), "the program to wait for keys")
        open(os.path.join(self.folder, armed), "w").close()
        self.t.type(b"2")
        self.t.wait_until(lambda: os.path.exists(self.held), "the program to be held")

    def let_go(self):
        os.unlink(self.held)

    def ends_with(self, keys, a, b):
        self.t.type(keys)
        self.t.wait_for(re.compile(rb"osszege[^\r]*\r\n"))
        status = self.t.finish()
        self.finished = True
        self.assertEqual(status, 0)
        answer = crlf(expected(a, b)[len(dialogue_test.PROMPTS):])
        self.assertTrue(self.t.screen.endswith(answer), self.t.screen[-200:])
        self.assertEqual(self.t.settings_after, self.t.before)

    def test_an_erase_typed_between_the_switch_and_the_count(self):
        # "12" typed before the program takes the terminal (line mode holds
        # it, unended); an erase typed after the switch, before the count of
        # the keys that line mode left: line mode would have acted on it, so
        # the program edits it.
        ready = os.path.join(self.folder, "ready")

        def wait_for_keys_typed():
            deadline = time.monotonic() + 30
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.01)

        self.start(armed="arm_count", before_start=wait_for_keys_typed)
        self.t.type(b"12")
        self.t.wait_for(b"12")
        open(ready, "w").close()
        self.t.wait_until(lambda: os.path.exists(self.held), "the count to be held")
        self.t.type(b"\x7f")
        self.let_go()
        self.t.wait_for(b"\b \b")
        self.ends_with(b"3\r45\r", b"13", b"45")

    def test_a_key_typed_while_the_switch_is_held(self):
        # The program takes the terminal in two changes of its settings, with
        # a count of the keys waiting between them; with each moment held in
        # turn, "3" typed then is shown once, as line mode shows it, whether
        # or not "12" was typed before the program started.
        for before in (b"", b"12"):
            for moment, arm, content in (("after the echo stays on", "arm_switch", "1"),
                                         ("at the count", "arm_count", ""),
                                         ("after the echo goes off", "arm_switch", "2")):
                with self.subTest(before=before, moment=moment), \
                        tempfile.TemporaryDirectory() as folder:
                    ready, held = os.path.join(folder, "ready"), os.path.join(folder, "held")
                    with open(os.path.join(folder, arm), "w") as f:
                        f.write(content)

                    def wait_for_keys_typed(ready=ready):
                        deadline = time.monotonic() + 30
                        while not os.path.exists(ready) and time.monotonic() < deadline:
                            time.sleep(0.01)

                    t = Terminal([PROGRAM], env={"LD_PRELOAD": SHIM, "NAGYSZAM_HOLD_DIR": folder},
                                 before_start=wait_for_keys_typed)
                    try:
                        t.type(before)
                        t.wait_for(before)
                        open(ready, "w").close()
                        t.wait_until(lambda held=held: os.path.exists(held), "the switch to be held")
                        t.type(b"3")
                        os.unlink(held)
                        t.wait_for(b"az A erteket3")
                        t.wait_for_editing()
                        t.type(b"\r45\r")
                        t.wait_for(re.compile(rb"osszege[^\r]*\r\n"))
                    finally:
                        status = t.finish(timeout=30)
                    self.assertEqual(status, 0)
                    # Keys typed before the program started came before its prompt.
                    self.assertEqual(t.screen, before + crlf(expected(before + b"3", b"45")).replace(
                        b"az A erteket", b"az A erteket3\r\n").replace(
                        b"a B erteket", b"a B erteket45\r\n"))
                    self.assertEqual(t.settings_after, t.before)

    def test_an_ignored_interrupt_while_the_echo_is_written(self):
        # The key after the interrupt comes while the echo is still held:
        # the line typed before is thrown away, that key is not.
        self.held_at_the_second_key("arm_write", ignored=(signal.SIGINT,))
        self.t.type(b"\x03")
        self.t.wait_for(b"^C")
        self.t.type(b"3")
        self.let_go()
        self.ends_with(b"\r45\r", b"3", b"45")

    def test_an_ignored_interrupt_after_the_count_of_keys(self):
        # The kernel throws away the key that was counted: the read that
        # finds none is no failure and no wait that takes the next key.
        self.held_at_the_second_key("arm_counted", ignored=(signal.SIGINT,))
        self.t.type(b"\x03")
        self.t.wait_until(lambda: signal.SIGINT not in pending(self.t.pid) and
                          b"^C" in self.t.screen, "the interrupt to be taken")
        self.let_go()
        self.t.wait_until(lambda: waiting_for_keys(self.t.pid), "the program to wait for keys")
        self.ends_with(b"3\r45\r", b"3", b"45")

    def test_stopped_and_continued_from_outside_while_the_wait_is_held(self):
        # Back from the stop, the line is shown again before any key.
        self.held_at_the_second_key("arm")
        self.t.wait_for(b"12")
        os.kill(self.t.pid, signal.SIGSTOP)
        self.t.wait_until(lambda: stopped(self.t.pid), "the program to stop")
        os.kill(self.t.pid, signal.SIGCONT)
        self.t.wait_until(lambda: not stopped(self.t.pid), "the program to go on")
        self.t.screen = b""
        self.let_go()
        self.t.wait_for(b"12", timeout=10)
        self.ends_with(b"3\r45\r", b"123", b"45")


class PastedLines(unittest.TestCase):
    """A line is as long as what is pasted: the kernel's line mode keeps 4095
    bytes of it."""

    def paste(self, lines, a, b, controlling=True):
        t = Terminal([PROGRAM], controlling=controlling)
        try:
            t.wait_for(b"Add meg az A erteket")
            t.wait_for_editing()
            for line in lines:
                t.type(line + b"\r")
            t.wait_for(re.compile(rb"osszege[^\r]*\r\n"), timeout=120)
        finally:
            status = t.finish()
        self.assertEqual(status, 0)
        self.assertEqual(t.settings_after, t.before)
        answer = crlf(expected(a, b)[len(dialogue_test.PROMPTS):])
        self.assertTrue(t.screen.endswith(answer), t.screen[-200:])
        # Every key shown once, as typed.
        self.assertEqual(t.screen.count(a), 1)

    def test_long_lines(self):
        rng = random.Random(26)
        for n in (4095, 4096, 5000, 10**5, 10**6):
            with self.subTest(digits=n):
                a = random_digits(rng, n)
                b = random_digits(rng, 3)
                self.paste([a, b], a, b)

    def test_a_non_blocking_terminal_shows_each_key_once(self):
        # The terminal's open file description is non-blocking, so a write
        # of the echo into a full terminal comes back short or refused (and,
        # preloaded where the sanitizers allow it, every write comes back
        # short): the rest must follow from where it stopped, nothing past it.
        rng = random.Random(37)
        a = random_digits(rng, 300_000)
        b = random_digits(rng, 5)
        env = {"LD_PRELOAD": SHIM, "NAGYSZAM_SHORT_ECHO": "1"} if SHIM else None
        t = Terminal([PROGRAM], before_start=lambda: os.set_blocking(0, False), env=env)
        try:
            t.wait_for(b"Add meg az A erteket")
            t.wait_for_editing()
            # The screen read a little at a time, so that the terminal has
            # room for part of an echo, not all of it.
            keys = a + b"\r" + b + b"\r"
            deadline = time.monotonic() + 120
            while keys and time.monotonic() < deadline:
                try:
                    keys = keys[os.write(t.master, keys[:4096]):]
                except BlockingIOError:
                    if select.select([t.master], [], [], 0.01)[0]:
                        t.screen += os.read(t.master, 997)
            t.wait_for(re.compile(rb"osszege[^\r]*\r\n"), timeout=120)
        finally:
            status = t.finish()
        self.assertEqual(status, 0)
        shown = bytes(t.screen[t.screen.index(b"Add meg az A erteket"):])
        self.assertTrue(shown == b"Add meg az A erteket" + a + b"\r\nAdd meg a B erteket" + b
                        + b"\r\n" + crlf(expected(a, b)[len(dialogue_test.PROMPTS):]),
                        "the screen is not the echo of the keys and the results")

    def test_the_echo_comes_while_the_line_is_typed(self):
        # Shown as the keys come, in batches, not only when the line ends.
        a = random_digits(random.Random(28), 200_000)
        t = Terminal([PROGRAM])
        try:
            t.wait_for(b"Add meg az A erteket")
            t.wait_for_editing()
            t.type(a)
            t.wait_for(a[-64:])
            t.type(b"\r1\r")
            t.wait_for(re.compile(rb"osszege[^\r]*\r\n"), timeout=120)
        finally:
            status = t.finish()
        self.assertEqual(status, 0)

    def test_the_echo_comes_while_keys_keep_coming(self):
        # Keys come faster than the program takes them (the preloaded library
        # makes it so: a key is always on its way): the echo still comes
        # before the line ends. The count of keys is always more than there
        # are, as after a signal key flushed them, on a terminal set "min 0"
        # (which line mode ignores): a read that finds no key waits for one
        # and does not end the input.
        if not SHIM:
            self.skipTest("needs the preloaded library (not with the sanitizers)")

        def min_0(attrs):
            attrs[6][termios.VMIN] = 0
            attrs[6][termios.VTIME] = 0

        a = random_digits(random.Random(29), 100_000)
        t = Terminal([PROGRAM], min_0,
                     env={"LD_PRELOAD": SHIM, "NAGYSZAM_KEYS_KEEP_COMING": "1"})
        try:
            t.wait_for(b"Add meg az A erteket")
            t.wait_for_editing()
            t.type(a)
            t.wait_for(a[59_900:60_000])
            # Until it has taken every key and found none more.
            t.wait_until(lambda: waiting_for_keys(t.pid) or b"osszege" in t.screen,
                         "the program to wait for more keys")
            t.type(b"\r1\r")
            t.wait_for(re.compile(rb"osszege[^\r]*\r\n"), timeout=120)
        finally:
            status = t.finish()
        self.assertEqual(status, 0)
        total = re.search(rb"osszege([^\r]*)\r\n", t.screen).group(1)
        self.assertTrue(total == str(int(a) + 1).encode(), "not the sum of the whole A and 1")
        self.assertEqual(t.settings_after, t.before)

    def test_a_terminal_that_is_not_the_controlling_one(self):
        # No foreground to ask about: the terminal is the program's all the
        # same, and a line is as long as what is pasted.
        rng = random.Random(36)
        a = random_digits(rng, 5000)
        b = random_digits(rng, 3)
        self.paste([a, b], a, b, controlling=False)

    def test_two_long_words_on_one_line(self):
        rng = random.Random(27)
        a = random_digits(rng, 6000)
        b = random_digits(rng, 7000)
        self.paste([a + b" " + b], a, b)


def stty(attrs, iflag=0, lflag=0, off_iflag=0, off_lflag=0, keys=None, oflag=0, off_oflag=0):
    attrs[0] = (attrs[0] | iflag) & ~off_iflag
    attrs[1] = (attrs[1] | oflag) & ~off_oflag
    attrs[3] = (attrs[3] | lflag) & ~off_lflag
    for key, value in (keys or {}).items():
        attrs[6][key] = value


def old_keys(attrs):
    """Erase '#', kill '@' and end of line '%', as old terminals had them."""
    attrs[6][termios.VERASE] = b"#"
    attrs[6][termios.VKILL] = b"@"
    attrs[6][termios.VEOL] = b"%"


class Editing(unittest.TestCase):
    """The same keys typed into the program and into the terminal's own line
    mode (read by a plain reader) give the same bytes and the same screen."""

    def typed(self, argv_of, keys, setup, wait, prompt=b""):
        with tempfile.TemporaryDirectory() as scratch:
            given = os.path.join(scratch, "given")
            t = Terminal(argv_of(given), setup)
            try:
                # Line mode takes the column where a line begins as its first
                # key comes: after the prompt.
                t.wait_for(prompt)
                if wait:
                    t.wait_for_editing()
                t.type(keys)
            finally:
                status = t.finish(timeout=30)
            self.assertEqual(status, 0)
            self.assertEqual(t.settings_after, t.before)
            with open(given, "rb") as f:
                return f.read(), t.screen

    def kernel(self, keys, setup=None, prompt=b""):
        return self.typed(lambda given: [sys.executable, "-c", PLAIN_READER, given,
                                         *([prompt.decode()] if prompt else [])],
                          keys, setup, wait=False, prompt=prompt)

    def program(self, keys, setup=None, prompt=b""):
        return self.typed(lambda given: [PROBE, given, *([prompt.decode()] if prompt else [])],
                          keys, setup, wait=True, prompt=prompt)

    # Each ends its input with end of file on an empty line.
    CASES = [
        ("plain lines", b"123\r45\r\x04", None),
        ("erase", b"1234\x7f\x7f5\r\x7f\x7f\r\x04", None),
        ("kill", b"12 34\x155\r\x04", None),
        ("word erase", b"ab cd_e  \x17\x17x\r12-34\x17\r\x04", None),
        # A carriage return comes mapped as the terminal maps it, so that keys
        # typed ahead end their lines for the next program: after literal next
        # it is a line feed, where the terminal's own line mode keeps it.
        ("literal next", b"1\x16\x7f2\x16\x153\x16\x044\x16\x16\r\x04", None),
        ("reprint", b"12\x123\x12\r\x04", None),
        ("end of file inside a line", b"12\x0434\r\x04", None),
        ("control characters shown", b"1\x01\x1b[A\x7f\x7f2\x7f\r\x04", None),
        ("control characters without echoctl", b"1\x01\x02\x7f2\r\x04",
         lambda a: stty(a, off_lflag=termios.ECHOCTL)),
        ("a UTF-8 character erased whole", "1őé€\x7f\x7f2\r\x04".encode(),
         lambda a: stty(a, iflag=IUTF8)),
        ("UTF-8 erased a byte at a time", "1ő\x7f2\r\x04".encode(),
         lambda a: stty(a, off_iflag=IUTF8)),
        ("word erase over UTF-8", "ab őé\x17c\r\x04".encode(), lambda a: stty(a, iflag=IUTF8)),
        ("erase without echoe", b"123\x7f\x7f4\r\x04", lambda a: stty(a, off_lflag=termios.ECHOE)),
        ("kill without echoke", b"123\x154\r\x04", lambda a: stty(a, off_lflag=termios.ECHOKE)),
        ("kill without echok or echoke", b"123\x154\r\x04",
         lambda a: stty(a, off_lflag=termios.ECHOK | termios.ECHOKE)),
        ("erase shown printed", b"1234\x7f\x7f5\x15\r\x04", lambda a: stty(a, lflag=termios.ECHOPRT)),
        ("without iexten", b"12\x1734\x16\x7f\x125\r\x04", lambda a: stty(a, off_lflag=termios.IEXTEN)),
        ("carriage returns kept", b"12\r34\n\x04", lambda a: stty(a, off_iflag=termios.ICRNL)),
        ("line feeds as carriage returns", b"12\n34\r\x04", lambda a: stty(a, iflag=termios.INLCR)),
        ("carriage returns ignored", b"1\r2\n\x04", lambda a: stty(a, iflag=termios.IGNCR)),
        ("no echo, line ends shown", b"12\x7f3\r\x04",
         lambda a: stty(a, lflag=termios.ECHONL, off_lflag=termios.ECHO)),
        ("no echo at all", b"12\x153\r\x04", lambda a: stty(a, off_lflag=termios.ECHO)),
        ("keys of old terminals", b"12#3@45%6\r\x04", lambda a: old_keys(a)),
        # Each line begins in column 0 here, as the program takes it to.
        ("tabs erased", b"1\t\x7f2\tab\t\x7f\x7f\r\t\x7fx\r\x04", None),
        # The multiplication and division signs of Latin-1 are no letters.
        ("word erase over Latin-1 signs", b"12 \xd7\x173\rab\xf7cd\x17\x17e\r\xe9t\xe9\x17\r\x04",
         lambda a: stty(a, off_iflag=IUTF8)),
        ("kill and word erase without echoe", b"123\x1545 67\x17\x178\r\x04",
         lambda a: stty(a, off_lflag=termios.ECHOE)),
        ("literal next and a tab after a control character without echoctl",
         b"1\x162\r1\x01\t\x7f3\r\x04", lambda a: stty(a, off_lflag=termios.ECHOCTL)),
        ("reprint is a byte without echo", b"12\x123\r\x04", lambda a: stty(a, off_lflag=termios.ECHO)),
        # An undefined key is 0, and a NUL typed is no such key.
        ("NUL typed", b"1\x00\x7f2\x00\r\x04", None),
        ("second line end", b"15\x7f3\r\x04", lambda a: stty(a, keys={termios.VEOL2: b"5"})),
        ("second line end only with iexten", b"15\x7f3\r\x04",
         lambda a: stty(a, off_lflag=termios.IEXTEN, keys={termios.VEOL2: b"5"})),
        ("a UTF-8 character erased whole, printed", "1őé\x7f\x7f2\r\x04".encode(),
         lambda a: stty(a, iflag=IUTF8, lflag=termios.ECHOPRT)),
        # stty werase ^X: ^X erases a word and ^W is a control character.
        ("word erase set by the user", b"ab cd\x18x\x17\x7f\r\x04",
         lambda a: stty(a, keys={termios.VWERASE: b"\x18"})),
        ("word erase undefined", b"ab cd\x17x\r\x04",
         lambda a: stty(a, keys={termios.VWERASE: b"\x00"})),
        # The last control character, shown with echoctl and erased whole.
        ("unit separator shown", b"1\x1f\x7f2\x1f\r\x04", None),
        # Tabs erased after a line end, where the output settings move the
        # terminal's column their own way.
        ("tabs erased, line feeds without onlcr", b"ab\r\t\x7fx\r1\t\t\x7f2\r\x04",
         lambda a: stty(a, off_oflag=termios.ONLCR)),
        ("tabs erased, line feeds with onlret", b"ab\r\t\x7fx\r1\t\t\x7f2\r\x04",
         lambda a: stty(a, oflag=termios.ONLRET, off_oflag=termios.ONLCR)),
        # A carriage return typed is shown as it is without echoctl.
        ("tabs erased, carriage returns as line feeds", b"ab\r\t\x7fx\n\x04",
         lambda a: stty(a, oflag=termios.OCRNL, off_iflag=termios.ICRNL,
                        off_lflag=termios.ECHOCTL)),
        ("tabs erased, carriage returns as line feeds with onlret", b"ab\r\t\x7fx\n\x04",
         lambda a: stty(a, oflag=termios.OCRNL | termios.ONLRET, off_iflag=termios.ICRNL,
                        off_lflag=termios.ECHOCTL)),
        ("tabs erased, no carriage return at column 0", b"\r\t\x7fab\r\t\x7fx\n\x04",
         lambda a: stty(a, oflag=termios.ONOCR, off_iflag=termios.ICRNL)),
        ("tabs erased without output processing", b"ab\r\t\x7fx\r1\t\x7f2\r\x04",
         lambda a: stty(a, off_oflag=termios.OPOST)),
    ]

    def test_keys_against_the_terminal(self):
        for name, keys, setup in self.CASES:
            with self.subTest(name):
                self.assertEqual(self.program(keys, setup), self.kernel(keys, setup))

    def test_tabs_erased_after_a_prompt(self):
        # A tab erased back to the start of the line goes back to the tab
        # stop after the column where the line began: the prompt's end.
        for prompt in (b"Add meg az A erteket", b"Add meg a B erteket"):
            for keys in (b"\t\x7fX", b"123\t\x7fX", b"123456789\t\x7fX", b"1\t\t\x7f\x7fX",
                         b"ab\t\x17\tc\x7f\x7fX", b"12\t\x15\t\x7fX", b"\x01\t\x7fX"):
                with self.subTest(prompt=prompt, keys=keys):
                    keys += b"\r\x04"
                    self.assertEqual(self.program(keys, prompt=prompt),
                                     self.kernel(keys, prompt=prompt))

    def test_random_keys_against_the_terminal(self):
        # Lines under 4096 bytes of digits, blanks and every editing key;
        # no tab, whose erase depends on the column where the line began.
        rng = random.Random(2612)
        alphabet = (b"0123456789" * 3 + b"  -_ab" + b"\x7f\x7f\x15\x17\x16\x12\r\r\x01\x1b"
                    + "ő".encode())
        for case in range(12):
            keys = bytes(rng.choice(alphabet) for _ in range(rng.randrange(1, 3000)))
            while b"\x16\r" in keys:
                keys = keys.replace(b"\x16\r", b"\x16a")
            keys += b"\r\x04"
            utf8 = case % 2 == 0
            setup = lambda a, utf8=utf8: stty(a, iflag=IUTF8 if utf8 else 0,
                                             off_iflag=0 if utf8 else IUTF8)
            with self.subTest(case=case):
                self.assertEqual(self.program(keys, setup), self.kernel(keys, setup))

    def test_keys_after_a_line_longer_than_the_terminal_keeps(self):
        # Here the terminal's line mode would have lost all but 4095 bytes;
        # the program is checked against a model of the editing.
        rng = random.Random(2613)
        head = random_digits(rng, 10**4)
        for keys, line in [
            (b"12\x7f3", head + b"13"),
            (b" 45\x17\x176", head[:0] + b"6"),
            (b"7\x16\x7f8", head + b"7\x7f8"),
            (b" 9\x1512", b"12"),
        ]:
            with self.subTest(keys=keys):
                given, screen = self.program(head + keys + b"\r\x04")
                self.assertEqual(given, line + b"\n")
                self.assertEqual(screen.count(head), 1)


def pending(pid):
    """The signals pending for the process, or blocked and pending."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    mask = int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)
    return {n for n in range(1, 64) if mask >> (n - 1) & 1}


def asleep_in(pid):
    """The kernel function where the process sleeps."""
    with open(f"/proc/{pid}/wchan") as f:
        return f.read()


def writing_to_the_terminal(pid):
    """Inside a write (write or writev) to standard output: one that the
    terminal holds."""
    calls = {"x86_64": (1, 20), "aarch64": (64, 66), "i686": (4, 146), "armv7l": (4, 146),
             "s390x": (4, 146)}[os.uname().machine]
    with open(f"/proc/{pid}/syscall") as f:
        fields = f.read().split()
    return len(fields) > 1 and fields[0] in map(str, calls) and fields[1] == "0x1"


def waiting_for_keys(pid):
    """Asleep in a poll or a read of the terminal."""
    return any(place in asleep_in(pid) for place in ("poll", "n_tty_read", "wait_woken"))


def children_of(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def in_the_foreground(pid):
    """Whether the process's group is the foreground one of its terminal."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return fields[2] == fields[5]


def stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class Shell(unittest.TestCase):
    """The program run by an interactive dash, which does not put a terminal
    back after a job: signals, stops, the background, and keys typed ahead."""

    def setUp(self):
        self.dash = shutil.which("dash")
        if not self.dash:
            self.skipTest("needs dash")
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        os.environ["PS1"] = "$ "
        self.t = Terminal([self.dash, "-i"])
        self.addCleanup(self.close)
        self.t.wait_for(b"$ ")
        self.command(f"P={PROGRAM}; cd {self.scratch.name}; stty -g > before")

    def close(self):
        if self.t.master >= 0:
            try:
                os.write(self.t.master, b"exit\r")
            except OSError:
                pass
            self.t.finish(timeout=10)
            self.t.master = -1

    def command(self, line):
        """Runs a command line and waits for the prompt after it: after a
        mark that the line prints last (its echo as typed reads otherwise),
        since a prompt from before may still be on its way."""
        self.t.screen = b""
        self.t.type(line.encode() + b"; echo :$((40 + 2)):\r")
        self.t.wait_for(re.compile(rb":42:\r\n(?:[^\n]*\n)*\$ "))  # news of jobs between

    def settings_are_as_before(self, name="after"):
        self.command(f"stty -g > {name}")
        with open(os.path.join(self.scratch.name, "before")) as before, \
                open(os.path.join(self.scratch.name, name)) as after:
            self.assertEqual(after.read(), before.read())

    def start_program(self, line="$P"):
        self.t.screen = b""
        self.t.type(line.encode() + b"\r")
        self.t.wait_for(b"Add meg az A erteket")
        self.t.wait_for_editing(self.program_pid())

    def program_pid(self):
        """The program's process: the one in the shell's session that runs it,
        waited for while the shell starts it."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        if os.readlink(f"/proc/{entry}/exe") == os.path.realpath(PROGRAM) and \
                                os.getsid(int(entry)) == self.t.pid:
                            return int(entry)
                    except OSError:
                        pass
            self.t.pump(0.01)
        raise AssertionError("the program is not running")

    def bring_back(self):
        """fg: the program takes the terminal again."""
        self.t.screen = b""
        self.t.type(b"fg\r")
        self.t.wait_until(lambda: not self.t.settings()[3] & termios.ICANON,
                          "the program to take line mode off again")

    def start_held_program(self):
        """The program with the preloaded library that holds its wait for
        keys where the test arms it: the folder of the handshake, and the
        program's process."""
        if not SHIM:
            self.skipTest("needs the preloaded library (not with the sanitizers)")
        folder = self.scratch.name
        self.start_program(f"LD_PRELOAD={SHIM} NAGYSZAM_HOLD_DIR={folder} $P")
        return folder, self.program_pid()

    def typed_to_the_end(self, keys, total):
        """The last keys: the sum is total, the status 0, and the terminal
        is as before."""
        self.t.type(keys)
        self.t.wait_for(re.compile(rb"osszege[^\r]*\r\n"))
        self.t.wait_for(b"\n$ ")
        self.assertIn(b"a ket szam osszege" + total + b"\r\n", self.t.screen)
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()

    def status(self):
        self.command("echo status=$?")
        return int(re.search(rb"status=(\d+)", self.t.screen).group(1))

    def test_keys_that_end_the_program(self):
        for key, signal_number in ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)):
            with self.subTest(signal=signal_number):
                self.start_program("ulimit -c 0; $P")
                self.t.type(b"12")
                self.t.wait_for(b"12")
                self.t.type(key)
                # The key shown as the terminal's line mode shows it.
                self.t.wait_for(b"12^" + bytes([key[0] ^ 0x40]))
                self.t.wait_for(b"$ ")
                self.assertEqual(self.status(), 128 + signal_number)
                self.settings_are_as_before()

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As in line mode: its key throws away the line typed so far and is
        # shown; the same signal from a process changes nothing.
        self.command("trap '' INT QUIT")
        for send, a, shown in ((lambda: self.t.type(b"\x03"), b"3", b"12^C3\r\n"),
                               (lambda: self.t.type(b"\x1c"), b"3", b"12^\\3\r\n"),
                               (lambda: os.kill(self.program_pid(), signal.SIGINT), b"123",
                                b"123\r\n")):
            with self.subTest(shown=shown):
                self.start_program()
                self.t.type(b"12")
                self.t.wait_for(b"12")
                send()
                if a == b"3":
                    self.t.wait_for(shown[:4])
                else:
                    # Nothing is shown: wait for the signal's delivery, since
                    # a key typed before it is no less part of the line.
                    pid = self.program_pid()
                    self.t.wait_until(lambda: signal.SIGINT not in pending(pid),
                                      "the signal to be taken")
                self.t.type(b"3\r45\r")
                self.t.wait_for(b"\n$ ")
                self.assertIn(shown, self.t.screen)
                result = crlf(expected(a, b"45"))
                self.assertIn(result[result.index(b"a ket"):], self.t.screen)
                self.assertEqual(self.status(), 0)
                self.settings_are_as_before()

    def test_ignored_signal_keys_as_line_mode_takes_them(self):
        # Under noflsh the line is kept; a stop key whose signal is ignored
        # throws the line away as an interrupt's does. Each key is shown.
        for setup, undo, key, shown, a in (
                ("trap '' INT; stty noflsh", "trap - INT; stty -noflsh", b"\x03",
                 b"12^C3\r\n", b"123"),
                ("trap '' TSTP", "trap - TSTP", b"\x1a", b"12^Z3\r\n", b"3")):
            with self.subTest(setup=setup):
                self.command(f"{setup}; stty -g > before")
                self.addCleanup(self.command, f"{undo}; stty -g > before")
                self.start_program()
                self.t.type(b"12")
                self.t.wait_for(b"12")
                self.t.type(key)
                self.t.wait_for(shown[:4])
                self.t.type(b"3\r45\r")
                self.t.wait_for(b"\n$ ")
                self.assertIn(shown, self.t.screen)
                self.assertIn(b"a ket szam osszege" + str(int(a) + 45).encode() + b"\r\n",
                              self.t.screen)
                self.assertEqual(self.status(), 0)
                self.settings_are_as_before()
                self.command(f"{undo}; stty -g > before")

    def test_signals_from_outside_end_the_program(self):
        # No key sent them: none is shown.
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number):
                self.start_program()
                self.t.type(b"12")
                self.t.wait_for(b"12")
                os.kill(self.program_pid(), signal_number)
                self.t.wait_for(b"$ ")
                self.assertNotIn(b"^C", self.t.screen)
                self.assertEqual(self.status(), 128 + signal_number)
                self.settings_are_as_before()

    def test_signal_keys_as_the_echo_settings_show_them(self):
        # Without echo nothing; without echoctl the key itself.
        for setting, undo, shown in (("-echo", "echo", b"Add meg az A erteket\r\n"),
                                     ("-echoctl", "echoctl", b"Add meg az A erteket12\x03\r\n")):
            with self.subTest(setting=setting):
                self.command(f"stty {setting}; stty -g > set; stty {undo}")
                self.start_program(f"stty {setting}; $P")
                self.t.type(b"12")
                if setting == "-echoctl":
                    self.t.wait_for(b"12")
                self.t.type(b"\x03")
                self.t.wait_for(b"\n$ ")
                self.assertIn(shown, self.t.screen)
                # Typed at a terminal that may not echo it.
                self.t.screen = b""
                self.t.type(f"stty -g > after; stty {undo}\r".encode())
                self.t.wait_for(b"$ ")
                with open(os.path.join(self.scratch.name, "set")) as before, \
                        open(os.path.join(self.scratch.name, "after")) as after:
                    self.assertEqual(after.read(), before.read())
                self.settings_are_as_before()

    def test_the_terminal_given_back_where_output_breaks(self):
        # A broken pipe, with SIGPIPE at its default, while a line is read.
        self.start_program("$P | head -c 20")
        self.t.type(b"1\r")
        self.t.wait_for(b"\n$ ")
        self.settings_are_as_before()

    def test_the_terminal_given_back_before_the_results(self):
        # The results wait on a full pipe that nothing reads yet: by then the
        # terminal is the shell's again. The sum is longer than the pipe of
        # 1 MiB that the program makes of its standard output.
        go = os.path.join(self.scratch.name, "go")
        os.mkfifo(go)
        a = random_digits(random.Random(32), 1_200_000)
        self.t.screen = b""
        self.t.type(b"$P | (read x < go; cat > /dev/null)\r")
        pid = self.program_pid()
        self.t.wait_for_editing(pid)
        self.t.type(a + b"\r1\r")
        # Reading the screen meanwhile, which the echo fills.
        self.t.wait_until(lambda: asleep_in(pid).endswith("pipe_write"),  # or anon_pipe_write
                          "the results to wait on the full pipe", 60)
        self.assertTrue(self.t.settings()[3] & termios.ICANON)
        fd = os.open(go, os.O_WRONLY)  # the reader waits on it already
        os.write(fd, b"x\n")
        os.close(fd)
        self.t.wait_for(b"\n$ ")
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()

    def test_input_opened_read_only(self):
        # The echo goes to the terminal itself.
        self.start_program("$P < /dev/tty")
        self.t.type(b"123\r45\r")
        self.t.wait_for(b"\n$ ")
        self.assertIn(b"Add meg az A erteket123\r\nAdd meg a B erteket45\r\n", self.t.screen)
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()

    def test_stopped_twice(self):
        self.start_program()
        self.t.type(b"12")
        self.t.wait_for(b"12")
        for time_stopped in ("while_stopped", "while_stopped_again"):
            self.t.type(b"\x1a")
            self.t.wait_for(b"Stopped")
            self.t.wait_for(b"$ ")
            self.settings_are_as_before(time_stopped)
            self.bring_back()
            self.t.wait_for(b"12")
        self.t.type(b"3\r45\r")
        self.t.wait_for(b"\n$ ")
        self.assertIn(b"a ket szam osszege168\r\n", self.t.screen)
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()

    def test_runs_that_are_not_the_simplest(self):
        # Not its process group's leader (a subshell), VMIN 0 in line mode
        # (where it means nothing), and B long on a line of its own.
        b = random_digits(random.Random(31), 6000)
        for setup, line, a_keys, b_keys, total in (
                ("true", "($P; true)", b"123", b"45", b"168"),
                ("stty min 0", "$P", b"123", b"45", b"168"),
                ("true", "$P", b"1", b, str(int(b) + 1).encode())):
            with self.subTest(line=line, setup=setup, b=len(b_keys)):
                self.command(f"{setup}; stty -g > before")
                self.start_program(line)
                self.t.type(a_keys + b"\r")
                self.t.wait_for(b"Add meg a B erteket")
                self.t.type(b_keys + b"\r")
                self.t.wait_for(b"\n$ ")
                self.assertIn(b"a ket szam osszege" + total + b"\r\n", self.t.screen)
                self.assertEqual(self.status(), 0)
                self.settings_are_as_before()

    def typed_12_and_stopped(self):
        """The program started, 12 typed, and ^Z: back at the shell."""
        self.start_program()
        self.t.type(b"12")
        self.t.wait_for(b"12")
        self.t.type(b"\x1a")
        self.t.wait_for(b"12^Z")
        self.t.wait_for(b"Stopped")
        self.t.wait_for(b"$ ")

    def test_stopped_and_brought_back(self):
        self.typed_12_and_stopped()
        # While it is stopped the shell has the terminal as it was.
        self.settings_are_as_before("while_stopped")
        self.bring_back()
        # The line typed so far is shown again, and what follows once.
        self.t.wait_for(b"12")
        self.t.type(b"3\r45\r")
        self.t.wait_for(b"\n$ ")
        shown = self.t.screen
        self.assertIn(b"123\r\n", shown)
        self.assertIn(b"Add meg a B erteket45\r\n", shown)
        self.assertIn(b"a ket szam osszege168\r\n", shown)
        self.assertNotIn(b"33", shown)
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()

    def test_the_editor_follows_settings_changed_while_stopped(self):
        self.typed_12_and_stopped()
        self.command("stty erase ^H; stty -g > before")
        self.bring_back()
        self.t.wait_for(b"12")
        self.typed_to_the_end(b"\x083\r45\r", b"58")
        self.command("stty erase ^?; stty -g > before")

    def test_stopped_from_outside_then_sent_to_the_background(self):
        # SIGSTOP leaves the terminal as the program had it. The user changes
        # it at the shell and sends the program on in the background: a key
        # typed while the shell runs another command makes it read, and stop
        # again, and the user's settings stand.
        original = self.stty_g()
        self.start_program()
        pid = self.program_pid()
        os.kill(pid, signal.SIGSTOP)
        self.t.wait_until(lambda: stopped(pid), "the program to stop")
        self.t.type(b"\r")
        self.t.wait_for(b"Stopped")
        self.command("stty -echoctl; stty -g > before")
        self.command("bg")
        self.t.wait_until(lambda: not stopped(pid), "the program to go on")
        self.t.type(b"sleep 60\r")
        self.t.wait_until(lambda: any(os.readlink(f"/proc/{p}/exe").endswith("/sleep")
                                      for p in children_of(self.t.pid)), "sleep to run")
        self.t.type(b" ")
        self.t.wait_until(lambda: stopped(pid), "the program to stop at its read")
        self.t.type(b"\x03")
        self.t.wait_for(b"$ ")
        self.settings_are_as_before("stopped_again")
        # The terminal is still out of line mode (the stop from outside left
        # it so): the program has it back once it is the foreground job and
        # waits for keys.
        self.t.type(b"fg\r")
        self.t.wait_until(lambda: in_the_foreground(pid) and not stopped(pid) and
                          waiting_for_keys(pid),
                          "the program to wait for keys in the foreground")
        self.t.type(b"123\r45\r")
        self.t.wait_for(b"a ket szam osszege168\r\n")
        self.t.wait_for(b"\n$ ")
        self.assertEqual(self.status(), 0)
        self.command(f"stty {original}; stty -g > before")

    def stty_g(self):
        self.command("stty -g > now")
        with open(os.path.join(self.scratch.name, "now")) as f:
            return f.read().strip()

    def test_a_stop_just_before_the_wait_for_keys(self):
        # The stop lands after the program looked for a continue and before
        # it waits for keys, every time: the wait is held (a preloaded
        # library) until the stop has come. Back in the foreground, the line
        # is shown again at once, before any key.
        folder, pid = self.start_held_program()
        self.t.type(b"1")
        self.t.wait_for(b"1")
        # Armed from inside the program once it has read the next key, so
        # that the hold comes at the wait after that key, whatever echo the
        # test saw (a key still queued would be flushed by the stop's key).
        with open(os.path.join(folder, "arm_after_key"), "w") as arm:
            arm.write("2")
        self.t.type(b"2")
        held = os.path.join(folder, "held")
        self.t.wait_until(lambda: os.path.exists(held), "the wait to be held")
        self.t.wait_for(b"12")
        self.t.type(b"\x1a")
        self.t.wait_until(lambda: stopped(pid) or signal.SIGTSTP in pending(pid),
                          "the stop to come")
        os.unlink(held)
        self.t.wait_until(lambda: stopped(pid), "the program to stop")
        self.t.wait_for(b"$ ")
        self.bring_back()
        self.t.wait_for(b"12", timeout=10)
        self.typed_to_the_end(b"3\r45\r", b"168")

    def test_back_from_a_stop_the_mode_is_set_before_any_key(self):
        # The continue's handler sets the program's mode, not the reading
        # loop after it: the loop is held once the continue has interrupted
        # the wait for keys (a preloaded library), and keys typed meanwhile
        # are the program's to edit, not line mode's.
        folder, pid = self.start_held_program()
        self.t.type(b"12")
        self.t.wait_for(b"12")
        # The stop interrupts the wait (not the moment after the echo).
        self.t.wait_until(lambda: waiting_for_keys(pid), "the program to wait for keys")
        self.t.type(b"\x1a")
        self.t.wait_until(lambda: stopped(pid), "the program to stop")
        self.t.wait_for(b"$ ")
        open(os.path.join(folder, "arm_interrupted"), "w").close()
        self.t.screen = b""
        self.t.type(b"fg\r")
        held = os.path.join(folder, "held")
        self.t.wait_until(lambda: os.path.exists(held), "the program to be held")
        self.assertEqual(self.t.settings()[3] & (termios.ICANON | termios.ECHO), 0)
        self.t.type(b"\x7f3")
        os.unlink(held)
        self.typed_to_the_end(b"\r45\r", b"58")

    def test_started_in_the_background(self):
        # Where SIGTTOU is ignored nothing would stop a change of the
        # terminal from the background: the program must not try one.
        for line in (b"$P &", b"(trap '' TTOU; $P) &"):
            with self.subTest(line=line):
                self.t.screen = b""
                self.t.type(line + b"\r")
                self.t.wait_for(b"Add meg az A erteket")
                # It stops when it would read, as a job does; the shell's
                # terminal is left alone. The shell tells of the stop at its
                # next prompt.
                pid = self.program_pid()
                self.t.wait_until(lambda: stopped(pid), "the program to stop")
                self.t.type(b"\r")
                self.t.wait_for(b"Stopped")
                self.settings_are_as_before("while_in_the_background")
                # Continued while still in the background, it stops again
                # and leaves alone what the user set meanwhile.
                self.command("stty -echoctl; stty -g > before")
                os.kill(pid, signal.SIGCONT)
                self.t.wait_until(lambda: stopped(pid), "the program to stop again")
                self.settings_are_as_before("continued_in_the_background")
                self.bring_back()
                self.t.type(b"123\r45\r")
                self.t.wait_for(b"a ket szam osszege168\r\n")
                self.t.wait_for(b"\n$ ")
                self.assertEqual(self.status(), 0)
                self.settings_are_as_before()
                self.command("stty echoctl; stty -g > before")

    def start_when_told(self):
        """Has the shell start the program once release() is called: keys
        typed until then wait in the terminal's line mode."""
        go = os.path.join(self.scratch.name, "go")
        if not os.path.exists(go):
            os.mkfifo(go)
        self.t.screen = b""
        self.t.type(b"read x < go; $P\r")

        def release():
            deadline = time.monotonic() + 30
            while True:
                try:
                    fd = os.open(go, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:  # the shell has not opened it yet
                    if time.monotonic() > deadline:
                        raise AssertionError("the shell never waited to start the program")
                    self.t.pump(0.01)
            os.write(fd, b"x\n")
            os.close(fd)
        return release

    def test_keys_typed_before_the_program_takes_the_terminal(self):
        # Line mode has them first: lines that it ended reach the program as
        # it hands them (end of file ends a line without a byte of its own,
        # and on an empty line ends input); a line it has not ended is edited
        # on by the program. Each key is shown once.
        for before, after, a, b, once in (
                (b"12\x043\r45\r", b"", b"123", b"45", b"123\r\n45\r\n"),
                (b"123\x04\x0445", b"", b"123", b"", b"12345"),
                (b"1\r2\r", b"", b"1", b"2", b"1\r\n2\r\n"),
                (b"12", b"\x7f3\r45\r", b"13", b"45", b"12"),
                (b"12\x04", b"\x7f3\r45\r", b"123", b"45", b"12"),
                (b"7 8\x15 12", b"\x173\r45\r", b"3", b"45", b" 12"),
        ):
            with self.subTest(before=before, after=after):
                release = self.start_when_told()
                self.t.type(before)
                release()
                self.t.wait_for(b"Add meg az A erteket")
                if after:
                    self.t.wait_for_editing(self.program_pid())
                    self.t.type(after)
                self.t.wait_for(re.compile(rb"a ket szam osszege[^\r]*\r\n"))
                shown = self.t.screen
                self.t.wait_for(b"\n$ ")
                if a + b == b"123":
                    # Input ended: the rest of the line is the shell's.
                    self.t.type(b"\x15")
                self.assertEqual(self.status(), 0)
                result = crlf(expected(a, b))
                self.assertIn(result[result.index(b"a ket"):], shown)
                self.assertEqual(shown.count(once), 1, shown)
                self.settings_are_as_before()

    def test_keys_typed_ahead_stay_for_the_next_program(self):
        self.t.screen = b""
        self.t.type(b"$P; head -n 1\r")
        self.t.wait_for(b"Add meg az A erteket")
        self.t.type(b"1\r2 more\rthe next line\r")
        self.t.wait_for(b"a ket szam osszege3\r\n")
        self.t.wait_for(b"the next line\r\n$ ")
        self.assertEqual(self.status(), 0)
        self.settings_are_as_before()


class EndedBySignals(unittest.TestCase):
    """A signal whose default action ends the program, sent while a line is
    edited: the terminal comes back as it was, and the program ends by that
    signal, with a core where the system dumps one."""

    # Those whose default action is to ignore the signal, to continue or to
    # stop the process, and those that no program can catch.
    NOT_ENDING = {signal.SIGKILL, signal.SIGSTOP, signal.SIGCHLD, signal.SIGCONT, signal.SIGURG,
                  signal.SIGWINCH, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU}
    CORE = {signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
            signal.SIGFPE, signal.SIGSEGV, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS}

    def test_every_signal_that_ends_the_program(self):
        # AddressSanitizer turns core dumps off (its shadow memory is vast).
        with open("/proc/sys/kernel/core_pattern") as f:
            cores_in_the_folder = not f.read().startswith("|") and not SANITIZED
        ending = [s for s in signal.Signals if s not in self.NOT_ENDING]
        if SANITIZED:
            # The sanitizers' own handlers take the faults, and report them.
            ending = [s for s in ending if s not in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE)]
        ending += [signal.SIGRTMIN + 1, signal.SIGRTMAX - 1]
        for sent in ending:
            with self.subTest(signal.Signals(sent).name if sent in signal.Signals.__members__.values()
                              else f"SIGRTMIN+{sent - signal.SIGRTMIN}"), \
                    tempfile.TemporaryDirectory() as folder:
                def cores_here(folder=folder):
                    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # Python ignores it
                    os.chdir(folder)
                    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY,) * 2)

                t = Terminal([PROGRAM], before_start=cores_here)
                try:
                    t.wait_for(b"Add meg az A erteket")
                    t.wait_for_editing()
                    t.type(b"12")
                    t.wait_for(b"12")
                    os.kill(t.pid, sent)
                finally:
                    status = t.finish(timeout=30)
                self.assertEqual(status, -sent)
                self.assertEqual(t.settings_after, t.before)
                if cores_in_the_folder:
                    self.assertEqual(os.WCOREDUMP(t.raw_status), sent in self.CORE)


class SetByTheUser(unittest.TestCase):
    """A terminal out of line mode, or without echo, and output redirected."""

    def run_typed(self, setup, stdout=None):
        t = Terminal([PROGRAM], setup, stdout)
        try:
            if stdout is None:
                t.wait_for(b"Add meg az A erteket")
            if setup is None:
                t.wait_for_editing()
            t.type(b"123\r")
            if stdout is None:
                t.wait_for(b"Add meg a B erteket")
            t.type(b"45\r")
            if stdout is None:
                t.wait_for(b"osszege168\r\n")
        finally:
            status = t.finish(timeout=30)
        self.assertEqual(status, 0)
        self.assertEqual(t.settings_after, t.before)
        return t.screen

    def test_out_of_line_mode_is_read_as_it_is(self):
        # The terminal's own echo; the program edits nothing.
        screen = self.run_typed(lambda a: stty(a, off_lflag=termios.ICANON))
        self.assertEqual(screen, b"Add meg az A erteket123\r\nAdd meg a B erteket45\r\n"
                         + crlf(expected(b"123", b"45")[len(dialogue_test.PROMPTS):]))

    def test_nothing_is_shown_without_echo(self):
        screen = self.run_typed(lambda a: stty(a, off_lflag=termios.ECHO))
        self.assertEqual(screen, crlf(expected(b"123", b"45")))

    def test_a_long_paste_in_bounded_memory(self):
        # What the reader took, the editor lets go of: 4 x 10^6 digits past a
        # budget of 1 MiB under a cap of address space that holds a few MiB
        # more than the program needs, far from 4 MB twice over.
        if SANITIZED:
            self.skipTest("the sanitizer's own reservations make a memory cap meaningless")
        digits = random_digits(random.Random(26), 4 * 10**6)
        t = Terminal([PROGRAM], address_space=13 << 20, env={"NAGYSZAM_MEMORY": "1M"})
        try:
            t.wait_for(b"Add meg az A erteket")
            t.wait_for_editing()
            t.type(digits + b"\r1\r")
            t.wait_for(b"osszege", timeout=120)
            t.wait_for(b"\r\n", timeout=60)
        finally:
            status = t.finish(timeout=60)
        self.assertEqual(status, 0, t.screen[-300:])
        # The sum worked out as text: int() of so many digits takes minutes.
        nines = len(digits) - len(digits.rstrip(b"9"))
        head = digits[:len(digits) - nines]
        total = ((head[:-1] + bytes([head[-1] + 1])) if head else b"1") + b"0" * nines
        self.assertIn(b"a ket szam osszege" + total + b"\r\n", t.screen)

    @staticmethod
    def prompt_held_while_settings_change(change):
        """Starts the program, holds its prompt with ^S while change(settings)
        is set from elsewhere, then lets it go on with ^Q: the terminal, and
        the settings as it reads them back (out of line mode VMIN and VTIME
        come as numbers)."""
        t = Terminal([PROGRAM])
        try:
            t.type(b"\x13")
            t.wait_until(lambda: writing_to_the_terminal(t.pid), "the prompt to be held")
            changed = t.settings()
            change(changed)
            termios.tcsetattr(t.slave, termios.TCSANOW, changed)
            changed = t.settings()
            t.type(b"\x11")
            t.wait_for(b"Add meg az A erteket")
        except BaseException:
            t.finish(timeout=10)
            raise
        return t, changed

    def test_settings_changed_before_the_program_takes_the_terminal(self):
        # The prompt is held by ^S after the program started, while the
        # user sets the erase key to '#' and -echoctl from elsewhere: once
        # ^Q lets it go on, its editing follows those settings, and they are
        # the ones it leaves.
        t, changed = self.prompt_held_while_settings_change(
            lambda a: stty(a, off_lflag=termios.ECHOCTL, keys={termios.VERASE: b"#"}))
        try:
            t.wait_for_editing()
            t.type(b"12#3\r4\x015\r")
            t.wait_for(b"osszege418\r\n")
        finally:
            status = t.finish(timeout=30)
        self.assertEqual(status, 0)
        self.assertIn(b"12\b \b3\r\n", t.screen)
        self.assertIn(b"4\x015\r\n", t.screen)  # a control character shown as it is
        self.assertEqual(t.settings_after, changed)

    def test_taken_out_of_line_mode_before_the_first_read(self):
        # The prompt held by ^S while the user sets -icanon -echo from
        # elsewhere: at its first read the terminal is the user's, so the
        # keys are read as they come, nothing edits or shows them, and those
        # are the settings it leaves.
        t, changed = self.prompt_held_while_settings_change(
            lambda a: stty(a, off_lflag=termios.ICANON | termios.ECHO))
        try:
            t.wait_until(lambda: waiting_for_keys(t.pid), "the program to wait for keys")
            t.type(b"12\x7f3\r45\r")
            t.wait_for(b"osszege")
        finally:
            status = t.finish(timeout=30)
        self.assertEqual(status, 0)
        self.assertEqual(t.screen, crlf(expected(b"12\x7f3", b"45")))
        self.assertEqual(t.settings_after, changed)

    def test_the_echo_never_goes_into_redirected_output(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "out")
            screen = self.run_typed(None, stdout=out)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), expected(b"123", b"45"))
        self.assertEqual(screen, b"123\r\n45\r\n")


if __name__ == "__main__":
    if sys.argv[1] == "--sanitized":
        SANITIZED = True
        del sys.argv[1]
    if sys.argv[1] == "--shim":
        SHIM = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    PROGRAM = os.path.abspath(sys.argv[1])
    PROBE = os.path.abspath(sys.argv[2])
    dialogue_test.PROGRAM = [PROGRAM]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
