#!/usr/bin/env python3
"""Runs the built program and compares its output byte for byte.

Usage: dialogue_test.py [--line-end lf|crlf] [--emulator=CMD,ARG,...] PATH_TO_NAGYSZAM
                        [unittest arguments]
"""
import argparse
import decimal
import os
import random
import select
import signal
import subprocess
import tempfile
import sys
import unittest

# The command that runs the program (an emulator first, for another target),
# and the line end that the target writes.
PROGRAM = []
LINE_END = b"\n"
PROMPTS = b"Add meg az A erteketAdd meg a B erteket"


def results(a_smaller, a_larger, total):
    return (PROMPTS
            + (b"Az A a kisebb" if a_smaller else b"A B a kisebb") + LINE_END
            + (b"Az A a nagyobb" if a_larger else b"A B a nagyobb") + LINE_END
            + b"a ket szam osszege" + total + LINE_END)


def run(stdin_bytes, args=(), **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([*PROGRAM, *args], input=stdin_bytes, timeout=120, check=False,
                          **kwargs)


def configure(argv):
    """Takes this script's own arguments from argv and leaves unittest's."""
    global PROGRAM, LINE_END
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-end", choices=["lf", "crlf"], default="lf")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--large", action="store_true")
    parser.add_argument("program")
    known, rest = parser.parse_known_args(argv[1:])
    PROGRAM = [*filter(None, known.emulator.split(",")), os.path.abspath(known.program)]
    LINE_END = b"\r\n" if known.line_end == "crlf" else b"\n"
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
        for name, given, expected in self.CASES:
            expected = results(*expected)
            with self.subTest(name):
                done = run(given)
                self.assertEqual(done.stdout, expected)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.returncode, 0)

    def test_arguments_are_ignored(self):
        done = run(b"5 12", args=["--help", "-x", "7"])
        self.assertEqual(done.stdout, results(True, False, b"17"))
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


if __name__ == "__main__":
    configure(sys.argv)
    unittest.main(verbosity=2)
