#!/bin/sh
# A Debian or RPM package as its system's checker and its users see it: the
# checker's verdict, the files it holds, and the program it installs run
# (under the target's emulator, if any).
# Usage: package_test.sh SOURCE_DIR PACKAGE_DIR VERSION deb|rpm ARCH OBJDUMP [EMULATOR...]
set -eu
source_dir=$1 package_dir=$2 version=$3 kind=$4 arch=$5 objdump=$6
shift 6
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# Every tag of the checker fails the test, errors, warnings, pedantic and
# info tags alike, but the ones that the docs name as staying (and why):
# no signing key, no public address, and fortified functions that the
# compiler left no call to check at run time.
checked_by() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "$1 is not installed: the package is not checked (bash .ci/install-deps installs it)"
    return
  fi
  report=$("$@" 2>&1) || true
  echo "$report"
  faults=$(echo "$report" | grep -E '^([EWIPX]: |[^ ]+: [EWIX]: )' |
    grep -v -E ': (E: no-signature|W: no-url-tag)$|^I: nagyszam: hardening-no-fortify-functions ' || true)
  if [ -n "$faults" ]; then
    echo "$1 found faults:"
    echo "$faults"
    exit 1
  fi
}

case $kind in
  deb)
    package=$package_dir/nagyszam_${version}_$arch.deb
    dpkg-deb -f "$package" Package Version Architecture Depends
    checked_by lintian --fail-on none --display-info --pedantic "$package"
    dpkg-deb -x "$package" "$root"
    test -f "$root/usr/share/doc/nagyszam/copyright"
    gzip -t "$root/usr/share/doc/nagyszam/changelog.gz"
    # The dependencies worked out for other systems are those that
    # dpkg-shlibdeps finds for this one.
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
      worked_out=$(cmake -DBINARY="$root/usr/bin/nagyszam" -DOBJDUMP="$objdump" \
        -P "$source_dir/cmake/deb_depends.cmake" 2>&1)
      found=$(dpkg-deb -f "$package" Depends)
      if [ "$worked_out" != "$found" ]; then
        echo "worked out: $worked_out; dpkg-shlibdeps: $found"
        exit 1
      fi
    else
      depends=$(dpkg-deb -f "$package" Depends)
      case $depends in
        *libc6\ \(\>=*libgcc-s1*libstdc++6\ \(\>=*) ;;
        *) echo "the dependencies are not those of the program's libraries: $depends"; exit 1 ;;
      esac
    fi
    ;;
  rpm)
    package=$package_dir/nagyszam-$version-1.$arch.rpm
    rpm -qp --queryformat '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{LICENSE}\n' "$package"
    checked_by rpmlint -c "$source_dir/packaging/rpmlint.toml" "$package"
    test "$(rpm -qp --queryformat '%{LICENSE}' "$package")" = MIT
    rpm -qpL "$package" | grep -qx /usr/share/licenses/nagyszam/LICENSE
    rpm2cpio "$package" | (cd "$root" && cpio -id --quiet)
    ;;
esac
gzip -t "$root/usr/share/man/man1/nagyszam.1.gz"

expected=$(printf 'Add meg az A erteketAdd meg a B erteketA B a kisebb\nAz A a nagyobb\na ket szam osszege1000')
actual=$(printf '999\n1\n' | "$@" "$root/usr/bin/nagyszam")
if [ "$actual" != "$expected" ]; then
  echo "the packaged nagyszam printed: $actual"
  exit 1
fi
test "$("$@" "$root/usr/bin/nagyszam" --version | head -n 1)" = "nagyszam $version"

# The program as Debian hardens its own: each protection that the checker
# can see in this program.
if [ "$kind" = deb ] && [ "$arch" = amd64 ] && command -v hardening-check >/dev/null 2>&1; then
  verdict=$(hardening-check "$root/usr/bin/nagyszam" || true)
  echo "$verdict"
  for protection in 'Position Independent Executable' 'Stack protected' \
                    'Read-only relocations' 'Immediate binding'; do
    echo "$verdict" | grep -q "$protection: yes" || { echo "not hardened: $protection"; exit 1; }
  done
  # Two it cannot see: stack probes unrolled, not in a loop, and the branch
  # targets marked, though Debian 12's start files leave the program unmarked.
  code=$(objdump -d "$root/usr/bin/nagyszam")
  echo "$code" | grep -q 'orq *\$0x0,(%rsp)' || { echo "no stack clash probes"; exit 1; }
  echo "$code" | grep -q endbr64 || { echo "no branch targets marked"; exit 1; }
fi
echo "the packaged nagyszam works"
