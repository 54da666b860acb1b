#!/usr/bin/env python3
"""Words from a pipe past the memory budget: kept in a temporary file, in a
memory cgroup and under address-space caps, with temporary directories that
fail, and with nothing left behind, however the program ends.

Usage: spill_test.py [--sanitized] PATH_TO_NAGYSZAM [unittest arguments]
"""
import os
import random
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dialogue_test
import faults_test
from dialogue_test import results
from faults_test import cap_memory, check_output_in_blocks, no_core, write_complementary_operands

SANITIZED = False
# A library preloaded into the program: no files without names, appends cut short.
SHIM = ""
PROMPT_A = b"Add meg az A erteket"
PROMPT_B = b"Add meg a B erteket"


def scratch_folder():
    """A folder on the disk that the tests run from (not a tmpfs in memory)."""
    return tempfile.TemporaryDirectory(dir=os.getcwd(), prefix="spill-")


def digits_repeating(seed, n, period=999_983):
    """n digits made of a random stretch of a prime length repeated, in
    pieces: a resume from the wrong place in any power-of-two buffer shows."""
    stretch = faults_test.random_digits(random.Random(seed), period)
    left = n
    while left > 0:
        piece = stretch[:min(left, period)]
        left -= len(piece)
        yield piece


def feed(proc_stdin, pieces):
    """Writes the pieces to the program's standard input from a thread of
    its own and closes it; a program that ends early ends the feeding."""
    def write():
        try:
            for piece in pieces:
                proc_stdin.write(piece)
            proc_stdin.close()
        except (BrokenPipeError, ValueError):
            pass
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def run_measured(args, stdin, stdout, env=None, preexec_fn=None, timeout=300):
    """Runs the program; returns its status, standard error and peak resident
    memory in bytes. Killed past the bound."""
    with subprocess.Popen(args, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env,
                          preexec_fn=preexec_fn) as proc:
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            err = proc.stderr.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        finally:
            timer.cancel()
    return proc.returncode, err, usage.ru_maxrss * 1024


def memory_cgroup(test, limit):
    """A memory cgroup of limit bytes, without swap, below the process's own,
    as (folder, function that moves the calling process into it); the test
    is skipped, saying why, where none can be made."""
    if os.geteuid() != 0:
        test.skipTest("a memory cgroup needs root")
    mounts = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            rest = fields[fields.index("-") + 1:]
            if rest[0] == "cgroup2" or (rest[0] == "cgroup" and "memory" in rest[2].split(",")):
                mounts[rest[0]] = (fields[3], fields[4])
    with open("/proc/self/cgroup") as f:
        groups = [line.rstrip("\n").split(":", 2) for line in f]
    for hierarchy, controllers, path in groups:
        kind = "cgroup2" if hierarchy == "0" and not controllers else "cgroup"
        if (kind == "cgroup" and "memory" not in controllers.split(",")) or kind not in mounts:
            continue
        root, at = mounts[kind]
        parent = at + path[len(root):] if path.startswith(root) and root != "/" else at + path
        child = os.path.join(parent, f"nagyszam-test-{os.getpid()}")
        try:
            if kind == "cgroup2":
                with open(os.path.join(parent, "cgroup.subtree_control"), "w") as f:
                    f.write("+memory")
            os.mkdir(child)
        except OSError as error:
            continue
        test.addCleanup(os.rmdir, child)
        settings = ({"memory.max": limit, "memory.swap.max": 0} if kind == "cgroup2" else
                    {"memory.limit_in_bytes": limit, "memory.memsw.limit_in_bytes": limit})
        for name, value in settings.items():
            try:
                with open(os.path.join(child, name), "w") as f:
                    f.write(str(value))
            except OSError:
                if name in ("memory.max", "memory.limit_in_bytes"):
                    test.skipTest(f"the memory cgroup {child} takes no limit")

        def enter():
            with open(os.path.join(child, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))
            no_core()
        return child, enter
    test.skipTest("no memory cgroup can be made here")


class Spill(unittest.TestCase):
    def setUp(self):
        self.folder = scratch_folder()
        self.env = dict(os.environ, TMPDIR=self.folder.name)
        self.addCleanup(self.folder.cleanup)

    def test_a_billion_digits_in_a_memory_cgroup_of_256_mib(self):
        # Far more than the group holds, through a pipe: A of 10^9 digits
        # and B of one, then A and B of 3 * 10^8 digits each.
        _, enter = memory_cgroup(self, 256 << 20)
        n = 10**9
        out = os.path.join(self.folder.name, "out")
        with open(out, "wb") as stdout:
            with subprocess.Popen(dialogue_test.PROGRAM, stdin=subprocess.PIPE, stdout=stdout,
                                  stderr=subprocess.PIPE, env=self.env, preexec_fn=enter) as proc:
                # A ends in 0 and B is 5: the sum is A with its last digit 5.
                feeder = feed(proc.stdin, [*digits_repeating(1, n - 1), b"0\n5\n"])
                try:
                    err = proc.stderr.read()
                    status = proc.wait(timeout=300)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                feeder.join(timeout=60)
        self.assertEqual(err, b"")
        self.assertEqual(status, 0)
        expected_head = PROMPT_A + PROMPT_B + results(False, True, b"")[len(PROMPT_A + PROMPT_B):-1]
        with open(out, "rb") as f:
            self.assertEqual(f.read(len(expected_head)), expected_head)
            for piece in digits_repeating(1, n - 1):
                self.assertTrue(f.read(len(piece)) == piece, "the sum differs")
            self.assertEqual(f.read(), b"5\n")
        os.unlink(out)

        n = 3 * 10**8
        given = os.path.join(self.folder.name, "in")
        write_complementary_operands(given, n)
        with open(given, "rb") as f, open(out, "wb") as stdout:
            feeder = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            status, err, _ = run_measured(dialogue_test.PROGRAM, feeder.stdout, stdout,
                                          env=self.env, preexec_fn=enter)
            feeder.wait(timeout=60)
            feeder.stdout.close()
        self.assertEqual(err, b"")
        self.assertEqual(status, 0)
        head = results(True, False, b"")[:-1]
        check_output_in_blocks(self, out, head + b"1", b"0", n, b"\n")

    def test_peak_memory_stays_within_the_budget(self):
        # Words far longer than the budget, through a pipe: the exact sum,
        # and no more memory than the budget and a few blocks. Under a cap of
        # 64 MiB of address space, the budget is half the cap.
        if SANITIZED:
            self.skipTest("the sanitizer's own reservations make a memory cap meaningless")
        def cap(resource_kind, hard):
            def apply():
                resource.setrlimit(resource_kind, (64 << 20, hard))
                no_core()
            return apply
        for n, budget, cap in [(150 * 10**6, 32 << 20, cap_memory(64 << 20)),
                               # the data segment alone; a soft cap under no hard one
                               (150 * 10**6, 32 << 20, cap(resource.RLIMIT_DATA, 64 << 20)),
                               (150 * 10**6, 32 << 20,
                                cap(resource.RLIMIT_AS, resource.RLIM_INFINITY)),
                               (3 * 10**8, 64 << 20, None)]:
            with self.subTest(n=n, budget=budget):
                env = dict(self.env)
                if cap is None:
                    env["NAGYSZAM_MEMORY"] = "64M"
                given = os.path.join(self.folder.name, "in")
                out = os.path.join(self.folder.name, "out")
                write_complementary_operands(given, n)
                with open(given, "rb") as f, open(out, "wb") as stdout:
                    feeder = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
                    status, err, peak = run_measured(dialogue_test.PROGRAM, feeder.stdout, stdout,
                                                     env=env, preexec_fn=cap or no_core)
                    feeder.wait(timeout=60)
                    feeder.stdout.close()
                self.assertEqual(err, b"")
                self.assertEqual(status, 0)
                check_output_in_blocks(self, out, results(True, False, b"")[:-1] + b"1", b"0", n,
                                       b"\n")
                self.assertLessEqual(peak, budget + (16 << 20))
                self.assertEqual(sorted(os.listdir(self.folder.name)), ["in", "out"])
                os.unlink(given)
                os.unlink(out)

    def test_threads_within_a_small_budget(self):
        # 2 x 10^7 digits through a pipe with a budget of 1 MiB: eight threads
        # asked for give the bytes of one, in at most 4 MiB more.
        # GNU time measures the peak from a process of its own: a child of
        # this one would count this one's memory in its peak.
        if SANITIZED:
            self.skipTest("the sanitizers' own memory hides the threads'")
        if not os.access("/usr/bin/time", os.X_OK):
            self.skipTest("needs GNU time (bash .ci/install-deps --test installs it)")
        n = 2 * 10**7
        given = os.path.join(self.folder.name, "in")
        write_complementary_operands(given, n)
        peaks = {}
        outputs = {}
        for threads in ("1", "8"):
            out = os.path.join(self.folder.name, f"out-{threads}")
            report = os.path.join(self.folder.name, f"peak-{threads}")
            command = " ".join(shlex.quote(p) for p in dialogue_test.PROGRAM)
            done = subprocess.run(
                ["sh", "-c", f"cat {shlex.quote(given)} | /usr/bin/time -f %M -o "
                             f"{shlex.quote(report)} {command} > {shlex.quote(out)}"],
                env=dict(self.env, NAGYSZAM_MEMORY="1M", NAGYSZAM_THREADS=threads),
                capture_output=True, timeout=120, check=False)
            self.assertEqual((done.returncode, done.stderr), (0, b""), threads)
            with open(report, encoding="ascii") as f:
                peaks[threads] = int(f.read().split()[-1]) << 10
            with open(out, "rb") as f:
                outputs[threads] = f.read()
        self.assertTrue(outputs["8"] == outputs["1"], "eight threads wrote other bytes")
        self.assertLessEqual(peaks["8"], peaks["1"] + (4 << 20), peaks)

    def temporary_directories_that_fail(self):
        """(what, TMPDIR, what the system says, preexec_fn) for each way."""
        folder = self.folder.name
        plain_file = os.path.join(folder, "a-file")
        open(plain_file, "wb").close()

        def file_size_cap():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
            no_core()
        cases = [("missing", os.path.join(folder, "missing"), "No such file or directory", None),
                 ("a regular file", plain_file, "Not a directory", None),
                 ("a file size cap", folder, "File too large", file_size_cap)]
        if os.geteuid() == 0:
            small = os.path.join(folder, "small")
            os.mkdir(small)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small],
                              capture_output=True, check=False).returncode == 0:
                self.addCleanup(subprocess.run, ["umount", small], check=False)
                cases.append(("a full file system", small, "No space left on device", None))
        return cases

    def test_a_temporary_file_that_fails_is_an_error(self):
        # The directory and the system's words, status 1, nothing after the
        # prompts; a run that needs no temporary file is not touched by it.
        rng = random.Random(3)
        big = faults_test.random_digits(rng, 3 << 20)
        for what, folder, reason, prepare in self.temporary_directories_that_fail():
            env = dict(os.environ, TMPDIR=folder, NAGYSZAM_MEMORY="64K")
            for given, written in [(big + b" 5\n", PROMPT_A), (b"5 " + big + b"\n", PROMPT_A + PROMPT_B)]:
                with self.subTest(what, spilled=written):
                    done = subprocess.run(dialogue_test.PROGRAM, input=given, capture_output=True,
                                          env=env, timeout=60, check=False, preexec_fn=prepare)
                    self.assertEqual(done.stderr, b"nagyszam: cannot keep the input in a temporary "
                                     b"file in " + folder.encode() + b": " + reason.encode() + b"\n")
                    self.assertEqual(done.stdout, written)
                    self.assertEqual(done.returncode, 1)
            with self.subTest(what, spilled=None):
                done = subprocess.run(dialogue_test.PROGRAM, input=b"123\n45\n",
                                      capture_output=True, env=env, timeout=60, check=False,
                                      preexec_fn=prepare)
                self.assertEqual(done.stdout, results(False, True, b"168"))
                self.assertEqual(done.returncode, 0)

    def test_an_endless_word_ends_when_the_temporary_file_is_full(self):
        def file_size_cap():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
            no_core()
        with open("/dev/zero", "rb") as zeros:
            done = subprocess.run(dialogue_test.PROGRAM, stdin=zeros, capture_output=True,
                                  env=dict(self.env, NAGYSZAM_MEMORY="1M"), timeout=60,
                                  check=False, preexec_fn=file_size_cap)
        self.assertEqual(done.stderr, b"nagyszam: cannot keep the input in a temporary file in "
                         + self.folder.name.encode() + b": File too large\n")
        self.assertEqual(done.stdout, PROMPT_A)
        self.assertEqual(done.returncode, 1)

    def test_nothing_is_left_behind(self):
        # After a run that spilled, one that failed, and one killed while it
        # spilled, the temporary directory holds nothing new.
        folder = self.folder.name
        env = dict(self.env, NAGYSZAM_MEMORY="4K")
        given = faults_test.random_digits(random.Random(9), 1 << 20) + b" 5\n"
        done = subprocess.run(dialogue_test.PROGRAM, input=given, capture_output=True, env=env,
                              timeout=60, check=False)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(os.listdir(folder), [])

        def file_size_cap():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 18, 1 << 18))
        done = subprocess.run(dialogue_test.PROGRAM, input=given, capture_output=True, env=env,
                              timeout=60, check=False, preexec_fn=file_size_cap)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(os.listdir(folder), [])

        with open("/dev/zero", "rb") as zeros, subprocess.Popen(
                dialogue_test.PROGRAM, stdin=zeros, stdout=subprocess.PIPE, env=env) as proc:
            try:
                self.assertEqual(faults_test.read_until(proc.stdout.fileno(), PROMPT_A), PROMPT_A)
                deadline = time.monotonic() + 30
                while not any(os.readlink(f"/proc/{proc.pid}/fd/{fd}").startswith(folder)
                              for fd in os.listdir(f"/proc/{proc.pid}/fd")):
                    self.assertLess(time.monotonic(), deadline, "no temporary file was made")
                    time.sleep(0.01)
                time.sleep(0.2)
            finally:
                proc.kill()
                proc.wait(timeout=30)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertEqual(os.listdir(folder), [])

    def test_the_temporary_file_where_files_have_no_names_and_appends_are_cut_short(self):
        # A named file, gone at once, and what is read back is what was
        # appended, a few bytes a write.
        if not SHIM:
            self.skipTest("needs --shim (not with the sanitizers)")
        a = faults_test.random_digits(random.Random(27), 1 << 20)[:-1] + b"3"
        for refusal in ({}, {"NAGYSZAM_TMPFILE_EINVAL": "1"}):
            with self.subTest(refusal=refusal):
                done = subprocess.run(dialogue_test.PROGRAM, input=a + b" 5\n",
                                      capture_output=True,
                                      env=dict(self.env, NAGYSZAM_MEMORY="4K", LD_PRELOAD=SHIM,
                                               **refusal),
                                      timeout=60, check=False)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.stdout, results(False, True, a[:-1] + b"8"))
                self.assertEqual(done.returncode, 0)
                self.assertEqual(os.listdir(self.folder.name), [])

    def test_budgets_and_directories_as_set(self):
        # A percentage of physical memory; an empty TMPDIR is no TMPDIR.
        a = faults_test.random_digits(random.Random(28), 1 << 18)[:-1] + b"1"
        for what, changes in [("half of memory", {"NAGYSZAM_MEMORY": "50%"}),
                              ("an empty TMPDIR", {"NAGYSZAM_MEMORY": "4K", "TMPDIR": ""})]:
            with self.subTest(what):
                done = subprocess.run(dialogue_test.PROGRAM, input=a + b"\n5\n",
                                      capture_output=True, env=dict(self.env, **changes),
                                      timeout=60, check=False)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.stdout, results(False, True, a[:-1] + b"6"))
                self.assertEqual(done.returncode, 0)

    def test_words_within_the_budget_need_no_temporary_folder(self):
        # With no setting the budget is worked out from the system, and holds
        # words of a few bytes and of a few MiB; with 5M, A of exactly two
        # units of 2 MiB, which it holds, and B of 1,000,000 digits in what
        # is left. The temporary folder is missing: a word sent there fails.
        rng = random.Random(39)
        nines = bytes.maketrans(b"0123456789", b"9876543210")
        env = dict(os.environ, TMPDIR=os.path.join(self.folder.name, "missing"))
        env.pop("NAGYSZAM_MEMORY", None)
        for setting, long, short in [(None, 2, 2), (None, 5 << 20, 3 << 20),
                                     ("5M", 4 << 20, 1_000_000)]:
            # The columns of B under A's sum to 9: no carry anywhere.
            b = faults_test.random_digits(rng, short)
            head = b"1" + faults_test.random_digits(rng, long - short - 1) if long > short else b""
            a = head + b.translate(nines)
            with self.subTest(setting=setting, lengths=(long, short)):
                done = subprocess.run(dialogue_test.PROGRAM, input=a + b"\n" + b + b"\n",
                                      capture_output=True, timeout=60, check=False,
                                      env=env if setting is None else
                                      dict(env, NAGYSZAM_MEMORY=setting))
                self.assertEqual(done.stderr, b"")
                self.assertTrue(done.stdout == results(dialogue_test.smaller(a, b),
                                                       dialogue_test.smaller(b, a),
                                                       head + b"9" * short),
                                "the output differs")
                self.assertEqual(done.returncode, 0)

    def test_a_memory_setting_that_is_not_a_size_reads_nothing(self):
        with tempfile.TemporaryFile() as f:
            f.write(b"12 34\n")
            f.seek(0)
            done = subprocess.run(dialogue_test.PROGRAM, stdin=f, capture_output=True,
                                  env=dict(self.env, NAGYSZAM_MEMORY="12Q"), timeout=60,
                                  check=False)
            self.assertEqual(os.lseek(f.fileno(), 0, os.SEEK_CUR), 0)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr, b'nagyszam: NAGYSZAM_MEMORY is not a size: "12Q" (bytes, or '
                         b'with K, M, G or T, or a percentage of physical memory)\n')
        self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    if "--shim" in sys.argv:
        at = sys.argv.index("--shim")
        SHIM = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    known = dialogue_test.configure(sys.argv)
    SANITIZED = known.sanitized
    unittest.main(verbosity=2)
