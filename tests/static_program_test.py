#!/usr/bin/env python3
"""The Linux archive as a user unpacks it: exactly its files with the
package's modes and time; a program that asks for no loader and carries the
packaged program's protections; and the dialogue's bytes where nothing else
is there. Natively that is an empty root (no C library, /proc, /sys, /tmp or
/dev: chroot as root, else a user namespace); for another processor, the
emulator with no sysroot.

Usage: static_program_test.py [--emulator="CMD ARG..."] ARCHIVE VERSION ARCH EPOCH
                              [unittest arguments]
"""
import argparse
import os
import pty
import random
import resource
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import termios
import time
import unittest

ARCHIVE = ""
VERSION = ""
ARCH = ""
EPOCH = 0
EMULATOR = []
PROMPTS = b"Add meg az A erteketAdd meg a B erteket"


def configure(argv):
    """Takes this script's own arguments from argv and leaves unittest's."""
    global ARCHIVE, VERSION, ARCH, EPOCH, EMULATOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("archive")
    parser.add_argument("version")
    parser.add_argument("arch")
    parser.add_argument("epoch", type=int)
    known, rest = parser.parse_known_args(argv[1:])
    ARCHIVE, VERSION, ARCH = known.archive, known.version, known.arch
    # cpack dates the files from SOURCE_DATE_EPOCH where it is set when it packs.
    EPOCH = int(os.environ.get("SOURCE_DATE_EPOCH", known.epoch))
    EMULATOR = shlex.split(known.emulator)
    argv[1:] = rest


def unpacked(folder):
    """The archive's program alone in folder: the root it runs in."""
    with tarfile.open(ARCHIVE) as archive:
        member = archive.getmember(f"nagyszam-{VERSION}-{ARCH}-linux/nagyszam")
        with archive.extractfile(member) as source, open(os.path.join(folder, "nagyszam"), "wb") as f:
            shutil.copyfileobj(source, f)
    os.chmod(os.path.join(folder, "nagyszam"), 0o755)


def random_digits(rng, n, digits=b"0123456789"):
    table = bytes(digits[i % len(digits)] for i in range(256))
    return rng.randbytes(n).translate(table)


def column_sums(a, b):
    """The sum of two texts of one length whose columns carry nothing."""
    return bytes(x + y - 48 for x, y in zip(a, b))


class Archive(unittest.TestCase):
    def test_holds_exactly_its_files_with_the_packages_modes_and_time(self):
        top = f"nagyszam-{VERSION}-{ARCH}-linux"
        self.assertEqual(os.path.basename(ARCHIVE), top + ".tar.gz")
        with tarfile.open(ARCHIVE) as archive:
            members = {m.name: m for m in archive.getmembers()}
        wanted = {"nagyszam": 0o755, "nagyszam.1.gz": 0o644, "LICENSE": 0o644, "README.txt": 0o644}
        self.assertEqual(sorted(members), sorted(f"{top}/{name}" for name in wanted))
        for name, mode in wanted.items():
            member = members[f"{top}/{name}"]
            with self.subTest(name):
                self.assertTrue(member.isfile())
                self.assertEqual(member.mode, mode)
                self.assertEqual(member.mtime, EPOCH)
                self.assertEqual((member.uid, member.gid), (0, 0))


# ELF: the program headers and the dynamic section's flags.
PT_DYNAMIC, PT_INTERP, PT_GNU_STACK, PT_GNU_RELRO = 2, 3, 0x6474E551, 0x6474E552
DT_FLAGS, DT_FLAGS_1, DF_BIND_NOW, DF_1_NOW, DF_1_PIE = 30, 0x6FFFFFFB, 0x8, 0x1, 0x08000000


def elf_layout(image):
    """The ELF type, the program headers as (type, flags, offset, size), and the
    dynamic section's entries as a dict."""
    self_64, little = image[4] == 2, image[5] == 1
    order = "<" if little else ">"
    word = "Q" if self_64 else "I"
    kind = struct.unpack_from(order + "H", image, 16)[0]
    if self_64:
        phoff = struct.unpack_from(order + "Q", image, 32)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", image, 54)
    else:
        phoff = struct.unpack_from(order + "I", image, 28)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", image, 42)
    headers = []
    for i in range(phnum):
        at = phoff + i * phentsize
        if self_64:
            p_type, p_flags, p_offset = struct.unpack_from(order + "IIQ", image, at)
            p_filesz = struct.unpack_from(order + "Q", image, at + 32)[0]
        else:
            p_type, p_offset = struct.unpack_from(order + "II", image, at)
            p_filesz = struct.unpack_from(order + "I", image, at + 16)[0]
            p_flags = struct.unpack_from(order + "I", image, at + 24)[0]
        headers.append((p_type, p_flags, p_offset, p_filesz))
    dynamic = {}
    for p_type, _, offset, size in headers:
        if p_type == PT_DYNAMIC:
            step = struct.calcsize(order + word + word)
            for at in range(offset, offset + size, step):
                tag, value = struct.unpack_from(order + word + word, image, at)
                if tag == 0:
                    break
                dynamic[tag] = value
    return kind, headers, dynamic


class Program(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        unpacked(cls.folder)
        with open(os.path.join(cls.folder, "nagyszam"), "rb") as f:
            cls.image = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_asks_for_no_loader_and_is_hardened_as_the_packaged_program(self):
        kind, headers, dynamic = elf_layout(self.image)
        types = [h[0] for h in headers]
        self.assertNotIn(PT_INTERP, types, "the program names a loader: it is not static")
        self.assertIn(PT_GNU_RELRO, types)
        stack = [flags for p_type, flags, _, _ in headers if p_type == PT_GNU_STACK]
        self.assertEqual(len(stack), 1)
        self.assertFalse(stack[0] & 1, "the stack is executable")
        # Position independent (ET_DYN, its addresses random) where the C
        # library has the start file of such a program; a static program at
        # a fixed address has no dynamic section, and nothing to bind late.
        if kind == 3:
            self.assertIn(PT_DYNAMIC, types)
            self.assertTrue(dynamic.get(DT_FLAGS, 0) & DF_BIND_NOW)
            self.assertTrue(dynamic.get(DT_FLAGS_1, 0) & DF_1_NOW)
            self.assertTrue(dynamic.get(DT_FLAGS_1, 0) & DF_1_PIE)
        else:
            self.assertEqual(kind, 2)
            self.assertIn(ARCH, ("armv7hl", "s390x"), "only where glibc has no rcrt1.o")
            self.assertNotIn(PT_DYNAMIC, types)


def empty_root_command(folder):
    """How to run a program with folder as its root: chroot as root, else in
    a user namespace of one's own; None where neither may be had."""
    if os.geteuid() == 0:
        return ["chroot", folder]
    namespace = ["unshare", "--map-root-user", "--root"]
    try:
        # Whether this system lets a user have a namespace: asked of the
        # machine's own root, so that a program that cannot run alone fails.
        done = subprocess.run([*namespace, "/", "true"], capture_output=True, timeout=60,
                              check=False)
    except OSError:
        return None
    return [*namespace, folder] if done.returncode == 0 else None


class Runs(unittest.TestCase):
    """The program alone: in an empty root where it runs natively, under the
    emulator with no sysroot where it does not."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        unpacked(cls.folder)
        # The caller's TMPDIR names a folder that the empty root lacks: the
        # tests that need one set it themselves.
        cls.environment = {k: v for k, v in os.environ.items()
                           if not k.startswith(("NAGYSZAM_", "QEMU_")) and k != "TMPDIR"}
        if EMULATOR:
            cls.command = [*EMULATOR, os.path.join(cls.folder, "nagyszam")]
            cls.bare = False
        else:
            prefix = empty_root_command(cls.folder)
            cls.bare = prefix is not None
            cls.command = [*prefix, "/nagyszam"] if cls.bare else []

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        if not self.command:
            self.skipTest("neither chroot (as root) nor a user namespace can be had here")

    def run_program(self, words, source="pipe", preexec_fn=None, **environment):
        """The program given words from a pipe or from a file."""
        run = {"capture_output": True, "timeout": 120, "check": False,
               "env": dict(self.environment, **environment), "preexec_fn": preexec_fn}
        with tempfile.TemporaryFile() as f:
            if source == "file":
                f.write(words)
                f.seek(0)
                return subprocess.run(self.command, stdin=f, **run)
            return subprocess.run(self.command, input=words, **run)

    def test_the_dialogue_from_a_pipe_and_from_a_file(self):
        # Digits of A below 5 and of B below 5: the sum has no carry, so it
        # is worked out a column at a time; a megabyte and more, so that a
        # file is looked through by two threads.
        rng = random.Random(47)
        n = 3 << 20
        a, b = random_digits(rng, n, b"1234"), random_digits(rng, n, b"01234")
        total = column_sums(a, b)
        smaller_a = a < b
        results = (PROMPTS + (b"Az A a kisebb\n" if smaller_a else b"A B a kisebb\n")
                   + (b"A B a nagyobb\n" if smaller_a else b"Az A a nagyobb\n")
                   + b"a ket szam osszege" + total + b"\n")
        cases = [("123 and 45", b"123\n45\n",
                  PROMPTS + b"A B a kisebb\nAz A a nagyobb\na ket szam osszege168\n"),
                 ("three mebibytes each", a + b"\n" + b + b"\n", results)]
        for name, words, expected in cases:
            for source in ("pipe", "file"):
                with self.subTest(name, source=source):
                    done = self.run_program(words, source)
                    self.assertEqual(done.stderr, b"")
                    self.assertEqual(done.returncode, 0)
                    self.assertTrue(done.stdout == expected, "the output differs")

    def test_with_no_proc_the_budget_comes_from_what_remains(self):
        if not self.bare:
            self.skipTest("the emulator sees the machine's own /proc")
        # No /proc/meminfo and no control group: the budget is worked out
        # from the memory that the kernel reports and from the limits of the
        # process. Words past the budget go to a temporary file, and with no
        # /tmp that fails: which of the two happens shows the budget.
        rng = random.Random(48)
        a, b = random_digits(rng, 24 << 20, b"1234"), random_digits(rng, 24 << 20, b"1234")
        held = column_sums(a, b) + b"\n"
        past = b"nagyszam: cannot keep the input in a temporary file in /tmp: No such file or directory\n"
        for name, address_space, status, ending in [
                ("no limit: the memory the kernel reports", None, 0, held),
                ("ulimit -v 64M: a budget of 32 MiB", 64 << 20, 1, past)]:
            with self.subTest(name):
                limit = None
                if address_space is not None:
                    def limit():
                        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
                done = self.run_program(a + b"\n" + b + b"\n", preexec_fn=limit)
                self.assertEqual(done.returncode, status)
                self.assertTrue((done.stdout if status == 0 else done.stderr).endswith(ending))

    def test_with_no_tmp_a_word_past_the_budget_names_the_folder(self):
        if not self.bare:
            self.skipTest("the emulator sees the machine's own /tmp")
        rng = random.Random(49)
        words = random_digits(rng, 3 << 20) + b"\n1\n"
        for folder, tmpdir in (("/tmp", {}), ("/scratch", {"TMPDIR": "/scratch"})):
            with self.subTest(folder):
                done = self.run_program(words, NAGYSZAM_MEMORY="1M", **tmpdir)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr,
                                 b"nagyszam: cannot keep the input in a temporary file in "
                                 + folder.encode() + b": No such file or directory\n")

    def test_at_a_terminal_it_has_no_name_for(self):
        if not self.bare:
            self.skipTest("the emulator sees the machine's own /dev and /proc")
        # No /dev and no /proc: ttyname finds no name, and the keys are read
        # from standard input itself, edited and echoed by the program.
        leader, follower = pty.openpty()
        try:
            before = termios.tcgetattr(follower)
            process = subprocess.Popen(self.command, stdin=follower, stdout=follower,
                                       stderr=subprocess.PIPE, env=self.environment)
            screen = b""

            def wait_for(text):
                nonlocal screen
                deadline = time.monotonic() + 30
                while text not in screen:
                    left = deadline - time.monotonic()
                    self.assertGreater(left, 0, f"waited for {text!r}; the screen: {screen!r}")
                    ready, _, _ = select.select([leader], [], [], left)
                    if ready:
                        try:
                            screen += os.read(leader, 4096)
                        except OSError:  # the program ended and closed the terminal
                            break

            wait_for(b"Add meg az A erteket")
            os.write(leader, b"12x\x7f3\r")
            wait_for(b"Add meg a B erteket")
            os.write(leader, b"45\r")
            wait_for(b"a ket szam osszege168\r\n")
            self.assertEqual(process.wait(timeout=30), 0)
            self.assertEqual(process.stderr.read(), b"")
            process.stderr.close()
            self.assertEqual(screen, b"Add meg az A erteket12x\b \b3\r\nAdd meg a B erteket45\r\n"
                                     b"A B a kisebb\r\nAz A a nagyobb\r\na ket szam osszege168\r\n")
            self.assertEqual(termios.tcgetattr(follower), before)
        finally:
            os.close(leader)
            os.close(follower)


if __name__ == "__main__":
    configure(sys.argv)
    unittest.main(verbosity=2)
