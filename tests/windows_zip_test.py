"""The ZIP for Windows: the files it holds, and the program's header and
version resource as Windows reads them.

Usage: windows_zip_test.py ZIP LICENSE VERSION
"""

import struct
import sys
import unittest
import zipfile

ZIP, LICENSE, VERSION = sys.argv[1:4]


class WindowsZip(unittest.TestCase):
    def setUp(self):
        with zipfile.ZipFile(ZIP) as archive:
            self.names = sorted(archive.namelist())
            self.files = {name: archive.read(name) for name in self.names}
            self.times = {info.date_time for info in archive.infolist()}

    def test_holds_the_program_its_readme_and_license(self):
        self.assertEqual(self.names, ["LICENSE.txt", "README.txt", "nagyszam.exe"])
        with open(LICENSE, "rb") as license_file:
            self.assertEqual(self.files["LICENSE.txt"], license_file.read())
        self.assertEqual(len(self.times), 1, "every file dated alike")

    def test_address_space_protections(self):
        exe = self.files["nagyszam.exe"]
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        optional = pe + 24
        self.assertEqual(struct.unpack_from("<H", exe, optional)[0], 0x20B, "PE32+")
        characteristics = struct.unpack_from("<H", exe, optional + 70)[0]
        for flag, name in ((0x20, "HIGH_ENTROPY_VA"), (0x40, "DYNAMIC_BASE"), (0x100, "NX_COMPAT")):
            self.assertTrue(characteristics & flag, name)

    def test_version_resource(self):
        exe = self.files["nagyszam.exe"]
        for key, value in (("ProductName", "nagyszam"), ("ProductVersion", VERSION),
                           ("FileVersion", VERSION), ("OriginalFilename", "nagyszam.exe"),
                           ("LegalCopyright", "Copyright (c) 2026 the nagyszam developers")):
            # A key, its NUL, padding to a 32-bit boundary, then the value.
            key_text = (key + "\0").encode("utf-16-le")
            at = exe.find(key_text)
            self.assertGreaterEqual(at, 0, key)
            start = at + len(key_text)
            start += (-start) % 4
            self.assertEqual(exe[start:start + len(value) * 2 + 2],
                             (value + "\0").encode("utf-16-le"), key)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
