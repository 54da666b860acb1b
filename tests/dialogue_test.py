#!/usr/bin/env python3
"""Runs the built program and compares its output byte for byte.

Usage: dialogue_test.py [--line-end lf|crlf] [--emulator="CMD ARG..."] [--version V]
                        PATH_TO_NAGYSZAM [unittest arguments]
"""
import argparse
import decimal
import os
import pty
import random
import re
import select
import shlex
import signal
import subprocess
import tempfile
import sys
import termios
import time
import unittest

sys.set_int_max_str_digits(0)

# The command that runs the program (an emulator first, for another target),
# and the line end that the target writes.
PROGRAM = []
LINE_END = b"\n"
PROMPTS = b"Add meg az A erteketAdd meg a B erteket"
VERSION = ""
PIPE_HELPER = ""
KERNELS = ""
# The tests that take many gigabytes of disk or many minutes run on request
# alone, so that a plain ctest (as distributions run it) leaves them out:
# ctest --preset large asks for them.
LARGE = "--large" in sys.argv or os.environ.get("NAGYSZAM_LARGE_TESTS") == "1"


def results(a_smaller, a_larger, total):
    return (PROMPTS
            + (b"Az A a kisebb" if a_smaller else b"A B a kisebb") + LINE_END
            + (b"Az A a nagyobb" if a_larger else b"A B a nagyobb") + LINE_END
            + b"a ket szam osszege" + total + LINE_END)


def digits_of(text):
    """Each byte's column value as a digit: a non-digit is worth 0."""
    return bytes(c if 48 <= c <= 57 else 48 for c in text)


def smaller(a, b):
    """Is a smaller than b, by the program's rules (texts of modest length)."""
    while a[:1] == b"-" and b[:1] == b"-":
        a, b = b[1:], a[1:]
    if (a[:1] == b"-") != (b[:1] == b"-"):
        return a[:1] == b"-"
    if len(a) != len(b):
        return len(a) < len(b)
    stretch = 4096  # past a long equal prefix a stretch at a time
    i = 0
    while i < len(a) and a[i:i + stretch] == b[i:i + stretch]:
        i += stretch
    for x, y in zip(a[i:i + stretch], b[i:i + stretch]):
        if x != y:
            return (x ^ 0x80) < (y ^ 0x80)  # as signed 8-bit codes
    return False


def total(a, b):
    """The sum by the program's rules, in decimal, which converts long texts
    in linear time."""
    def number(digits):
        return decimal.Decimal((digits or b"0").decode())

    with decimal.localcontext() as context:
        context.prec = max(len(a), len(b)) + 2
        context.Emax = decimal.MAX_EMAX
        if a[:1] != b"-" and b[:1] != b"-":
            width = max(len(a), len(b))
            if width == 0:
                return b""
            return str(number(digits_of(a)) + number(digits_of(b))).encode().rjust(width, b"0")

        def value(t):
            negative = t[:1] == b"-"
            magnitude = number(digits_of(t[1:] if negative else t))
            return -magnitude if negative else magnitude
        result = value(a) + value(b)
        return b"0" if result == 0 else str(result).encode()


def expected(a, b):
    """The whole output for the words a and b."""
    return results(smaller(a, b), smaller(b, a), total(a, b))


def random_digit_bytes(rng, n):
    return rng.randbytes(n).translate(bytes(48 + i % 10 for i in range(256)))


def windows_path(path):
    """A path of this system as a Windows program under Wine sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(stdin_bytes, args=(), **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([*PROGRAM, *args], input=stdin_bytes, timeout=120, check=False,
                          **kwargs)


def configure(argv):
    """Takes this script's own arguments from argv and leaves unittest's."""
    global PROGRAM, LINE_END, VERSION, PIPE_HELPER, KERNELS
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-end", choices=["lf", "crlf"], default="lf")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--version", default="1.0.0", help="the version that the program says")
    parser.add_argument("--kernels", default="",
                        help="the kernel set that --version must name (else any)")
    parser.add_argument("--pipe-helper", default="",
                        help="a Windows program that runs the program with a pipe of its own")
    parser.add_argument("program")
    known, rest = parser.parse_known_args(argv[1:])
    PROGRAM = [*shlex.split(known.emulator), os.path.abspath(known.program)]
    LINE_END = b"\r\n" if known.line_end == "crlf" else b"\n"
    VERSION = known.version
    KERNELS = known.kernels
    PIPE_HELPER = os.path.abspath(known.pipe_helper) if known.pipe_helper else ""
    argv[1:] = rest
    return known


class Dialogue(unittest.TestCase):
    CASES = [
        ("two lines", b"123\n45\n", (False, True, b"168")),
        ("both words on one line", b"12 34\n", (True, False, b"46")),
        ("blank lines before each word", b"\n\n  \n7\n\n\t\n7\n", (False, False, b"14")),
        ("line ends with carriage returns", b"-5\r\n3\r\n", (True, False, b"-2")),
        ("every white-space byte separates", b"\t\v\f9\t\v\f1\r", (False, True, b"10")),
        ("input ends after A", b"123", (False, True, b"123")),
        ("input ends after A's line", b"123\n", (False, True, b"123")),
        ("empty input", b"", (False, False, b"")),
        ("only white space", b" \n\r\n", (False, False, b"")),
        ("words after B are left alone", b"1 2 3 4\n", (True, False, b"3")),
        ("NUL and high bytes belong to words", b"1\x00 \x80", (False, True, b"10")),
        ("leading zeros stay", b"007\n1\n", (False, True, b"008")),
        ("signed sum", b"-999\n-1\n", (True, False, b"-1000")),
        ("magnitudes are weighed by value", b"-1x5 105\n", (True, False, b"0")),
        ("a carry looked ahead by value", b":00000005 /99999995\n", (False, True, b"100000000")),
        ("twenty nines and one", b"9" * 20 + b"\n1\n", (False, True, b"1" + b"0" * 20)),
        # A byte 0x1A (Ctrl+Z) in a file or a pipe is a byte of the word.
        ("a Ctrl+Z byte belongs to a word", b"1\x1a2 3\n", (False, True, b"105")),
        ("a blank inside a full block", b"7" * 100 + b" " + b"1" * 27 + b"\n",
         (False, True, b"7" * 73 + b"8" * 27)),
    ]

    def test_cases(self):
        # Through a pipe, with no memory budget set and with budgets so small
        # that the words go to a temporary file.
        for budget in (None, "3"):
            env = dict(os.environ)
            if budget is not None:
                env["NAGYSZAM_MEMORY"] = budget
            for name, given, expected in self.CASES:
                expected = results(*expected)
                with self.subTest(name, budget=budget):
                    done = run(given, env=env)
                    self.assertEqual(done.stdout, expected)
                    self.assertEqual(done.stderr, b"")
                    self.assertEqual(done.returncode, 0)

    def test_words_past_the_memory_budget(self):
        # Words around the reader's block of 256 KiB and past it, through a
        # pipe, that cross budgets of a few bytes and of 100 KB at every kind
        # of place: A alone kept in the temporary file, B alone, or both.
        rng = random.Random(20)
        nines = bytes.maketrans(b"0123456789", b"9876543210")
        for budget, n in [("3", 2**18 - 1), ("3", 2**18), ("3", 2**18 + 1), ("100000", 10**6 + 7)]:
            env = dict(os.environ, NAGYSZAM_MEMORY=budget)
            a = rng.randbytes(n - 1).translate(bytes(48 + i % 10 for i in range(256))) + b"0"
            for x, y, sum_ in [(a, a.translate(nines), b"9" * n), (a, b"7", a[:-1] + b"7"),
                               (b"7", a, a[:-1] + b"7")]:
                with self.subTest(budget=budget, n=n, lengths=(len(x), len(y))):
                    done = run(x + b"\n" + y + b"\n", env=env)
                    self.assertEqual(done.stderr, b"")
                    self.assertTrue(done.stdout == results(smaller(x, y), smaller(y, x), sum_),
                                    "the output differs")
                    self.assertEqual(done.returncode, 0)

    def test_a_memory_setting_that_is_not_a_size(self):
        done = run(b"1 2\n", env=dict(os.environ, NAGYSZAM_MEMORY="junk"))
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr, b'nagyszam: NAGYSZAM_MEMORY is not a size: "junk" (bytes, or '
                                      b'with K, M, G or T, or a percentage of physical memory)'
                                      + LINE_END)
        self.assertEqual(done.returncode, 1)

    def test_a_thread_setting_that_is_not_a_whole_number(self):
        for value in ("0", "-2", "two", "1.5", " 3", "4x"):
            with self.subTest(value=value):
                done = run(b"1 2\n", env=dict(os.environ, NAGYSZAM_THREADS=value))
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, b'nagyszam: NAGYSZAM_THREADS is not a whole number '
                                              b'from 1 up: "' + value.encode() + b'"' + LINE_END)
                self.assertEqual(done.returncode, 1)

    def test_every_thread_count_gives_the_same_bytes(self):
        # Words of a file long enough for eight workers' blocks of the sum:
        # a carry through every column, a borrow through every column, and
        # magnitudes that differ only in the last column, at 1 to 8 threads
        # and at the count the system gives, all as one thread's.
        n = 9 << 20
        rng = random.Random(45)
        x = b"1" + random_digit_bytes(rng, n - 2)
        for name, a, b, output in [
                ("carry", b"9" * n, b"1", results(False, True, b"1" + b"0" * n)),
                ("borrow", b"-1", b"1" + b"0" * n, results(True, False, b"9" * n)),
                ("last column", b"-" + x + b"4", x + b"5", results(True, False, b"1"))]:
            with tempfile.TemporaryFile() as given:
                given.write(a + b"\n" + b + b"\n")
                # Under Wine a file that the Linux side redirects cannot be
                # opened again: one thread reads it, whatever the count.
                counts = ("1", "2", "3", "5", "8", None)
                for threads in counts:
                    env = dict(os.environ)
                    env.pop("NAGYSZAM_THREADS", None)
                    if threads is not None:
                        env["NAGYSZAM_THREADS"] = threads
                    given.seek(0)
                    with self.subTest(name, threads=threads):
                        done = subprocess.run(PROGRAM, stdin=given, capture_output=True, env=env,
                                              timeout=120, check=False)
                        self.assertEqual(done.stderr, b"")
                        self.assertTrue(done.stdout == output, "the output differs")
                        self.assertEqual(done.returncode, 0)

    def test_arguments_are_ignored(self):
        for args in (["-x", "7"], ["--help", "-x"], ["--version", "--help"], ["--Help"],
                     ["--help=yes"], ["help"]):
            with self.subTest(args=args):
                done = run(b"5 12", args=args)
                self.assertEqual(done.stdout, results(True, False, b"17"))
                self.assertEqual(done.returncode, 0)

    def test_help_and_version(self):
        done = run(b"5 12", args=["--help"])
        lines = done.stdout.split(LINE_END)
        self.assertEqual(lines[0], b"Usage: nagyszam [--help | --version]")
        self.assertIn(b"Exit status: 0", done.stdout)
        self.assertIn(b"man nagyszam", done.stdout)
        self.assertEqual(lines[-1], b"", "the last line ends with the line end")
        self.assertNotIn(b"\n", done.stdout.replace(LINE_END, b""), "one kind of line end")
        self.assertEqual(done.returncode, 0)
        done = run(b"5 12", args=["--version"])
        version, kernels, end = done.stdout.split(LINE_END)
        self.assertEqual((version, end), (b"nagyszam " + VERSION.encode(), b""))
        if KERNELS:
            self.assertEqual(kernels, b"column kernels: " + KERNELS.encode())
        else:
            self.assertRegex(kernels, rb"^column kernels: (avx512|avx2|neon|portable)$")
        self.assertEqual(done.returncode, 0)

    def test_million_digit_operands(self):
        # Decimal converts long texts in linear time, unlike int.
        decimal.setcontext(decimal.Context(prec=2 * 10**6, Emax=decimal.MAX_EMAX))
        rng = random.Random(1)
        for a_len, b_len in [(10**6, 10**6), (10**6, 999_937), (10**6 + 31, 12)]:
            a = str(rng.randint(1, 9)) + "".join(rng.choices("0123456789", k=a_len - 1))
            b = "-" + str(rng.randint(1, 9)) + "".join(rng.choices("0123456789", k=b_len - 1))
            for x, y in [(a, b[1:]), (a, b), (b, a)]:
                with self.subTest(a_len=a_len, b_len=b_len, signs=(x[0], y[0])):
                    done = run(f"{x}\n{y}\n".encode())
                    dx, dy = decimal.Decimal(x), decimal.Decimal(y)
                    expected = results(dx < dy, dx > dy, str(dx + dy).encode())
                    self.assertTrue(done.stdout == expected, "the sum of long operands differs")

    def test_bytes_that_differ_where_values_do_not(self):
        # Magnitudes of equal length whose bytes differ where both are worth
        # 0 (two non-digits): the search for the first column that differs
        # in value goes on past each. At the last byte of a word shorter than
        # a block ("1", 198 zeros and "a" against "b"); at the last byte of the
        # comparison's first block, the first of its second and its middle,
        # then the magnitudes equal, a column apart at the end, or differing
        # in bytes alone there too. From a pipe and from a file, the signs
        # opposite (the signed sum) and alike (the comparison and the sum).
        block = 256 << 10
        rng = random.Random(39)
        n = 2 * block + 1000
        body = random_digit_bytes(rng, n - 2)
        marked = [block - 1, block, block + block // 2]
        shapes = [(b"0" * 198, [], b"a", b"b", True)]
        for a_end, b_end in [(b"3", b"3"), (b"3", b"2"), (b"a", b"b")]:
            shapes.append((body, marked, a_end, b_end, a_end == b"3" and b_end == b"3"))
        for middle, at, a_end, b_end, alike_too in shapes:
            x = bytearray(b"1" + middle + a_end)
            y = bytearray(b"1" + middle + b_end)
            for i in at:
                x[i], y[i] = ord("a"), ord("b")
            for a_sign, b_sign in [(b"", b"-"), (b"-", b""), (b"", b""), (b"-", b"-")]:
                if a_sign == b_sign and not alike_too:
                    continue
                a, b = a_sign + bytes(x), b_sign + bytes(y)
                given = a + b"\n" + b + b"\n"
                for source in ("pipe", "file"):
                    with self.subTest(length=len(x), at=at, ends=(a_end, b_end),
                                      signs=(a_sign, b_sign), source=source):
                        if source == "pipe":
                            done = run(given)
                        else:
                            with tempfile.TemporaryFile() as f:
                                f.write(given)
                                f.seek(0)
                                done = run(None, stdin=f)
                        self.assertEqual(done.stderr, b"")
                        self.assertTrue(done.stdout == expected(a, b), "the output differs")
                        self.assertEqual(done.returncode, 0)

    def test_ten_million_digit_operands(self):
        n = 10**7
        a = b"1234567890" * (n // 10)
        complement = a.translate(bytes.maketrans(b"0123456789", b"9876543210"))
        for x, y, total in [(a, complement, b"9" * n), (b"9" * n, b"1", b"1" + b"0" * n)]:
            done = run(x + b"\n" + y + b"\n")
            self.assertTrue(done.stdout == results(x == a, x != a, total), "the sum differs")
            self.assertEqual(done.returncode, 0)

    def test_from_a_regular_file(self):
        # The words stay in the file: found, compared and added where they
        # lie, and the file is left just after B for whoever reads it next.
        n = 10**6
        a = b"9" * n
        with tempfile.TemporaryFile() as f:
            f.write(b"skip:\r\n" + a + b"\r\n1 and the rest")
            f.seek(5)
            done = run(None, stdin=f)
            after = os.lseek(f.fileno(), 0, os.SEEK_CUR)
        self.assertTrue(done.stdout == results(False, True, b"1" + b"0" * n), "the sum differs")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(after, 5 + 2 + n + 2 + 1)

    def test_runs_of_signs_and_zeros_of_several_blocks_from_a_file(self):
        # Read where they lie in pieces that grow, never past a block.
        blocks = 3 * (256 << 10)
        for name, given, expected_results in [
                ("a magnitude after three blocks of zeros", b"-" + b"0" * blocks + b"5 3\n",
                 (True, False, b"-2")),
                ("three blocks of signs before both words",
                 b"-" * blocks + b"7 " + b"-" * blocks + b"9\n", (True, False, b"-16")),
        ]:
            with self.subTest(name), tempfile.TemporaryFile() as f:
                f.write(given)
                f.seek(0)
                done = run(None, stdin=f)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.stdout, results(*expected_results))
                self.assertEqual(done.returncode, 0)

    def test_a_file_read_past_four_gigabytes(self):
        # Offsets past 2^32, in a sparse file: the words are read where they
        # lie, and the file is left just after B.
        start = 2**32 + 97
        with tempfile.TemporaryFile() as f:
            f.seek(start)
            f.write(b"   12 34 rest")
            f.seek(start)
            done = run(None, stdin=f)
            after = os.lseek(f.fileno(), 0, os.SEEK_CUR)
        self.assertEqual(done.stdout, results(True, False, b"46"))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(after, start + 8)

    def test_closed_output_pipe(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = run(b"1 2\n", stdout=writer, capture_output=False, stderr=subprocess.PIPE)
        finally:
            os.close(writer)
        if LINE_END == b"\n" and done.returncode == -signal.SIGPIPE:
            self.assertEqual(done.stderr, b"")  # POSIX: the signal ends the run
        else:
            self.assertEqual(done.stderr, b"nagyszam: write error: Broken pipe" + LINE_END)
            self.assertEqual(done.returncode, 1)

    def test_closed_input_is_a_read_error(self):
        done = run(None, stdin=None, preexec_fn=lambda: os.close(0))
        self.assertEqual(done.stdout, b"Add meg az A erteket")
        self.assertEqual(done.stderr, b"nagyszam: read error: Bad file descriptor" + LINE_END)
        self.assertEqual(done.returncode, 1)

    def test_prompt_is_shown_before_the_program_waits(self):
        with subprocess.Popen(PROGRAM, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as proc:
            def read_exactly(n):
                got = b""
                while len(got) < n:
                    ready, _, _ = select.select([proc.stdout], [], [], 30)
                    self.assertTrue(ready, f"no output after {got!r}")
                    chunk = os.read(proc.stdout.fileno(), n - len(got))
                    self.assertTrue(chunk)
                    got += chunk
                return got

            try:
                self.assertEqual(read_exactly(20), b"Add meg az A erteket")
                proc.stdin.write(b"123\n")
                proc.stdin.flush()
                self.assertEqual(read_exactly(19), b"Add meg a B erteket")
                proc.stdin.write(b"45\n")
                proc.stdin.close()
                self.assertEqual(read_exactly(len(results(False, True, b"168")) - len(PROMPTS)),
                                 results(False, True, b"168")[len(PROMPTS):])
                self.assertEqual(proc.wait(timeout=30), 0)
            finally:
                # Bounded even when an assertion failed before input was sent.
                if proc.poll() is None:
                    proc.kill()
                proc.wait(timeout=30)


class WindowsConsole(unittest.TestCase):
    """Wine gives a Windows program a console when it runs in a pty: what a
    person typing there sees. The pty is raw, signal keys off, so that Ctrl+Z
    reaches the console, and without output translation of its own."""

    def setUp(self):
        if LINE_END != b"\r\n":
            self.skipTest("a Windows console: for the Windows program only")

    def type_at_console(self, lines):
        pid, master = pty.fork()
        if pid == 0:
            # Raw, as the console sets it once it runs: what is typed before
            # that must reach it unchanged too.
            attrs = termios.tcgetattr(0)
            attrs[0] &= ~termios.ICRNL
            attrs[1] &= ~termios.ONLCR
            attrs[3] &= ~(termios.ISIG | termios.ICANON | termios.ECHO)
            termios.tcsetattr(0, termios.TCSANOW, attrs)
            os.execvp(PROGRAM[0], PROGRAM)
        seen = b""
        status = None
        try:
            for prompt, line in zip((b"Add meg az A erteket", b"Add meg a B erteket"), lines):
                seen = self.wait_for(master, seen, prompt)
                if b"\x1b[" not in seen:
                    self.skipTest("Wine gave the program no console here")
                seen = self.type(master, seen, line)
            seen = self.wait_for(master, seen, b"osszege", b"\r\n")
        finally:
            deadline = time.monotonic() + 30
            while status is None:
                done, raw = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(raw)
                elif time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
                elif select.select([master], [], [], 0.05)[0]:
                    try:
                        seen += os.read(master, 1 << 16)  # a long sum is still being shown
                    except OSError:
                        pass
            os.close(master)
        self.assertEqual(status, 0)
        # The console draws with escape sequences (the cursor hidden and shown).
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", seen)

    @staticmethod
    def type(master, seen, keys):
        """Types the keys while reading what the console shows."""
        deadline = time.monotonic() + 120
        while keys:
            if time.monotonic() > deadline:
                raise AssertionError("the console took no more keys for 120 s")
            readable, writable, _ = select.select([master], [master], [], 1)
            if readable:
                seen += os.read(master, 1 << 16)
            if writable:
                keys = keys[os.write(master, keys[:4096]):]
        return seen

    def wait_for(self, master, seen, *texts):
        """Reads until the texts have come in order; 60 s at most (Wine's
        first start in a new prefix is slow)."""
        deadline = time.monotonic() + 60
        while not re.search(b".*".join(re.escape(t) for t in texts), seen, re.S):
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, f"waited for {texts!r}, saw {seen!r}")
            try:
                seen += os.read(master, 4096)
            except OSError:
                self.fail(f"the console closed before {texts!r}, saw {seen!r}")
        return seen

    def test_two_lines_typed(self):
        seen = self.type_at_console([b"123\r", b"45\r"])
        self.assertTrue(seen.endswith(b"Add meg a B erteket45\r\nA B a kisebb\r\nAz A a nagyobb\r\n"
                                      b"a ket szam osszege168\r\n"), seen)

    def test_a_pasted_line_of_a_hundred_thousand_digits(self):
        rng = random.Random(26)
        a = bytes(rng.choice(b"0123456789") for _ in range(10**5))
        seen = self.type_at_console([a + b"\r", b"1\r"])
        # The console breaks the sum into lines as wide as the screen.
        shown = seen[seen.rindex(b"a ket szam osszege") + 18:]
        self.assertEqual(shown.replace(b"\r\n", b""), total(a, b"1"))

    def test_ctrl_z_ends_the_input(self):
        seen = self.type_at_console([b"12\x1a\r"])
        self.assertTrue(seen.endswith(b"Add meg a B erteketA B a kisebb\r\nAz A a nagyobb\r\n"
                                      b"a ket szam osszege12\r\n"), seen)


class WindowsPipes(unittest.TestCase):
    """Standard input made by a Windows program: a pipe from CreatePipe,
    whose writer has gone at its end, and no input handle at all."""

    def run_helper(self, *how):
        if not PIPE_HELPER:
            self.skipTest("needs --pipe-helper: for the Windows program only")
        return subprocess.run([*PROGRAM[:-1], PIPE_HELPER, windows_path(PROGRAM[-1]), *how],
                              capture_output=True, timeout=120, check=False)

    def test_a_word_kept_in_a_temporary_folder_leaves_nothing_there(self):
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as folder:
            done = self.run_helper("spill", windows_path(folder))
            self.assertEqual(done.stderr, b"")
            self.assertEqual(done.stdout, results(False, True, b"1" * 99999 + b"6"))
            self.assertEqual(done.returncode, 0)
            self.assertEqual(os.listdir(folder), [])

    def test_a_temporary_folder_that_is_missing_is_named_as_set(self):
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as folder:
            missing = windows_path(os.path.join(folder, "missing"))
            done = self.run_helper("spill", missing)
        self.assertTrue(done.stderr.startswith(b"nagyszam: cannot keep the input in a temporary "
                                               b"file in " + missing.encode() + b": "),
                        done.stderr)
        self.assertEqual(done.stdout, PROMPTS[:20])
        self.assertEqual(done.returncode, 1)

    def test_the_end_of_a_windows_pipe_ends_input(self):
        done = self.run_helper("pipe")
        self.assertEqual(done.stdout, results(False, True, b"123"))
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.returncode, 0)

    def test_a_file_opened_by_a_windows_program_by_several_threads(self):
        # A handle that CreateFile made, as cmd.exe makes one for `< FILE`, can
        # be opened again, one file object a thread: 1, 2, 4 and 8 threads
        # give the same bytes, and the handle is left just after B.
        rng = random.Random(61)
        a = b"1" + random_digit_bytes(rng, 6 << 20)
        b = random_digit_bytes(rng, (6 << 20) - 5)
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as folder:
            path = os.path.join(folder, "numbers.txt")
            with open(path, "wb") as f:
                f.write(b"  " + a + b"\r\n" + b + b"\r\nthe rest")
            for threads in ("1", "2", "4", "8"):
                with self.subTest(threads=threads):
                    if not PIPE_HELPER:
                        self.skipTest("needs --pipe-helper: for the Windows program only")
                    done = subprocess.run(
                        [*PROGRAM[:-1], PIPE_HELPER, windows_path(PROGRAM[-1]), "file",
                         windows_path(path)], capture_output=True, timeout=300, check=False,
                        env=dict(os.environ, NAGYSZAM_THREADS=threads))
                    self.assertTrue(done.stdout == expected(a, b), "the output differs")
                    self.assertEqual(done.stderr,
                                     b"offset %d\n" % (2 + len(a) + 2 + len(b)))
                    self.assertEqual(done.returncode, 0)

    def test_no_input_handle_is_a_read_error(self):
        done = self.run_helper("none")
        self.assertEqual(done.stdout, b"Add meg az A erteket")
        self.assertEqual(done.stderr, b"nagyszam: read error: Bad file descriptor" + LINE_END)
        self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    configure(sys.argv)
    unittest.main(verbosity=2)
