#!/usr/bin/env python3
"""One version everywhere: the project's (project() in CMakeLists.txt) is the
one that the changelog's newest entry, the built man page, the Windows
version resource, the packages' names (the Linux archive's too) and
`nagyszam --version` give. Names each one that differs.

Usage: version_test.py VERSION SOURCE_DIR BUILD_DIR [--emulator="CMD ARG..."] PATH_TO_NAGYSZAM
"""
import argparse
import os
import re
import shlex
import subprocess
import sys


def said(path, pattern):
    """The first group of the first match of pattern in the file, or a
    text that says why there is none."""
    if not os.path.exists(path):
        return f"nothing ({path} is missing)"
    with open(path, encoding="utf-8", errors="replace") as f:
        found = re.search(pattern, f.read(), re.M)
    return found.group(1) if found else f"nothing (no version found in {path})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("version")
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("--emulator", default="")
    parser.add_argument("program")
    known = parser.parse_args()
    version, build = known.version, known.build
    major, minor, patch = (version.split(".") + ["0", "0"])[:3]

    places = [
        ("the newest entry of packaging/changelog",
         said(os.path.join(known.source, "packaging", "changelog"), r"\Anagyszam \(([^)]*)\)")),
        ("the RPM changelog's newest entry",
         said(os.path.join(build, "rpm-changelog"), r"\A\* .* - ([^-\s]+)-\d+$")),
        ("the package version (CPackConfig.cmake)",
         said(os.path.join(build, "CPackConfig.cmake"), r'^set\(CPACK_PACKAGE_VERSION "([^"]*)"\)')),
    ]
    for name, pattern in [("the .deb's version", r'^set\(CPACK_DEBIAN_PACKAGE_VERSION "([^"]*)"\)'),
                          ("the .rpm's version", r'^set\(CPACK_RPM_PACKAGE_VERSION "([^"]*)"\)'),
                          ("the ZIP's name", r'^set\(CPACK_PACKAGE_FILE_NAME "nagyszam-([^"]*)-win64"\)')]:
        value = said(os.path.join(build, "CPackConfig.cmake"), pattern)
        if not value.startswith("nothing"):  # set only where it differs from the default
            places.append((name, value))
    places.append(("the Linux archive's name",
                   said(os.path.join(build, "cpack_options.cmake"),
                        r'CPACK_PACKAGE_FILE_NAME "nagyszam-([^"-]*)-[^"]*-linux"')))
    if os.path.exists(os.path.join(build, "nagyszam.rc")):
        rc = os.path.join(build, "nagyszam.rc")
        places += [
            ("the Windows version resource's FileVersion", said(rc, r'"FileVersion", "([^"]*)"')),
            ("the Windows version resource's ProductVersion", said(rc, r'"ProductVersion", "([^"]*)"')),
            ("the Windows version resource's FILEVERSION",
             said(rc, r"^FILEVERSION (\d+,\d+,\d+),0$").replace(",", ".")),
        ]
    else:
        places.append(("the man page", said(os.path.join(build, "nagyszam.1"),
                                             r'^\.TH \S+ \S+ \S+ "nagyszam ([^"]*)"')))
    done = subprocess.run([*shlex.split(known.emulator), known.program, "--version"],
                          capture_output=True, timeout=120, check=False)
    places.append(("nagyszam --version",
                   done.stdout.decode(errors="replace").partition("\n")[0].strip().removeprefix("nagyszam ")))

    wanted = {"the Windows version resource's FILEVERSION": f"{major}.{minor}.{patch}"}
    differ = [(name, value) for name, value in places if value != wanted.get(name, version)]
    for name, value in places:
        print(f"{name}: {value}")
    for name, value in differ:
        print(f"{name} says {value}, the project's version (CMakeLists.txt) is {version}",
              file=sys.stderr)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
