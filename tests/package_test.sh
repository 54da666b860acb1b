#!/bin/sh
# Unpacks the Debian or RPM package into a scratch root and runs what it
# installs.
# Usage: package_test.sh PACKAGE_DIR VERSION deb|rpm
set -eu
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

case $3 in
  deb)
    package=$1/nagyszam_$2_$(dpkg --print-architecture).deb
    dpkg-deb -f "$package" Package Version Architecture Depends
    dpkg-deb -x "$package" "$root"
    ;;
  rpm)
    package=$1/nagyszam-$2-1.$(uname -m).rpm
    rpm -qp --queryformat '%{NAME} %{VERSION}-%{RELEASE} %{ARCH}\n' "$package"
    rpm2cpio "$package" | (cd "$root" && cpio -id --quiet)
    ;;
esac
test -f "$root/usr/share/man/man1/nagyszam.1"

expected=$(printf 'Add meg az A erteketAdd meg a B erteketA B a kisebb\nAz A a nagyobb\na ket szam osszege168')
actual=$(printf '123\n45\n' | "$root/usr/bin/nagyszam")
if [ "$actual" != "$expected" ]; then
  echo "the packaged nagyszam printed: $actual"
  exit 1
fi
test "$("$root/usr/bin/nagyszam" --version)" = "nagyszam $2"
echo "the packaged nagyszam works"
