#!/bin/sh
# Unpacks the Debian package into a scratch root and runs what it installs.
# Usage: package_test.sh PACKAGE_DIR VERSION
set -eu
deb=$1/nagyszam_$2_$(dpkg --print-architecture).deb
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb -x "$deb" "$root"
dpkg-deb -f "$deb" Package Version Architecture Depends
test -f "$root/usr/share/man/man1/nagyszam.1"

expected=$(printf 'Add meg az A erteketAdd meg a B erteketA B a kisebb\nAz A a nagyobb\na ket szam osszege168')
actual=$(printf '123\n45\n' | "$root/usr/bin/nagyszam")
if [ "$actual" != "$expected" ]; then
  echo "the packaged nagyszam printed: $actual"
  exit 1
fi
echo "the packaged nagyszam works"
