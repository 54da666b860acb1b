#!/usr/bin/env python3
"""Runs the built program and compares its output byte for byte.

Usage: dialogue_test.py PATH_TO_NAGYSZAM [unittest arguments]
"""
import decimal
import os
import random
import select
import subprocess
import sys
import unittest

PROGRAM = None
PROMPTS = b"Add meg az A erteketAdd meg a B erteket"


def results(a_smaller, a_larger, total):
    return (PROMPTS
            + (b"Az A a kisebb\n" if a_smaller else b"A B a kisebb\n")
            + (b"Az A a nagyobb\n" if a_larger else b"A B a nagyobb\n")
            + b"a ket szam osszege" + total + b"\n")


def run(stdin_bytes, args=(), **kwargs):
    return subprocess.run([PROGRAM, *args], input=stdin_bytes, capture_output=True,
                          timeout=120, check=False, **kwargs)


class Dialogue(unittest.TestCase):
    CASES = [
        ("two lines", b"123\n45\n", results(False, True, b"168")),
        ("both words on one line", b"12 34\n", results(True, False, b"46")),
        ("blank lines before each word", b"\n\n  \n7\n\n\t\n7\n", results(False, False, b"14")),
        ("line ends with carriage returns", b"-5\r\n3\r\n", results(True, False, b"-2")),
        ("every white-space byte separates", b"\t\v\f9\t\v\f1\r", results(False, True, b"10")),
        ("input ends after A", b"123", results(False, True, b"123")),
        ("input ends after A's line", b"123\n", results(False, True, b"123")),
        ("empty input", b"", results(False, False, b"")),
        ("only white space", b" \n\r\n", results(False, False, b"")),
        ("words after B are left alone", b"1 2 3 4\n", results(True, False, b"3")),
        ("NUL and high bytes belong to words", b"1\x00 \x80", results(False, True, b"10")),
        ("leading zeros stay", b"007\n1\n", results(False, True, b"008")),
        ("signed sum", b"-999\n-1\n", results(True, False, b"-1000")),
        ("twenty nines and one", b"9" * 20 + b"\n1\n", results(False, True, b"1" + b"0" * 20)),
    ]

    def test_cases(self):
        for name, given, expected in self.CASES:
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

    def test_prompt_is_shown_before_the_program_waits(self):
        with subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE) as proc:
            def read_exactly(n):
                got = b""
                while len(got) < n:
                    ready, _, _ = select.select([proc.stdout], [], [], 10)
                    self.assertTrue(ready, f"no output after {got!r}")
                    chunk = os.read(proc.stdout.fileno(), n - len(got))
                    self.assertTrue(chunk)
                    got += chunk
                return got

            self.assertEqual(read_exactly(20), b"Add meg az A erteket")
            proc.stdin.write(b"123\n")
            proc.stdin.flush()
            self.assertEqual(read_exactly(19), b"Add meg a B erteket")
            proc.stdin.write(b"45\n")
            proc.stdin.close()
            self.assertEqual(proc.stdout.read(), results(False, True, b"168")[len(PROMPTS):])
            self.assertEqual(proc.wait(timeout=10), 0)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
