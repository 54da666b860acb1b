#!/usr/bin/env python3
"""Hostile conditions: output that cannot be written, closed streams, memory
caps, extreme words, input that trickles in, and a terminal.

Usage: faults_test.py [--sanitized] [--large] PATH_TO_NAGYSZAM [unittest arguments]
(the word past two gigabytes runs only with --large)
"""
import contextlib
import fcntl
import os
import pty
import random
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import dialogue_test
from dialogue_test import LARGE
from dialogue_test import expected, results

SANITIZED = False


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Output(unittest.TestCase):
    def test_full_disk_is_a_write_error(self):
        for args in ([], ["--help"], ["--version"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                done = subprocess.run([*dialogue_test.PROGRAM, *args], input=b"1 2\n", stdout=full,
                                      stderr=subprocess.PIPE, timeout=60, check=False)
                self.assertEqual(done.stderr, b"nagyszam: write error: No space left on device\n")
                self.assertEqual(done.returncode, 1)

    def test_closed_standard_output_is_a_write_error(self):
        done = subprocess.run(dialogue_test.PROGRAM, input=b"1 2\n", stderr=subprocess.PIPE, timeout=60,
                              check=False, preexec_fn=lambda: os.close(1))
        self.assertEqual(done.stderr, b"nagyszam: write error: Bad file descriptor\n")
        self.assertEqual(done.returncode, 1)

    @staticmethod
    def run_into_closed_pipe(preexec_fn=None):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return subprocess.run(dialogue_test.PROGRAM, input=b"1 2\n", stdout=writer,
                                  stderr=subprocess.PIPE, timeout=60, check=False,
                                  preexec_fn=preexec_fn)
        finally:
            os.close(writer)

    def test_closed_pipe_ends_the_run(self):
        done = self.run_into_closed_pipe()
        if done.returncode == -signal.SIGPIPE:
            self.assertEqual(done.stderr, b"")
        else:
            self.assertEqual(done.stderr, b"nagyszam: write error: Broken pipe\n")
            self.assertEqual(done.returncode, 1)

    def test_a_write_cut_short_by_a_stop_is_resumed(self):
        # The sum goes out in blocks larger than a pipe holds, so the program
        # blocks in a write; stopped and continued there, the write returns
        # short, and the rest must follow, byte for byte. The sum's digits are
        # random, so that a resume from the wrong place shows.
        n = 4 * 10**6
        a = random_digits(random.Random(4), n - 1) + b"0"
        for source in ("file", "pipe"):
            with self.subTest(source=source), tempfile.TemporaryFile() as f:
                f.write(a + b" 1\n")
                f.seek(0)
                feeder = None
                if source == "pipe":
                    feeder = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
                stdin = feeder.stdout if feeder else f
                with subprocess.Popen(dialogue_test.PROGRAM, stdin=stdin,
                                      stdout=subprocess.PIPE) as proc:
                    try:
                        time.sleep(0.5)
                        for _ in range(5):
                            proc.send_signal(signal.SIGSTOP)
                            time.sleep(0.05)
                            proc.send_signal(signal.SIGCONT)
                            time.sleep(0.05)
                        written = proc.stdout.read()
                        self.assertEqual(proc.wait(timeout=60), 0)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                if feeder:
                    feeder.wait(timeout=60)
                    feeder.stdout.close()
                self.assertTrue(written == results(False, True, a[:-1] + b"1"),
                                "the output differs after the stops")

    def test_non_blocking_output_drained_slowly_is_waited_on(self):
        # Read in pieces of odd sizes, the pipe takes the sum in writes cut
        # anywhere; the sum's digits are random, so a resume from the wrong
        # place shows.
        n = 10**6
        a = random_digits(random.Random(6), n - 1) + b"0"
        with tempfile.TemporaryFile() as stdin:
            stdin.write(a + b" 1\n")
            stdin.seek(0)
            out, err, status = run_into_pipe(
                stdin, lambda reader: read_all(reader, pause=0.001, piece=4093), set_non_blocking)
        self.assertEqual(err, b"")
        self.assertTrue(out == results(False, True, a[:-1] + b"1"), "the output differs")
        self.assertEqual(status, 0)

    def test_ignored_sigpipe_is_a_write_error(self):
        done = self.run_into_closed_pipe(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        self.assertEqual(done.stderr, b"nagyszam: write error: Broken pipe\n")
        self.assertEqual(done.returncode, 1)


def set_non_blocking(fd):
    os.set_blocking(fd, False)


@contextlib.contextmanager
def on_a_non_blocking_pipe():
    """The program with standard input a pipe left non-blocking: yields it
    and the pipe's write end as a file, which the caller may close; the
    program is killed if it still runs at the end."""
    reader, writer = os.pipe()
    set_non_blocking(reader)
    with subprocess.Popen(dialogue_test.PROGRAM, stdin=reader, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as proc, \
            os.fdopen(writer, "wb", buffering=0) as write_end:
        os.close(reader)
        try:
            yield proc, write_end
        finally:
            write_end.close()
            if proc.poll() is None:
                proc.kill()


def wait_until_polling(pid, seconds=60):
    """Waits until the process sleeps in a poll: where it reads a descriptor
    that would block, it waits there for data."""
    deadline = time.monotonic() + seconds
    while True:
        with open(f"/proc/{pid}/wchan") as f:
            if "poll" in f.read():
                return
        if time.monotonic() > deadline:
            raise AssertionError("the program never waited in a poll")
        time.sleep(0.01)


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def widen_pipe(fd):
    """Widens the pipe to 1 MiB, as the program widens a pipe on its standard
    output, so that the program's widening leaves it as it is."""
    if hasattr(fcntl, "F_SETPIPE_SZ"):
        with contextlib.suppress(OSError):
            fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 1 << 20)


def fill_pipe(fd):
    """Fills the pipe that fd writes, so that the next write waits; returns how
    many bytes it took."""
    widen_pipe(fd)
    os.set_blocking(fd, False)
    filled = 0
    try:
        while True:
            filled += os.write(fd, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(fd, True)
    return filled


def run_into_pipe(stdin, talk, prepare=None):
    """Runs the program with standard output a pipe that talk(reader) reads
    while it runs (prepare(writer) first, where given); returns what talk
    returned, the program's standard error and its status. A program still
    running 60 s after talk is killed."""
    reader, writer = os.pipe()
    if prepare:
        prepare(writer)
    with subprocess.Popen(dialogue_test.PROGRAM, stdin=stdin, stdout=writer,
                          stderr=subprocess.PIPE) as proc:
        os.close(writer)
        try:
            seen = talk(reader)
            _, err = proc.communicate(timeout=60)
        finally:
            os.close(reader)
            if proc.poll() is None:
                proc.kill()
    return seen, err, proc.returncode


def smaller_of_equal_lengths(a, b):
    """For two words of digits and of one length."""
    return a < b


def wait_until_blocked_writing_a_pipe(pid, seconds=30):
    """Until the process sleeps in a write to a full pipe; fails after the bound."""
    deadline = time.monotonic() + seconds
    while True:
        with open(f"/proc/{pid}/wchan") as f:
            if f.read().endswith("pipe_write"):  # anon_pipe_write on newer kernels
                return
        if time.monotonic() > deadline:
            raise AssertionError("the program never waited on the full pipe")
        time.sleep(0.01)


def read_until(fd, text, seconds=30):
    """Reads from fd until text has come; fails after the bound."""
    seen = b""
    deadline = time.monotonic() + seconds
    while text not in seen:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError(f"waited for {text!r}, saw {seen[-200:]!r}")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError(f"the output ended before {text!r}")
        seen += chunk
    return seen


def read_all(fd, seconds=60, pause=0.0, piece=1 << 16):
    """Reads from fd to its end, pieces of at most piece bytes, pausing
    between reads; fails after the bound."""
    got = []
    deadline = time.monotonic() + seconds
    while True:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("the output did not end in time")
        chunk = os.read(fd, piece)
        if not chunk:
            return b"".join(got)
        got.append(chunk)
        time.sleep(pause)


class Input(unittest.TestCase):
    def test_input_that_cannot_be_read_is_a_read_error(self):
        # Nothing is worked out from input that was never read: after the
        # first prompt, the error and status 1.
        with tempfile.TemporaryDirectory() as folder:
            write_only = os.path.join(folder, "write-only")
            for name, opened, reason in [
                    ("a directory", lambda: os.open(folder, os.O_RDONLY), b"Is a directory"),
                    ("closed", None, b"Bad file descriptor"),
                    ("open for writing only",
                     lambda: os.open(write_only, os.O_WRONLY | os.O_CREAT | os.O_APPEND),
                     b"Bad file descriptor"),
                    # A regular file that fails where it is read: the memory
                    # of this process, at address 0.
                    ("a file that fails at an offset", lambda: os.open("/proc/self/mem", os.O_RDONLY),
                     b"Input/output error")]:
                with self.subTest(name):
                    fd = opened() if opened else None
                    try:
                        done = subprocess.run(
                            dialogue_test.PROGRAM, stdin=fd, capture_output=True, timeout=60,
                            check=False, preexec_fn=None if fd is not None else lambda: os.close(0))
                    finally:
                        if fd is not None:
                            os.close(fd)
                    self.assertEqual(done.stdout, b"Add meg az A erteket")
                    self.assertEqual(done.stderr, b"nagyszam: read error: " + reason + b"\n")
                    self.assertEqual(done.returncode, 1)

    def test_a_non_blocking_pipe_is_waited_on(self):
        # Another program may leave the pipe's shared description non-blocking:
        # the program waits for each part, however long the writer pauses.
        a = b"".join(bytes([48 + (i * 7 + i // 11) % 10]) for i in range(200_000))
        with on_a_non_blocking_pipe() as (proc, writer):
            for part in (a[:100], a[100:150_000], a[150_000:] + b"\n12", b"3", b" 45\n"):
                time.sleep(0.3)
                write_all(writer.fileno(), part)
            writer.close()
            out, err = proc.communicate(timeout=60)
        self.assertEqual(err, b"")
        self.assertTrue(out == expected(a, b"123"), "the sum differs")
        self.assertEqual(proc.returncode, 0)

    def test_a_non_blocking_pipe_in_a_dialogue(self):
        # A writer that acts as a person would: A, then B once the prompt
        # for B has come, its end kept open until the results are out.
        with on_a_non_blocking_pipe() as (proc, writer):
            out = proc.stdout.fileno()
            # Each word written only once the program waits for it, so that
            # its read meets a pipe that would block, every time.
            seen = read_until(out, b"Add meg az A erteket")
            wait_until_polling(proc.pid)
            write_all(writer.fileno(), b"123\n")
            seen += read_until(out, b"Add meg a B erteket")
            wait_until_polling(proc.pid)
            write_all(writer.fileno(), b"45\n")
            seen += read_until(out, b"osszege168\n")
            writer.close()
            self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(seen, results(False, True, b"168"))

    def test_a_read_interrupted_by_a_stop_is_resumed(self):
        # A blocking read of a socket with a receive timeout ends with EINTR
        # after a stop and a continue, with no signal handler (signal(7)):
        # that is no failure, the read goes on.
        mine, theirs = socket.socketpair()
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 60, 0))
        with mine, theirs, subprocess.Popen(dialogue_test.PROGRAM, stdin=theirs,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
            try:
                seen = read_until(proc.stdout.fileno(), b"Add meg az A erteket")
                time.sleep(0.2)  # in the read by now
                proc.send_signal(signal.SIGSTOP)
                time.sleep(0.1)
                proc.send_signal(signal.SIGCONT)
                time.sleep(0.1)
                mine.sendall(b"123 45\n")
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
        self.assertEqual(err, b"")
        self.assertEqual(seen + out, results(False, True, b"168"))
        self.assertEqual(proc.returncode, 0)

    def test_the_end_of_a_file_is_where_a_read_says(self):
        # Files whose size says 0: the words are read as cat reads them.
        for path in ("/proc/sys/kernel/pid_max", "/proc/loadavg"):
            with self.subTest(path):
                # The load changes now and then: a run whose first two words
                # differ from those of the reads around it is tried again.
                for _ in range(5):
                    with open(path, "rb") as f:
                        before = f.read().split()[:2]
                    with open(path, "rb") as f:
                        done = subprocess.run(dialogue_test.PROGRAM, stdin=f, capture_output=True,
                                              timeout=60, check=False)
                    with open(path, "rb") as f:
                        after = f.read().split()[:2]
                    if before == after:
                        break
                self.assertTrue(before and before == after)
                self.assertEqual(done.stdout, expected(before[0], b"".join(before[1:])))
                self.assertEqual(done.returncode, 0)

    def test_ten_million_signs_in_each_operand(self):
        signs = b"-" * 10_000_000
        done = subprocess.run(dialogue_test.PROGRAM, input=signs + b"5\n" + signs + b"3\n",
                              capture_output=True, timeout=120, check=False)
        # An even number of sign pairs: 5 against 3 as written. Each magnitude is
        # a chain of columns worth 0 ending in its digit.
        self.assertEqual(done.stdout, results(False, True, b"-8"))
        self.assertEqual(done.returncode, 0)

    def test_nul_and_high_bytes_are_word_bytes(self):
        a = bytes(range(0x80, 0x100)) + b"\x00"
        b = b"\x00" * 3 + b"7"
        done = subprocess.run(dialogue_test.PROGRAM, input=a + b"\n" + b, capture_output=True, timeout=60,
                              check=False)
        self.assertEqual(done.stdout, results(False, True, b"0" * (len(a) - 1) + b"7"))
        self.assertEqual(done.returncode, 0)

    def test_input_arriving_one_byte_at_a_time(self):
        given = b"\n  -123456789012345678901234567890\r\n\t98765432109876543210 tail\n"
        whole = subprocess.run(dialogue_test.PROGRAM, input=given, capture_output=True, timeout=60,
                               check=False)
        with subprocess.Popen(dialogue_test.PROGRAM, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, bufsize=0) as proc:
            try:
                for byte in given:
                    proc.stdin.write(bytes([byte]))
                    time.sleep(0.002)
                proc.stdin.close()
            except BrokenPipeError:
                pass  # done after B: what follows is never read
            trickled = proc.stdout.read()
            self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(trickled, whole.stdout)
        self.assertEqual(whole.stdout, results(True, False, b"-123456788913580246791358024680"))


def cap_memory(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        no_core()
    return apply


def random_digits(rng, n):
    return rng.randbytes(n).translate(bytes(48 + i % 10 for i in range(256)))


def write_complementary_operands(path, n, rest=b"\n"):
    """A file holding A and B = 10^n - A, each of n digits: their sum is a 1
    and n zeros, a carry through every column. Written a megabyte at a time."""
    chunk = bytes(b"0123456789"[(i * 7 + i // 13) % 10] for i in range(1 << 20))
    nines_less = chunk.translate(bytes.maketrans(b"0123456789", b"9876543210"))
    with open(path, "wb") as f:
        for operand, piece in ((0, chunk), (1, nines_less)):
            left = n
            while left > 0:
                part = piece[:min(left, len(piece))]
                left -= len(part)
                if left == 0:
                    # A ends in 5, so B ends in 5: 10 - 5.
                    part = part[:-1] + b"5"
                f.write(part)
            f.write(b"\n" if operand == 0 else rest)


def check_output_in_blocks(test, path, head, digit, n, tail):
    """The file at path is head, then n copies of digit, then tail."""
    test.assertEqual(os.path.getsize(path), len(head) + n + len(tail))
    with open(path, "rb") as f:
        test.assertEqual(f.read(len(head)), head)
        left = n
        while left:
            block = f.read(min(left, 1 << 24))
            test.assertTrue(block == digit * len(block), "a wrong digit in the sum")
            left -= len(block)
        test.assertEqual(f.read(), tail)


class Memory(unittest.TestCase):
    def test_running_out_of_memory_in_a_pipe_is_reported(self):
        # A memory budget set past the cap: memory runs out before the
        # budget does.
        if SANITIZED:
            self.skipTest("the sanitizer's own reservations make a memory cap meaningless")
        limit = 256 << 20
        with tempfile.TemporaryFile() as word:
            # A sparse file reads as one word of NUL bytes, longer than the cap.
            word.truncate(2 * limit)
            feeder = subprocess.Popen(["cat"], stdin=word, stdout=subprocess.PIPE)
            done = subprocess.run(dialogue_test.PROGRAM, stdin=feeder.stdout,
                                  capture_output=True, timeout=120, check=False,
                                  env=dict(os.environ, NAGYSZAM_MEMORY="1G"),
                                  preexec_fn=cap_memory(limit))
            feeder.kill()
            feeder.wait()
            feeder.stdout.close()
        self.assertEqual(done.stderr, b"nagyszam: out of memory\n")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"Add meg az A erteket")

    def test_words_of_40_and_48_mb_from_a_pipe_under_a_64_mib_cap(self):
        # With a budget past the cap, the word grows by doubling where it
        # can, and by what it needs where doubling would pass the cap.
        if SANITIZED:
            self.skipTest("the sanitizer's own reservations make a memory cap meaningless")
        rng = random.Random(40)
        for megabytes in (40, 48):
            a = random_digits(rng, megabytes * 10**6 - 4) + b"0000"
            with self.subTest(megabytes=megabytes), tempfile.TemporaryFile() as given:
                given.write(a + b"\n5\n")
                given.seek(0)
                feeder = subprocess.Popen(["cat"], stdin=given, stdout=subprocess.PIPE)
                done = subprocess.run(dialogue_test.PROGRAM, stdin=feeder.stdout,
                                      capture_output=True, timeout=120, check=False,
                                      env=dict(os.environ, NAGYSZAM_MEMORY="1G"),
                                      preexec_fn=cap_memory(64 << 20))
                feeder.wait(timeout=60)
                feeder.stdout.close()
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.returncode, 0)
                self.assertTrue(done.stdout == results(False, True, a[:-4] + b"0005"),
                                "the sum differs")

    def test_words_around_the_growth_points_from_a_pipe_as_from_a_file(self):
        # The storage of a word from a pipe doubles from a quarter of a MiB
        # and leaves the heap at 4 MiB: words a byte short of, at and past
        # those sizes, A and B alike, give what the same file gives.
        rng = random.Random(7)
        for k in range(6):
            for d in (-1, 0, 1):
                n = (256 << 10 << k) + d
                given = random_digits(rng, n) + b"\n" + random_digits(rng, n + 2 * d) + b"\n"
                with self.subTest(n=n), tempfile.TemporaryFile() as f:
                    f.write(given)
                    f.seek(0)
                    from_file = subprocess.run(dialogue_test.PROGRAM, stdin=f, capture_output=True,
                                               timeout=60, check=False)
                    f.seek(0)
                    feeder = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
                    from_pipe = subprocess.run(dialogue_test.PROGRAM, stdin=feeder.stdout,
                                               capture_output=True, timeout=60, check=False)
                    feeder.wait(timeout=60)
                    feeder.stdout.close()
                    self.assertEqual(from_file.returncode, 0)
                    self.assertEqual(from_pipe.returncode, 0)
                    self.assertTrue(from_pipe.stdout == from_file.stdout, "pipe and file differ")

    def test_threads_short_of_memory_are_never_a_crash(self):
        # From the least cap under which the program runs at all to well past
        # what a second thread takes (its stack, then its buffer), a file of
        # many blocks gives the dialogue, or "out of memory" where the first
        # thread itself runs short; never a signal. With eight threads asked
        # for, most cannot be made (a stack each): fewer threads do the work.
        if SANITIZED:
            self.skipTest("the sanitizer's own reservations make a memory cap meaningless")
        step = 512 << 10

        def run(given, cap, threads="2"):
            given.seek(0)
            env = dict(os.environ, NAGYSZAM_THREADS=threads)
            return subprocess.run(dialogue_test.PROGRAM, stdin=given, capture_output=True,
                                  timeout=60, check=False, preexec_fn=cap_memory(cap), env=env)

        with tempfile.TemporaryFile() as small:
            small.write(b"1 2\n")
            least = next((cap for cap in range(4 << 20, 64 << 20, step // 2)
                          if run(small, cap).returncode == 0), None)
        self.assertIsNotNone(least, "no cap under 64 MiB lets the program run")
        a = random_digits(random.Random(23), 8 << 20)
        b = a.translate(bytes.maketrans(b"0123456789", b"9876543210"))  # each column's sum is 9
        with tempfile.TemporaryFile() as given:
            given.write(a + b"\n" + b + b"\n")
            for threads in ("2", "8"):
                for cap in range(least, least + (24 << 20), step):
                    done = run(given, cap, threads)
                    with self.subTest(cap=cap, threads=threads):
                        if done.returncode == 0:
                            self.assertTrue(done.stdout == results(a < b, a > b, b"9" * len(a)),
                                            "the output differs")
                        else:
                            self.assertEqual(done.stderr, b"nagyszam: out of memory\n")
                            self.assertEqual(done.returncode, 1)

    def test_a_file_is_added_in_constant_memory(self):
        # Two operands of 3 * 10^8 digits under a cap of 128 MiB of address
        # space: from a file the words are never held.
        n = 3 * 10**8
        with tempfile.TemporaryDirectory() as folder:
            given = os.path.join(folder, "in")
            write_complementary_operands(given, n, rest=b" and what follows\n")
            output = os.path.join(folder, "out")
            cap = None if SANITIZED else cap_memory(128 << 20)
            with open(given, "rb") as stdin, open(output, "wb") as stdout:
                done = subprocess.run(dialogue_test.PROGRAM, stdin=stdin, stdout=stdout,
                                      stderr=subprocess.PIPE, timeout=600, check=False,
                                      preexec_fn=cap)
            self.assertEqual(done.stderr, b"")
            self.assertEqual(done.returncode, 0)
            check_output_in_blocks(self, output, results(True, False, b"")[:-1] + b"1", b"0", n,
                                   b"\n")


class RegularFile(unittest.TestCase):
    """Standard input that is a regular file is shared with whoever reads it
    before and after: reading starts at its offset, and what follows B stays."""

    def test_the_offset_before_and_after(self):
        with tempfile.NamedTemporaryFile() as f:
            f.write(b"skip this:12 34\t rest\nmore\n")
            f.flush()
            f.seek(0)
            done = subprocess.run(["sh", "-c", 'head -c 10 >/dev/null; "$@"; cat', "sh",
                                   *dialogue_test.PROGRAM], stdin=f, capture_output=True,
                                  timeout=60, check=False)
        self.assertEqual(done.stdout, results(True, False, b"46") + b"\t rest\nmore\n")
        self.assertEqual(done.returncode, 0)

    def test_where_the_offset_is_left(self):
        # Just after B for whoever reads next, also when the results cannot
        # be written; at the end where B is missing, its white space read.
        with tempfile.TemporaryDirectory() as folder:
            for name, given, start, limit, left in [
                    ("after B", b"skip 12 34\t rest\n", 5, None, b"\t rest\n"),
                    ("after A, the prompt for B failing", b"skip 12 34\t rest\n", 5, 30,
                     b" 34\t rest\n"),
                    ("after B, the results failing", b"skip 12 34\t rest\n", 5, 45,
                     b"\t rest\n"),
                    ("no B", b"12 \n\t \n", 0, None, b"")]:
                with self.subTest(name), open(os.path.join(folder, "in"), "w+b") as f:
                    f.write(given)
                    f.seek(start)

                    def limit_output(limit=limit):
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                    with open(os.path.join(folder, "out"), "wb") as out:
                        done = subprocess.run(dialogue_test.PROGRAM, stdin=f, stdout=out,
                                              stderr=subprocess.PIPE, timeout=60, check=False,
                                              preexec_fn=limit_output if limit else None)
                    self.assertEqual(f.read(), left)
                    if limit:
                        # A coverage build cannot write its counters past the
                        # limit either, and says so.
                        own = b"".join(line for line in done.stderr.splitlines(True)
                                       if not line.startswith(b"libgcov profiling error:"))
                        self.assertEqual(own, b"nagyszam: write error: File too large\n")
                        self.assertEqual(done.returncode, 1)
                    else:
                        self.assertEqual(done.returncode, 0)

    def test_bytes_that_vanish_after_they_were_found_are_a_change(self):
        # The words are found, then the file is cut while the program is
        # blocked writing the first blocks of the sum into a full pipe of
        # 1 MiB, long before it has read the last blocks (its threads work at
        # most a fixed number of blocks ahead of what is written): what was
        # written is a true prefix, then the report. Digits 0 to 4 in both:
        # no carries, so each block of the sum needs only its own and the
        # next.
        n = 10**7
        rng = random.Random(9)
        a = rng.randbytes(n).translate(bytes(48 + i % 5 for i in range(256)))
        b = rng.randbytes(n).translate(bytes(48 + i % 5 for i in range(256)))
        whole = results(smaller_of_equal_lengths(a, b), smaller_of_equal_lengths(b, a),
                        bytes(x + y - 48 for x, y in zip(a, b)))
        with tempfile.TemporaryDirectory() as folder:
            given = os.path.join(folder, "in")
            with open(given, "wb") as f:
                f.write(a + b"\n" + b + b"\n")
            reader, writer = os.pipe()
            widen_pipe(writer)
            with open(given, "rb") as stdin, subprocess.Popen(
                    dialogue_test.PROGRAM, stdin=stdin, stdout=writer,
                    stderr=subprocess.PIPE) as proc:
                os.close(writer)
                try:
                    seen = read_until(reader, b"osszege")
                    wait_until_blocked_writing_a_pipe(proc.pid)
                    os.truncate(given, 10)
                    seen += read_all(reader)
                    _, err = proc.communicate(timeout=60)
                finally:
                    os.close(reader)
                    if proc.poll() is None:
                        proc.kill()
        self.assertEqual(err, b"nagyszam: standard input changed while it was read\n")
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(whole.startswith(seen) and len(seen) < len(whole), "not a true prefix")

    def test_a_file_that_changes_before_it_is_read_is_read_as_it_then_is(self):
        # The first prompt waits on a full pipe, so nothing is read before the
        # file changes: cut inside A, or grown after B.
        for name, first, change, then in [
                ("cut", b"1234 5678\n", lambda f: f.truncate(2), b"12"),
                ("grown", b"1234 567", lambda f: f.write(b"8 tail\n"), b"1234 5678 tail\n")]:
            with self.subTest(name), tempfile.NamedTemporaryFile() as f:
                f.write(first)
                f.flush()
                f.seek(0)
                filled = []

                def change_then_read(reader, path=f.name, change=change):
                    time.sleep(0.2)
                    with open(path, "r+b") as again:
                        again.seek(0, os.SEEK_END)
                        change(again)
                    return read_all(reader)[filled[0]:]

                out, err, status = run_into_pipe(f, change_then_read,
                                                 lambda writer: filled.append(fill_pipe(writer)))
                words = then.split()
                self.assertEqual(out, expected(words[0], words[1] if len(words) > 1 else b""))
                self.assertEqual(err, b"")
                self.assertEqual(status, 0)


def cpu_seconds(pid):
    """The CPU time, user and system, that the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Terminal(unittest.TestCase):
    """A person at a terminal (a pty): what they see, and when."""

    def start(self, non_blocking=False):
        pid, master = pty.fork()
        if pid == 0:
            if non_blocking:
                set_non_blocking(0)  # as a full-screen program that crashed may leave it
            os.execv(dialogue_test.PROGRAM[0], dialogue_test.PROGRAM)
        self.seen = b""
        return pid, master

    def wait_for(self, master, text):
        deadline = time.monotonic() + 30
        while text not in self.seen:
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, f"waited for {text!r}, saw {self.seen!r}")
            self.seen += os.read(master, 4096)

    @staticmethod
    def finish(pid, master):
        """The exit status; a program still waiting after 30 s is killed."""
        deadline = time.monotonic() + 30
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                _, status = os.waitpid(pid, 0)
                break
            time.sleep(0.05)
        os.close(master)
        return os.waitstatus_to_exitcode(status)

    def test_a_person_at_a_terminal(self):
        pid, master = self.start()
        try:
            self.wait_for(master, b"Add meg az A erteket")
            self.assertNotIn(b"Add meg a B erteket", self.seen)
            os.write(master, b"123\n")
            self.wait_for(master, b"Add meg a B erteket")
            self.assertNotIn(b"kisebb", self.seen)
            os.write(master, b"45\n")
            # The line end may come in a write of its own: wait for it too.
            self.wait_for(master, b"a ket szam osszege168\r\n")
        finally:
            status = self.finish(pid, master)
        self.assertEqual(status, 0)
        # The terminal echoes what is typed and turns each line end into CR LF.
        self.assertTrue(
            self.seen.endswith(b"A B a kisebb\r\nAz A a nagyobb\r\na ket szam osszege168\r\n"),
            self.seen)

    def test_a_terminal_left_non_blocking_is_waited_on(self):
        # Waited on, not polled in a loop: a second of waiting for A costs no
        # CPU time to speak of.
        pid, master = self.start(non_blocking=True)
        try:
            self.wait_for(master, b"Add meg az A erteket")
            before = cpu_seconds(pid)
            time.sleep(1)
            self.assertLess(cpu_seconds(pid) - before, 0.05)
            os.write(master, b"123\n")
            self.wait_for(master, b"Add meg a B erteket")
            time.sleep(0.5)
            os.write(master, b"45\n")
            self.wait_for(master, b"a ket szam osszege168\r\n")
        finally:
            status = self.finish(pid, master)
        self.assertEqual(status, 0)

    def test_end_of_input_typed_at_a_terminal_stays_ended(self):
        pid, master = self.start()
        try:
            self.wait_for(master, b"Add meg az A erteket")
            # Ctrl-D after 123 hands it over; a second Ctrl-D ends input. The
            # line typed after that must not be read as B.
            os.write(master, b"123\x04")
            os.write(master, b"\x04")
            os.write(master, b"45\n")
            self.wait_for(master, b"a ket szam osszege123\r\n")
        finally:
            status = self.finish(pid, master)
        self.assertEqual(status, 0)
        self.assertIn(b"A B a kisebb\r\nAz A a nagyobb\r\n", self.seen)


@unittest.skipUnless(LARGE, "on request (NAGYSZAM_LARGE_TESTS=1 or --large): 4.3 GB of disk, 2.1 GB of memory")
class LargeWord(unittest.TestCase):
    """A word of 2^31 + 10 characters: lengths past 32 bits neither overflow nor crash."""

    def test_carry_through_a_word_past_two_gigabytes(self):
        n = 2**31 + 10
        block = b"9" * (1 << 24)
        with tempfile.TemporaryDirectory() as folder:
            given = os.path.join(folder, "in")
            with open(given, "wb") as f:
                for _ in range(n // len(block)):
                    f.write(block)
                f.write(b"9" * (n % len(block)) + b"\n1\n")
            output = os.path.join(folder, "out")
            with open(given, "rb") as stdin, open(output, "wb") as stdout:
                done = subprocess.run(["/usr/bin/time", "-v", *dialogue_test.PROGRAM], stdin=stdin,
                                      stdout=stdout, stderr=subprocess.PIPE, timeout=1500,
                                      check=False)
            report = done.stderr.decode()
            print("".join(line for line in report.splitlines(True)
                          if "Elapsed" in line or "Maximum resident" in line), file=sys.stderr)
            self.assertEqual(done.returncode, 0)
            head = results(False, True, b"")[:-1] + b"1"
            self.assertEqual(os.path.getsize(output), len(head) + n + 1)
            with open(output, "rb") as f:
                self.assertEqual(f.read(len(head)), head)
                left = n
                while left:
                    chunk = f.read(min(left, 1 << 24))
                    self.assertEqual(chunk, b"0" * len(chunk))
                    left -= len(chunk)
                self.assertEqual(f.read(), b"\n")


@unittest.skipUnless(LARGE, "on request (NAGYSZAM_LARGE_TESTS=1 or --large): 20 GB of disk")
class LargeFile(unittest.TestCase):
    """Two operands of 10^10 digits each from a file, under a cap of 1 GiB of
    address space: far more than memory would hold twice over on most machines."""

    def test_ten_billion_digits_each(self):
        n = 10**10
        with tempfile.TemporaryDirectory(dir=os.environ.get("NAGYSZAM_LARGE_DIR")) as folder:
            given = os.path.join(folder, "in")
            write_complementary_operands(given, n)
            start = time.monotonic()
            with open(given, "rb") as stdin:
                subprocess.run(["cat"], stdin=stdin, stdout=subprocess.DEVNULL, check=True)
            cat_seconds = time.monotonic() - start
            start = time.monotonic()
            with open(given, "rb") as stdin:
                subprocess.run(dialogue_test.PROGRAM, stdin=stdin, stdout=subprocess.DEVNULL,
                               check=True, preexec_fn=cap_memory(1 << 30))
            alone_seconds = time.monotonic() - start
            start = time.monotonic()
            head = results(True, False, b"")[:-1] + b"1"
            with open(given, "rb") as stdin:
                proc = subprocess.Popen(dialogue_test.PROGRAM, stdin=stdin, stdout=subprocess.PIPE,
                                        preexec_fn=cap_memory(1 << 30))
                try:
                    self.assertEqual(proc.stdout.read(len(head)), head)
                    left = n
                    while left:
                        block = proc.stdout.read(min(left, 1 << 24))
                        self.assertTrue(block and block == b"0" * len(block), "a wrong digit")
                        left -= len(block)
                    self.assertEqual(proc.stdout.read(), b"\n")
                finally:
                    proc.stdout.close()
                    self.assertEqual(proc.wait(timeout=3600), 0)
            print(f"\n10^10 + 10^10 digits: nagyszam {alone_seconds:.1f} s to /dev/null, "
                  f"{time.monotonic() - start:.1f} s checked byte for byte; "
                  f"cat of the same file {cat_seconds:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    known = dialogue_test.configure(sys.argv)
    SANITIZED = known.sanitized
    unittest.main(verbosity=2)
