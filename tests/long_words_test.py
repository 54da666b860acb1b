#!/usr/bin/env python3
"""Words longer than 2^32 bytes, where a length or an offset of 32 bits would
wrap: from a regular file, where they stay, and (with --large) from a pipe
past the memory budget. Run on every system, 32-bit ones above all. The sum is
checked as it streams past, never stored.

Usage: long_words_test.py [--emulator="CMD ARG..."] [--large] PATH_TO_NAGYSZAM
                          [unittest arguments]
"""
import itertools
import os
import random
import subprocess
import sys
import tempfile
import threading
import unittest

import dialogue_test
from dialogue_test import LARGE
from dialogue_test import results

sys.set_int_max_str_digits(0)

MIB = 1 << 20
GIB = 1 << 30


def run_streaming(stdin, pieces, env=None, feed=None):
    """Runs the program on stdin (a file, or a pipe that feed fills from a
    thread of its own) and checks its output against pieces, an iterable
    worked out a piece at a time. Returns the exit status and the peak
    memory in bytes."""
    proc = subprocess.Popen(dialogue_test.PROGRAM, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    feeder = None
    if feed is not None:
        feeder = threading.Thread(target=feed, args=(proc.stdin,), daemon=True)
        feeder.start()
    # Errors are few lines: read them beside the output so neither blocks.
    errors = []
    reader = threading.Thread(target=lambda: errors.append(proc.stderr.read()), daemon=True)
    reader.start()
    at = 0
    mismatch = None
    try:
        for piece in pieces:
            got = proc.stdout.read(len(piece))
            if got != piece:
                first = next((i for i, (x, y) in enumerate(zip(got, piece)) if x != y),
                             min(len(got), len(piece)))
                mismatch = (f"output differs at byte {at + first}: "
                            f"{got[first:first + 40]!r} where {piece[first:first + 40]!r}")
                break
            at += len(piece)
        if mismatch is None and proc.stdout.read(1) != b"":
            mismatch = f"output goes on past its {at} bytes"
    finally:
        proc.stdout.close()
        # wait4, for the peak memory of this child alone.
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        reader.join(timeout=60)
        proc.stderr.close()
        if feeder is not None:
            feeder.join(timeout=60)
    if mismatch is not None or errors != [b""]:
        raise AssertionError(f"{mismatch or ''} {errors!r}")
    return proc.returncode, usage.ru_maxrss * 1024


def repeated(digit, n, piece=16 * MIB):
    """n column digits alike, as pieces."""
    block = digit * min(n, piece)
    while n > 0:
        yield block[:min(n, piece)]
        n -= min(n, piece)


def zeros(n):
    return repeated(b"0", n)


def run_file(test, write, a_smaller, sum_pieces):
    """Runs the program on the file that write fills (it returns where the
    program must leave the file's offset: right after B) and checks the
    output, the status, the offset and the peak memory."""
    with tempfile.TemporaryFile() as f:
        after = write(f)
        f.seek(0)
        status, peak = run_streaming(
            f, itertools.chain([results(a_smaller, not a_smaller, b"")[:-1]], sum_pieces,
                               [b"\n"]))
        left_at = os.lseek(f.fileno(), 0, os.SEEK_CUR)
    test.assertEqual(status, 0)
    test.assertEqual(left_at, after)
    # Read where they lie: nothing of the words is held.
    test.assertLess(peak, 256 * MIB)


def random_digits(rng, n):
    return bytes(rng.choice(b"0123456789") for _ in range(n))


class FileWords(unittest.TestCase):
    """A word of a sparse file longer than 2^32 bytes: a head of random
    digits, a hole, and a tail of random digits. The hole is NUL bytes,
    bytes of the word like any other, each a column worth 0."""

    HOLE = 2**32 + 3

    def setUp(self):
        rng = random.Random(2026)
        self.head = b"1" + random_digits(rng, 999)
        self.tail = random_digits(rng, 1000)
        self.short = b"9" + random_digits(rng, 2999)  # lies under the tail and the hole

    def expected_sum(self):
        # The short word's columns lie under the tail and part of the hole;
        # the carry out of them stops in the hole's first zero column above.
        low = len(self.short) + 1
        low_digits = str(int(self.tail) + int(self.short)).encode().rjust(low, b"0")
        yield self.head
        yield from zeros(self.HOLE + len(self.tail) - low)
        yield low_digits

    def write_long(self, f):
        f.write(self.head)
        f.seek(self.HOLE, os.SEEK_CUR)
        f.write(self.tail + b"\n")

    def test_a_longer_than_four_gibibytes(self):
        def write(f):
            self.write_long(f)
            f.write(self.short)
            after = f.tell()
            f.write(b"\nrest\n")
            return after
        run_file(self, write, False, self.expected_sum())

    def test_b_longer_than_four_gibibytes(self):
        def write(f):
            f.write(b"\n\n" + self.short + b" ")
            self.write_long(f)
            return f.tell() - 1
        run_file(self, write, True, self.expected_sum())


class EdgesOf32Bits(unittest.TestCase):
    """Words whose lengths, or whose difference in length, or whose run of
    carried columns, stand at 2^32 or past it: where a count cut to 32 bits
    would be 0 or small. NUL bytes of a sparse file are columns worth 0."""

    def test_two_words_of_exactly_four_gibibytes(self):
        # Cut to 32 bits, both lengths are 0.
        def write(f):
            f.write(b"1")
            f.seek(2**32 - 1, os.SEEK_CUR)
            f.write(b"\n2")
            f.seek(2**32 - 1, os.SEEK_CUR)
            after = f.tell()
            f.write(b"\n")
            return after
        run_file(self, write, True, itertools.chain([b"3"], zeros(2**32 - 1)))

    def test_a_word_of_exactly_four_gibibytes_against_a_short_one(self):
        for b, pieces in ((b"-5", itertools.chain(repeated(b"9", 2**32 - 2), [b"5"])),
                          (b"5", itertools.chain([b"1"], zeros(2**32 - 2), [b"5"]))):
            with self.subTest(B=b):
                def write(f, b=b):
                    f.write(b"1")
                    f.seek(2**32 - 1, os.SEEK_CUR)
                    f.write(b"\n" + b)
                    return f.tell()
                run_file(self, write, False, pieces)

    def test_lengths_that_differ_by_more_than_four_gibibytes(self):
        # The column where B begins under A, cut to 32 bits, lies among the
        # bytes that follow B.
        rng = random.Random(36)
        b = b"7" + random_digits(rng, 999)
        def write(f):
            f.write(b"1")
            f.seek(2**32 + 1005, os.SEEK_CUR)
            f.write(b"\n" + b)
            after = f.tell()
            f.write(b"\n" + random_digits(rng, MIB))
            return after
        run_file(self, write, False, itertools.chain([b"1"], zeros(2**32 + 1005 - 1000), [b]))

    def test_a_borrow_through_more_than_four_gibibyte_columns(self):
        def write(f):
            f.write(b"1")
            f.seek(2**32 + 2**20, os.SEEK_CUR)
            f.write(b"\n-1")
            return f.tell()
        run_file(self, write, False, repeated(b"9", 2**32 + 2**20))


def cycle(pattern, start, n):
    """n bytes of pattern repeated without end, from position start on."""
    start %= len(pattern)
    out = bytearray()
    while len(out) < n:
        out += pattern[start:start + n - len(out)]
        start = 0
    return bytes(out)


@unittest.skipUnless(LARGE, "on request (NAGYSZAM_LARGE_TESTS=1 or --large): minutes under an emulator, 5 GB of disk")
class PipeWords(unittest.TestCase):
    """A and B of 2 x 10^9 and 3 x 10^9 digits through a pipe: far past the
    budget, and past what 32 bits count together. Digits 0 to 4, so that no
    carry runs and the sum can be worked out a piece at a time as it comes."""

    def test_billions_of_digits_through_a_pipe(self):
        rng = random.Random(30)
        # Lengths prime to each other and to every block: a piece resumed from
        # the wrong place shows.
        pa = bytes(rng.choice(b"01234") for _ in range(MIB + 7))
        pb = bytes(rng.choice(b"01234") for _ in range(MIB - 3))
        na, nb = 2 * 10**9, 3 * 10**9
        piece = 4 * MIB

        def feed(stdin):
            try:
                for pattern, n in ((pa, na), (pb, nb)):
                    for at in range(0, n, piece):
                        stdin.write(cycle(pattern, at, min(piece, n - at)))
                    stdin.write(b"\n")
                stdin.close()
            except BrokenPipeError:
                pass

        def expected_sum():
            yield from (cycle(pb, at, min(piece, nb - na - at)) for at in range(0, nb - na, piece))
            zero = int.from_bytes(b"0" * piece, "big")
            for at in range(0, na, piece):
                n = min(piece, na - at)
                a = int.from_bytes(cycle(pa, at, n), "big")
                b = int.from_bytes(cycle(pb, nb - na + at, n), "big")
                yield (a + b - (zero >> (8 * (piece - n)))).to_bytes(n, "big")

        for setting in (None, "8G"):
            with self.subTest(NAGYSZAM_MEMORY=setting), tempfile.TemporaryDirectory() as folder:
                env = dict(os.environ, TMPDIR=folder)
                if setting is not None:
                    env["NAGYSZAM_MEMORY"] = setting
                status, peak = run_streaming(
                    subprocess.PIPE,
                    itertools.chain([results(True, False, b"")[:-1]], expected_sum(), [b"\n"]),
                    env=env, feed=feed)
                print(f"NAGYSZAM_MEMORY={setting}: peak memory {peak / MIB:.0f} MiB",
                      file=sys.stderr)
                self.assertEqual(status, 0)
                self.assertEqual(os.listdir(folder), [])
                # The words hold at most the budget, 1 GiB on a 32-bit system.
                self.assertLess(peak, 1 * GIB + 256 * MIB)


if __name__ == "__main__":
    dialogue_test.configure(sys.argv)
    unittest.main(verbosity=2)
