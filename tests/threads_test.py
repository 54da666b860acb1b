#!/usr/bin/env python3
"""A file read by 1, 2, 3 and 8 threads gives one thread's answer: reads that
fail, come short or end early in the thread that runs main or in another
(a preloaded library), the file grown or cut at a fixed moment, words whose
starts and ends fall at the edges of the threads' parts and blocks, and what
each pass reads.

Usage: threads_test.py [--shim PATH_TO_READ_FAULT_SHIM] PATH_TO_NAGYSZAM [unittest arguments]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import unittest

import dialogue_test
from dialogue_test import LINE_END, PROMPTS, expected, random_digit_bytes

SHIM = ""
THREADS = (1, 2, 3, 8)
BLOCK = 256 << 10  # the program's block of input
LEAST_BLOCKS_A_PART = 8
READ_ERROR = b"nagyszam: read error: Input/output error" + LINE_END
CHANGED = b"nagyszam: standard input changed while it was read" + LINE_END


def dialogue_of(data):
    """What the program writes for a file of these bytes."""
    words = data.split()
    words += [b""] * (2 - len(words))
    return expected(words[0], words[1])


def cuts(size, threads, start=0):
    """Where the first pass cuts a file of this size into parts."""
    blocks = (size - start) // BLOCK
    count = min(threads, blocks // LEAST_BLOCKS_A_PART)
    if count < 2:
        return []
    return [start + blocks * k // count * BLOCK for k in range(1, count)]


class Run:
    def __init__(self, done, log):
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        self.faults = [line.split() for line in log if line.startswith("fault ")]
        self.writes = [line.split() for line in log if line.startswith("write ")]
        self.exit = [int(x) for x in log[-1].split()[1:4]] if log and log[-1].startswith("exit") \
            else None

    def fault_offset(self):
        return int(self.faults[0][2]) if self.faults else None


def run(path, threads, shim=True, **fault):
    """The program on the file at path with NAGYSZAM_THREADS=threads (unset
    for None) and the
    fault library set by fault (NAGYSZAM_FAULT_ + the key, upper case)."""
    env = {k: v for k, v in os.environ.items() if k != "NAGYSZAM_THREADS"}
    if threads is not None:
        env["NAGYSZAM_THREADS"] = str(threads)
    with tempfile.TemporaryDirectory() as folder:
        log_path = os.path.join(folder, "log")
        if shim:
            env["LD_PRELOAD"] = SHIM
            env["NAGYSZAM_FAULT_LOG"] = log_path
            env["NAGYSZAM_FAULT_FILE"] = path
            for key, value in fault.items():
                env["NAGYSZAM_FAULT" + ("_" + key.upper() if key != "kind" else "")] = str(value)
        with open(path, "rb") as source:
            done = subprocess.run(dialogue_test.PROGRAM, stdin=source, capture_output=True,
                                  env=env, timeout=60, check=False)
        log = []
        if os.path.exists(log_path):
            with open(log_path, encoding="ascii") as f:
                log = f.read().splitlines()
    return Run(done, log)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def file_of(self, data, name="input"):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class ShimFixture(Fixture):
    def setUp(self):
        if not SHIM:
            self.skipTest("the fault library is not built here")
        super().setUp()


class FaultTable(ShimFixture):
    """Each fault at each moment and thread count, against one thread's
    answer: a read that fails once off the thread that meets its block in
    order, or that comes short, changes nothing; one that fails for good is
    the read error, after a prefix of the right output; a read of 0 ends the
    file there, as for one reader."""

    def setUp(self):
        super().setUp()
        rng = random.Random(53)
        prefix = b"1" + random_digit_bytes(rng, 32 * BLOCK)
        # Both positive, of one length, differing in the last column: the
        # first pass in parts, the comparison's scan, the sum's blocks.
        self.inputs = {"equal lengths": prefix + b"4\n" + prefix + b"5\n",
                       # Signs that differ: the signed sum's search.
                       "signs differ": b"-" + prefix + b"4\n" + prefix + b"5\n"}
        self.answers = {}

    def answer(self, data, cut_at=None):
        key = (data[:8], len(data), cut_at)
        if key not in self.answers:
            self.answers[key] = dialogue_of(data if cut_at is None else data[:cut_at])
        return self.answers[key]

    def check(self, what, data, threads, done, kind, in_main):
        right = self.answer(data)
        out, status = done.stdout, done.status
        failed = (status == 1 and done.stderr in (READ_ERROR, CHANGED)
                  and right.startswith(out))
        if not done.faults or kind == "short" or (kind == "once" and not in_main):
            self.assertEqual((status, done.stderr), (0, b""), what)
            self.assertTrue(out == right, what)
        elif kind == "once":
            if threads == 1:
                self.assertEqual((status, done.stderr), (1, READ_ERROR), what)
                self.assertTrue(right.startswith(out), what)
            else:
                self.assertTrue(failed or (status == 0 and out == right), what)
        elif kind == "for-good":
            self.assertTrue(failed or (status == 0 and out == right), what)
        else:  # a read of 0: the end of the file there, or input that changed
            cut = self.answer(data, done.fault_offset())
            self.assertTrue(failed or (status == 0 and out in (right, cut)), what)

    def test_every_fault_at_every_moment_gives_one_threads_answer(self):
        fired = {True: 0, False: 0}
        for name, data in self.inputs.items():
            path = self.file_of(data)
            for arm in ("", "Add meg a B erteket", "a ket szam osszege"):
                for kind in ("once", "for-good", "short", "zero"):
                    for in_main in (True, False):
                        for at in (1, 3):
                            for threads in THREADS:
                                if threads == 1 and not in_main:
                                    continue
                                what = (f"{name}, armed at {arm or 'the start'!r}, {kind} at "
                                        f"read {at} of {'main' if in_main else 'another'}, "
                                        f"{threads} threads")
                                with self.subTest(what):
                                    fault = dict(kind=kind, at=at, arm=arm,
                                                 thread="main" if in_main else "other")
                                    if threads > 1:
                                        fault["pace"] = 1
                                    done = run(path, threads, **fault)
                                    fired[in_main] += bool(done.faults)
                                    self.check(what, data, threads, done, kind, in_main)
        # Not asserted, since it is the scheduler's: how often the fault came.
        print(f"faults that came: {fired[True]} in main, {fired[False]} in other threads",
              file=sys.stderr)

    def test_a_file_grown_or_cut_at_a_fixed_moment(self):
        rng = random.Random(54)
        a = b"1" + random_digit_bytes(rng, 10 * BLOCK)
        b = random_digit_bytes(rng, 10 * BLOCK)
        one = None
        for threads in THREADS:
            # B last with no line end, bytes appended once a read has met the
            # end: the end that was met holds, as a stream's would.
            path = self.file_of(a + b"\n" + b)
            done = run(path, threads, append="011")
            self.assertEqual((done.status, done.stderr), (0, b""), threads)
            self.assertTrue(done.stdout == expected(a, b), threads)
            # Cut in the middle of B as the sum begins: the input changed,
            # after the digits that one thread writes before it meets the cut.
            path = self.file_of(a + b"\n" + b + b"\n")
            done = run(path, threads, kind="none", thread="main", at=1,
                       arm="a ket szam osszege", cut=len(a) + len(b) // 2)
            self.assertEqual((done.status, done.stderr), (1, CHANGED), threads)
            one = one or done.stdout
            self.assertTrue(done.stdout == one, threads)
            self.assertTrue(expected(a, b).startswith(one))
            self.assertGreater(len(one), len(PROMPTS) + 40)


class Shapes(Fixture):
    """Words whose starts and ends fall at, just before and just after the
    cuts of the first pass's parts and the edges of blocks, after long runs
    of white space; words across several parts; B missing after a long run;
    signed operands with a long equal prefix; equal lengths that differ in
    the first block, at a block's edge or in the last block; leading zeros
    of many blocks."""

    def check_all(self, what, data):
        right = dialogue_of(data)
        path = self.file_of(data)
        for threads in THREADS:
            done = run(path, threads, shim=False)
            self.assertEqual((done.status, done.stderr), (0, b""), f"{what}, {threads} threads")
            self.assertTrue(done.stdout == right, f"{what}, {threads} threads")

    def test_words_at_the_parts_cuts_after_long_runs_of_white_space(self):
        rng = random.Random(55)
        size = 40 * BLOCK
        for threads in (2, 3, 8):
            for cut in cuts(size, threads)[:2]:
                for delta in (-1, 0, 1):
                    for blank in (b" ", b"\t", b"\r\n", b"\n"):
                        # Blanks up to the cut, A starting there, B after it.
                        lead = (blank * (cut + delta))[:cut + delta]
                        a = b"1" + random_digit_bytes(rng, 2 * BLOCK)
                        body = lead + a + blank + b"55"
                        self.check_all(f"A at cut {cut}{delta:+}, {blank!r}",
                                       body + b" " * (size - len(body)) + b"\n")
                        # A ending at the cut, B after a run of blanks across parts.
                        a = b"9" * (cut + delta)
                        self.check_all(f"A ending at cut {cut}{delta:+}, {blank!r}",
                                       a + blank * (4 * BLOCK // len(blank)) + b"12" + blank
                                       + b" " * (size - len(a)))

    def test_four_mebibytes_of_blanks_then_two_short_words(self):
        for blank in (b" ", b"\r\n"):
            self.check_all(f"{blank!r}", blank * ((4 << 20) // len(blank)) + b"12\n55\n")
            self.check_all(f"{blank!r}, B missing", b"12" + blank * ((4 << 20) // len(blank)))

    def test_words_across_several_parts(self):
        rng = random.Random(56)
        a = b"-" + random_digit_bytes(rng, 30 * BLOCK + 7)
        b = random_digit_bytes(rng, 30 * BLOCK - 3)
        self.check_all("long A and B", a + b"\r\n" + b + b"\r\n")
        self.check_all("short A, long B", b"5 " + b)

    def test_long_equal_prefixes_at_the_blocks_edges(self):
        rng = random.Random(57)
        n = 40 * BLOCK
        prefix = b"1" + random_digit_bytes(rng, n)
        for at in (1, BLOCK - 1, BLOCK, 17 * BLOCK, 17 * BLOCK + 1, n):
            other = bytearray(prefix)
            other[at] = 48 + (other[at] - 48 + 5) % 10
            self.check_all(f"equal lengths differing at {at}", prefix + b" " + bytes(other))
            self.check_all(f"signs differ, differing at {at}",
                           b"-" + prefix + b"\n" + bytes(other) + b"\n")
        # A borrow through every column.
        self.check_all("a borrow through every column",
                       b"-1" + b"0" * n + b"\n" + b"1\n")
        # Leading zeros of many blocks before the first column worth
        # something: at a block's edge, past it, and none at all.
        for at in (17 * BLOCK - 1, 17 * BLOCK, n):
            zeros = bytearray(b"0" * n)
            zeros[3 * BLOCK] = ord(":")  # worth 0 too
            if at < n:
                zeros[at] = ord("1")
            self.check_all(f"leading zeros to {at}", b"-" + bytes(zeros) + b"\n5\n")
        self.check_all("nines plus 1", b"9" * n + b"\n1\n")


class WhatIsRead(ShimFixture):
    def test_the_first_pass_reads_each_byte_once(self):
        rng = random.Random(58)
        a = b"1" + random_digit_bytes(rng, 20 * BLOCK)
        b = b"2" + random_digit_bytes(rng, 20 * BLOCK - 1000)
        data = a + b"\n" + b + b"\n"
        path = self.file_of(data)
        for threads in THREADS:
            done = run(path, threads, kind="none")
            self.assertTrue(done.stdout == expected(a, b), threads)
            heading = [w for w in done.writes if w[4].startswith("a_ket")]
            main, other = int(heading[0][1]), int(heading[0][2])
            # The comparison reads a few bytes of each word's start.
            self.assertGreaterEqual(main + other, len(data) - 1, threads)
            self.assertLessEqual(main + other, len(data) + 256, threads)
            # The sum reads each column of each word once, and their signs.
            self.assertLessEqual(sum(done.exit[:2]) - main - other, len(a) + len(b) + 2, threads)

    def test_numbers_of_a_few_mebibytes_keep_to_one_thread_unless_set(self):
        # 2 x 4 MiB: where the count is the system's, no other thread reads;
        # where NAGYSZAM_THREADS sets it, the other threads do.
        rng = random.Random(60)
        a = b"1" + random_digit_bytes(rng, 16 * BLOCK)
        b = b"2" + random_digit_bytes(rng, 16 * BLOCK)
        path = self.file_of(a + b"\n" + b + b"\n")
        for setting in (None, "8"):
            with self.subTest(NAGYSZAM_THREADS=setting):
                done = run(path, setting, kind="none")
                self.assertTrue(done.stdout == expected(a, b))
                self.assertEqual(done.exit[1] > 0, setting is not None)

    def test_at_two_threads_the_worker_works_out_blocks(self):
        rng = random.Random(59)
        a = b"1" + random_digit_bytes(rng, 32 * BLOCK)
        b = random_digit_bytes(rng, 32 * BLOCK)
        path = self.file_of(a + b"\n" + b + b"\n")
        # The writer's reads wait for the worker's to keep up with them, so
        # the worker makes at least half of the sum's reads unless it is left
        # waiting.
        done = run(path, 2, kind="none", arm="a ket szam osszege", pace=1)
        self.assertTrue(done.stdout == expected(a, b))
        self.assertGreaterEqual(done.exit[2], 32)


def main():
    global SHIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--shim", default="",
                        help="the fault library (where the sanitizers allow preloading)")
    known, rest = parser.parse_known_args(sys.argv[1:])
    SHIM = os.path.abspath(known.shim) if known.shim else ""
    sys.argv[1:] = rest
    dialogue_test.configure(sys.argv)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
